#include "FileDestination.h"

#include "RotationStrategy.h"
#include "StandardError_p.h"

namespace TavexLogging {

namespace {

void reportFile(const char *text, const QString &name)
{
    detail::writeStandardError(QByteArray(text) + name.toLocal8Bit());
}

// The bytes Windows text mode stores: every "\n" byte becomes CR LF.
QByteArray withCrLf(const QByteArray &bytes)
{
    const int breaks = bytes.count('\n');
    QByteArray out(bytes.size() + breaks, Qt::Uninitialized);
    char *to = out.data();
    for (const char c : bytes) {
        if (c == '\n')
            *to++ = '\r';
        *to++ = c;
    }
    return out;
}

} // namespace

FileDestination::FileDestination(const QString &filePath, QSharedPointer<RotationStrategy> rotation)
    : rotation(rotation)
{
    file.setFileName(this->rotation->initialFileName(filePath));
    if (openFile())
        this->rotation->recordOpenedFile(file);
    else
        reportFile("TavexLog: could not open log file ", filePath);
}

FileDestination::~FileDestination()
{
    rotation.reset();
}

bool FileDestination::openFile()
{
    const QIODevice::OpenMode mode = QIODevice::OpenMode(rotation->openModeFlag())
                                     | QIODevice::WriteOnly | QIODevice::Text;
    return file.open(mode);
}

void FileDestination::writeLine(const QString &message, int)
{
    rotation->addMessageSize(message);
    if (rotation->isRotationDue()) {
        file.close();
        file.setFileName(rotation->advanceToNextFile());
        if (!openFile()) {
            // The strategy keeps its old name and count: the next line repeats the rotation.
            reportFile("TavexLog: could not reopen log file ", file.fileName());
            return;
        }
        rotation->recordOpenedFile(file);
    }
    // A closed file (failed first open) would only make the toolkit warn on every line.
    if (!file.isOpen())
        return;
    file.write(withCrLf(message.toLocal8Bit() + '\n'));
    file.flush();
}

bool FileDestination::isUsable()
{
    return file.isOpen();
}

QSharedPointer<Destination> createFileDestination(const QString &filePath, RotationMode rotation,
                                                  const qint64 &sizeLimitBytes,
                                                  const int &backupLimit)
{
    QSharedPointer<RotationStrategy> strategy;
    if (rotation == RotateBySize) {
        auto size = QSharedPointer<SizeRotationStrategy>::create();
        size->setSizeLimitBytes(sizeLimitBytes);
        size->setBackupLimit(backupLimit);
        strategy = size;
    } else {
        strategy = QSharedPointer<NullRotationStrategy>::create();
    }
    return QSharedPointer<Destination>(new FileDestination(filePath, strategy));
}

} // namespace TavexLogging
