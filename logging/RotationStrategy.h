#pragma once

#include <QString>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

namespace TavexLogging {

// Decides a log file's name, its open mode and when writing moves on to the next file.
// Used only by FileDestination (its constructor and writeLine), so it needs no lock.
class RotationStrategy
{
public:
    virtual ~RotationStrategy();
    virtual void recordOpenedFile(const QFile &file) = 0;
    virtual void addMessageSize(const QString &message) = 0;
    virtual bool isRotationDue() = 0;
    virtual QString advanceToNextFile() = 0;
    virtual QString initialFileName(const QString &filePath) = 0;
    virtual int openModeFlag() = 0;
};

// One file, emptied when opened, never rotated.
class NullRotationStrategy : public RotationStrategy
{
public:
    void recordOpenedFile(const QFile &file) override;
    void addMessageSize(const QString &message) override;
    bool isRotationDue() override;
    QString advanceToNextFile() override;
    QString initialFileName(const QString &filePath) override;
    int openModeFlag() override;
};

// Appends, and moves to the next numbered file once more than sizeLimitBytes UTF-8 bytes of
// messages were counted. Each rotation cuts the current name at its last "_":
//   x.log -> x_1.log -> ... -> x_9.log -> x.log            (backupLimit 10)
//   a_log.txt -> a_1.txt -> ... -> a_9.txt -> a.txt -> ...  (a name with "_" drifts once)
class SizeRotationStrategy : public RotationStrategy
{
public:
    static constexpr int BackupLimitCap = 10;

    void setSizeLimitBytes(qint64 limit);
    // Values of BackupLimitCap or more store BackupLimitCap; negative values are kept.
    void setBackupLimit(int limit);

    void recordOpenedFile(const QFile &file) override;
    void addMessageSize(const QString &message) override;
    // Never due before a file was recorded: a destination whose first open failed has no
    // name to rotate from.
    bool isRotationDue() override;
    QString advanceToNextFile() override;
    QString initialFileName(const QString &filePath) override;
    int openModeFlag() override;

private:
    QString currentFileName;
    qint64 currentSizeBytes = 0;
    qint64 sizeLimitBytes = 0;
    int backupLimit = 0;
};

} // namespace TavexLogging
