#include "RotationStrategy.h"

#include "StandardError_p.h"

#include <QFile>
#include <QFileInfo>

namespace TavexLogging {

namespace {

// A path cut at its last "." and its last "_" (searched over the whole path, folders
// included). A path without "." has an empty extension part.
struct NameParts
{
    explicit NameParts(const QString &path)
        : dot(path.lastIndexOf(QLatin1Char('.'))), underscore(path.lastIndexOf(QLatin1Char('_')))
    {
        extension = dot >= 0 ? path.mid(dot) : QString();
        beforeDot = dot >= 0 ? path.left(dot) : path;
    }

    int dot;
    int underscore;
    QString extension; // "." included
    QString beforeDot;
};

QString numberedName(const QString &stem, qint64 number, const QString &extension)
{
    // Plain concatenation: a "%1" inside a folder name must stay text.
    return stem + QLatin1Char('_') + QString::number(number) + extension;
}

// The UTF-8 length without building the UTF-8 text; text with a lone surrogate takes the
// toolkit's own conversion, so the count always equals toUtf8().size().
qint64 utf8Length(const QString &text)
{
    qint64 length = 0;
    const QChar *p = text.constData();
    const QChar *const end = p + text.size();
    for (; p != end; ++p) {
        const ushort c = p->unicode();
        if (c < 0x80) {
            length += 1;
        } else if (c < 0x800) {
            length += 2;
        } else if (!QChar::isSurrogate(c)) {
            length += 3;
        } else if (QChar::isHighSurrogate(c) && p + 1 != end && p[1].isLowSurrogate()) {
            length += 4;
            ++p;
        } else {
            return text.toUtf8().size();
        }
    }
    return length;
}

} // namespace

RotationStrategy::~RotationStrategy() = default;

void NullRotationStrategy::recordOpenedFile(const QFile &)
{
}

void NullRotationStrategy::addMessageSize(const QString &)
{
}

bool NullRotationStrategy::isRotationDue()
{
    return false;
}

QString NullRotationStrategy::advanceToNextFile()
{
    return QString();
}

QString NullRotationStrategy::initialFileName(const QString &filePath)
{
    return filePath;
}

int NullRotationStrategy::openModeFlag()
{
    return QIODevice::Truncate;
}

void SizeRotationStrategy::setSizeLimitBytes(qint64 limit)
{
    sizeLimitBytes = limit;
}

void SizeRotationStrategy::setBackupLimit(int limit)
{
    backupLimit = limit >= BackupLimitCap ? BackupLimitCap : limit;
}

void SizeRotationStrategy::recordOpenedFile(const QFile &file)
{
    currentFileName = file.fileName();
    currentSizeBytes = file.size();
}

void SizeRotationStrategy::addMessageSize(const QString &message)
{
    currentSizeBytes += utf8Length(message);
}

bool SizeRotationStrategy::isRotationDue()
{
    return !currentFileName.isEmpty() && currentSizeBytes > sizeLimitBytes;
}

// Start-up resumes the highest-numbered file still below the limit:
//   tavex_lanuch_log.txt looks at tavex_lanuch_10.txt ... tavex_lanuch_1.txt, then itself.
QString SizeRotationStrategy::initialFileName(const QString &filePath)
{
    if (backupLimit == 0)
        return filePath;
    const NameParts parts(filePath);
    const QString stem = parts.underscore >= 0 ? filePath.left(parts.underscore) : parts.beforeDot;
    for (int i = backupLimit; i >= 1; --i) {
        const QString candidate = numberedName(stem, i, parts.extension);
        const QFileInfo info(candidate);
        if (info.exists() && info.size() < sizeLimitBytes)
            return candidate;
    }
    return filePath;
}

// x_3.log -> x_4.log; x_9.log -> x.log with backupLimit 10; x.log -> x_1.log. A number part
// that is not a number counts as 0, so a_log.txt -> a_1.txt.
QString SizeRotationStrategy::advanceToNextFile()
{
    if (backupLimit == 0) {
        if (!QFile::remove(currentFileName)) {
            detail::writeStandardError(QByteArrayLiteral("TavexLog: backup delete failed ")
                                       + currentFileName.toLocal8Bit());
        }
        return currentFileName;
    }
    const NameParts parts(currentFileName);
    QString next;
    if (parts.underscore < 0) {
        next = numberedName(parts.beforeDot, 1, parts.extension);
    } else {
        const QString before = currentFileName.left(parts.underscore);
        // A "." before the last "_" (or none) gives a negative length: read to the end.
        const qint64 n = currentFileName.midRef(parts.underscore + 1, parts.dot - parts.underscore - 1)
                             .toInt(nullptr, 10)
                         + qint64(1);
        next = n == backupLimit ? before + parts.extension : numberedName(before, n, parts.extension);
    }
    if (QFile::exists(next))
        QFile::remove(next);
    return next;
}

int SizeRotationStrategy::openModeFlag()
{
    return QIODevice::Append;
}

} // namespace TavexLogging
