/*
 * Lists a zip archive's entries straight from its central directory, apart from the toolkit's
 * reader. storedZipNames checks the leading signature, finds the end record in the file's tail,
 * then walks the directory's fixed-size headers, each followed by its name, extra field and
 * comment. readerListedName maps one stored name to the form the reader lists.
 */
#include "ZipStoredNames.h"

#include <QByteArray>
#include <QFile>
#include <QtEndian>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kEndOfDirectory = 0x06054b50;
constexpr int kEndOfDirectorySize = 22;
constexpr int kCentralHeaderSize = 46;
constexpr quint16 kUtf8Names = 0x0800;

quint16 readUShort(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

quint32 readUInt(const QByteArray &bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

} // namespace

QVector<StoredZipName> storedZipNames(const QString &zipPath)
{
    QVector<StoredZipName> names;
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadOnly))
        return names;
    const QByteArray magic = zip.read(4);
    if (magic.size() != 4 || readUInt(magic, 0) != kLocalHeader)
        return names;

    // The end record is searched from the end back, over at most a 64 KiB comment.
    const qint64 size = zip.size();
    // Only the last 22 + 65535 bytes are read; the scan starts where a whole end record last fits,
    // so the record nearest the end wins.
    const qint64 tailStart = qMax<qint64>(0, size - kEndOfDirectorySize - 65535);
    if (!zip.seek(tailStart))
        return names;
    const QByteArray tail = zip.readAll();
    int end = tail.size() - kEndOfDirectorySize;
    while (end >= 0 && readUInt(tail, end) != kEndOfDirectory)
        --end;
    if (end < 0)
        return names;
    // Offset 10 holds the entry count and 16 the directory's start; a directory holding fewer
    // headers than counted ends the list early, keeping the entries read so far.
    const int entryCount = readUShort(tail, end + 10);
    const quint32 directoryStart = readUInt(tail, end + 16);

    if (!zip.seek(directoryStart))
        return names;
    for (int i = 0; i < entryCount; ++i) {
        const QByteArray header = zip.read(kCentralHeaderSize);
        if (header.size() < kCentralHeaderSize || readUInt(header, 0) != kCentralHeader)
            break;
        const int nameLength = readUShort(header, 28);
        const QByteArray raw = zip.read(nameLength);
        const qint64 skipped = qint64(readUShort(header, 30)) + readUShort(header, 32);
        // A header whose extra field and comment would end past the file stops the walk.
        if (raw.size() != nameLength || zip.pos() + skipped > size || !zip.seek(zip.pos() + skipped))
            break;
        const bool utf8 = readUShort(header, 8) & kUtf8Names;
        const QString local = QString::fromLocal8Bit(raw);
        names.append({utf8 ? QString::fromUtf8(raw) : local, local, readUInt(header, 20),
                      readUInt(header, 24)});
    }
    return names;
}

QString readerListedName(const QString &storedName)
{
    int begin = 0;
    int end = storedName.size();
    // Any run of leading dots and slashes goes: "./a/b/" and "../a/b/" both give "a/b", and ".x"
    // gives "x".
    while (begin < end
           && (storedName.at(begin) == QLatin1Char('.') || storedName.at(begin) == QLatin1Char('/')))
        ++begin;
    while (end > begin && storedName.at(end - 1) == QLatin1Char('/'))
        --end;
    return storedName.mid(begin, end - begin);
}
