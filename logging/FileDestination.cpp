#include "FileDestination.h"

#include "RotationStrategy.h"
#include "StandardError_p.h"

namespace TavexLogging {

namespace {

void reportFile(const char *text, const QString &name)
{
    detail::writeStandardError(QByteArray(text) + name.toLocal8Bit());
}

// Writes the bytes Windows text mode stores: every "\n" byte as CR LF. The pieces go into
// the file's own buffer, so a line costs no allocation beyond its 8-bit conversion. This is the
// one place that decides line ends: the file is opened in binary mode (see openFile).
void writeWithCrLf(QFile &file, const QByteArray &bytes)
{
    const char *begin = bytes.constData();
    const char *const end = begin + bytes.size();
    for (const char *p = begin; p != end; ++p) {
        if (*p == '\n') {
            file.write(begin, p - begin);
            file.write("\r\n", 2);
            begin = p + 1;
        }
    }
    file.write(begin, end - begin);
    file.write("\r\n", 2);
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
    // No QIODevice::Text: it changes nothing on Linux, but on Windows it would turn the LF of
    // each CR LF that writeWithCrLf writes into CR LF again. Binary mode gives the same bytes
    // whichever platform builds the program.
    const QIODevice::OpenMode mode = QIODevice::OpenMode(rotation->openModeFlag()) | QIODevice::WriteOnly;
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
    writeWithCrLf(file, message.toLocal8Bit());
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
