/*
 * Reads an executable's version resource through the platform layer and picks text values from it,
 * and orders dotted version strings part by part. Both readers size and fetch the whole resource
 * block, build the query path from the block's first translation pair, then copy the found UTF-16
 * value out of the block. The value pointer points into the block, so the block must outlive every
 * read of it.
 */
#include "VersionInfo.h"

#include "platform/Platform.h"

#include <QByteArray>
#include <QDebug>

namespace {

// "\StringFileInfo\llllcccc\<name>" for the block's first translation pair; false when the
// translation table is missing or empty.
bool firstPairQueryPath(const QByteArray &block, const QString &name, QString *queryPath)
{
    const void *value = nullptr;
    quint32 length = 0;
    if (!platform::verQueryValue(block.constData(), QStringLiteral("\\VarFileInfo\\Translation"), &value, &length)
        || length < 4)
        return false;
    // The table's first four bytes are two little-endian 16-bit values, language then code page,
    // each printed as four lowercase hex digits: bytes 34 12 78 56 give
    // "\StringFileInfo\12345678\<name>". Pairs after the first are ignored.
    const uchar *pair = static_cast<const uchar *>(value);
    const uint language = uint(pair[0]) | uint(pair[1]) << 8;
    const uint codePage = uint(pair[2]) | uint(pair[3]) << 8;
    *queryPath = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                     .arg(language, 4, 16, QLatin1Char('0'))
                     .arg(codePage, 4, 16, QLatin1Char('0'))
                     .arg(name);
    return true;
}

// `units` UTF-16 units at a string value. A value that claims more than the block holds (a
// binary value under a text's name) is cut at the block's end.
QString textAt(const QByteArray &block, const void *value, quint32 units)
{
    const char *p = static_cast<const char *>(value);
    // Units are built byte by byte as little-endian pairs, so the value needs no alignment;
    // available counts whole units from the value to the block's end, which holds only while the
    // value lies inside the block.
    const quint32 available = quint32(block.constData() + block.size() - p) / 2;
    QString text = QLatin1String("");   // found but empty is not null
    for (quint32 i = 0; i < qMin(units, available); ++i)
        text.append(QChar(ushort(uchar(p[2 * i]) | uchar(p[2 * i + 1]) << 8)));
    return text;
}

} // namespace

bool getFileVersion(const QString &filePath, QString &version)
{
    const quint32 size = platform::fileVersionInfoSize(filePath);
    if (size == 0)
        return false;
    QByteArray block(int(size), '\0');
    if (!platform::fileVersionInfo(filePath, 0, size, block.data()))
        return false;
    QString queryPath;
    if (!firstPairQueryPath(block, QStringLiteral("FileVersion"), &queryPath))
        return false;
    const void *value = nullptr;
    quint32 length = 0;
    if (!platform::verQueryValue(block.constData(), queryPath, &value, &length))
        return false;
    const QString text = textAt(block, value, length);
    // The length goes in uncut here; indexOf gives -1 when no NUL is found, and left(-1) keeps the
    // whole text.
    version = text.left(text.indexOf(QChar(0)));   // up to its NUL
    return true;
}

QString getExeProductName(const QString &exePath)
{
    if (exePath.isEmpty())
        return QString();
    quint32 handle = 0;
    const quint32 size = platform::fileVersionInfoSize(exePath, &handle);
    if (size == 0) {
        qDebug() << "GetFileVersionInfoSizeW failed, error:" << platform::lastError();
        return QString();
    }
    QByteArray block(int(size), '\0');
    if (!platform::fileVersionInfo(exePath, handle, size, block.data())) {
        qDebug() << "GetFileVersionInfoW failed, error:" << platform::lastError();
        return QString();
    }
    QString queryPath;
    if (!firstPairQueryPath(block, QStringLiteral("ProductName"), &queryPath)) {
        qDebug() << "VerQueryValueW for Translation failed";
        return QString();
    }
    const void *value = nullptr;
    quint32 length = 0;
    if (!platform::verQueryValue(block.constData(), queryPath, &value, &length) || !value) {
        qDebug() << "VerQueryValueW for ProductName failed, queryPath:" << queryPath;
        return QString();
    }
    // The stored length counts the terminating NUL; an empty value has no text at all.
    const int units = length > 0 ? int(length) - 1 : 0;
    return textAt(block, value, quint32(units));
}

bool isVersionOlder(const QString &version, const QString &than)
{
    return isVersionOlder(version.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive),
                          than.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive));
}

bool isVersionOlder(const QStringList &version, const QStringList &than)
{
    // When the counts differ, only an empty list is older; a split QString always has at least one
    // part, so through the string overload unequal counts never compare as older.
    if (version.size() != than.size())
        return version.isEmpty();
    for (int i = 0; i < version.size(); ++i) {
        // Parts compare as decimal integers, a non-numeric part as 0, and the first differing part
        // decides: 1.2.10 against 1.3.0 stops at 2 < 3 and gives true; equal lists give false.
        const int mine = version[i].toInt(nullptr, 10);
        const int theirs = than[i].toInt(nullptr, 10);
        if (theirs > mine)
            return true;
        if (theirs < mine)
            return false;
    }
    return false;
}
