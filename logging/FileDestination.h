#pragma once

#include "Destination.h"

#include <QFile>
#include <QSharedPointer>
#include <QString>

namespace TavexLogging {

class RotationStrategy;

enum RotationMode : int {
    NoRotation = 0,
    RotateBySize = 1
};

// Writes each line in the local 8-bit encoding, every line break as CR LF, flushed per line;
// the file is opened in binary mode, so these are the bytes on disk on every platform.
// Failures are reported only as "TavexLog: ..." diagnostics on standard error.
class FileDestination : public Destination
{
public:
    // Opens the first file at once; the strategy must be fully set up.
    FileDestination(const QString &filePath, QSharedPointer<RotationStrategy> rotation);
    ~FileDestination() override;

    void writeLine(const QString &message, int level) override;
    bool isUsable() override;

private:
    bool openFile();

    QFile file;
    QSharedPointer<RotationStrategy> rotation;
};

// Never null: a file that cannot be opened leaves a closed destination and a diagnostic.
// Any rotation other than RotateBySize behaves as NoRotation (the two numbers are then unused).
QSharedPointer<Destination> createFileDestination(const QString &filePath, RotationMode rotation,
                                                  const qint64 &sizeLimitBytes,
                                                  const int &backupLimit);

} // namespace TavexLogging
