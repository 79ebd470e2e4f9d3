// Shell links: the project's own writer of the Shell Link binary format (.lnk), laid out as the
// Windows shell writes a link to a local file:
//
//   ShellLinkHeader (76 bytes) | LinkInfo (VolumeID + LocalBasePath, ANSI and Unicode)
//   | StringData (Unicode, each a 16-bit count and UTF-16LE text: NAME_STRING, WORKING_DIR,
//     COMMAND_LINE_ARGUMENTS, ICON_LOCATION, in that order, each only when set) | terminal block

#include "Platform.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

namespace platform {

namespace {

// LinkFlags
constexpr quint32 kHasLinkInfo = 0x00000002;
constexpr quint32 kHasName = 0x00000004;
constexpr quint32 kHasWorkingDir = 0x00000010;
constexpr quint32 kHasArguments = 0x00000020;
constexpr quint32 kHasIconLocation = 0x00000040;
constexpr quint32 kIsUnicode = 0x00000080;

// FileAttributes of the target
constexpr quint32 kAttributeDirectory = 0x00000010;
constexpr quint32 kAttributeArchive = 0x00000020;

constexpr quint32 kHeaderSize = 0x4C;
constexpr quint32 kShowNormal = 1;
constexpr quint32 kLinkInfoHeaderSizeWithUnicode = 0x24;
constexpr quint32 kVolumeIdLinkInfoFlag = 0x00000001;   // VolumeIDAndLocalBasePath
constexpr quint32 kDriveFixed = 3;
constexpr int kMaxStringDataChars = 0xFFFF;             // StringData counts in 16 bits

// 00021401-0000-0000-C000-000000000046, in its on-disk byte order.
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

void putU16(QByteArray &out, quint16 value)
{
    out.append(char(value & 0xFF));
    out.append(char(value >> 8));
}

void putU32(QByteArray &out, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.append(char((value >> shift) & 0xFF));
}

void putU64(QByteArray &out, quint64 value)
{
    putU32(out, quint32(value & 0xFFFFFFFFu));
    putU32(out, quint32(value >> 32));
}

void putUtf16(QByteArray &out, const QString &text)
{
    for (const QChar c : text)
        putU16(out, c.unicode());
}

// FILETIME: 100-nanosecond intervals since 1601-01-01 UTC; 0 when unknown.
quint64 fileTime(const QDateTime &time)
{
    constexpr qint64 kMsecsFrom1601To1970 = 11644473600000LL;
    if (!time.isValid())
        return 0;
    const qint64 msecs = time.toMSecsSinceEpoch() + kMsecsFrom1601To1970;
    return msecs > 0 ? quint64(msecs) * 10000u : 0;
}

bool isSet(const QString &text)
{
    return !text.isEmpty();
}

QByteArray linkInfo(const QString &targetPath)
{
    // VolumeID: a fixed drive without serial number or label.
    QByteArray volumeId;
    putU32(volumeId, 0x11);           // VolumeIDSize: 16 bytes of fields + empty label
    putU32(volumeId, kDriveFixed);
    putU32(volumeId, 0);              // DriveSerialNumber
    putU32(volumeId, 0x10);           // VolumeLabelOffset
    volumeId.append('\0');

    // The ANSI copy cannot hold every character; readers take the Unicode copy.
    QByteArray localBasePath = targetPath.toLatin1();
    localBasePath.append('\0');
    const QByteArray commonPathSuffix(1, '\0');
    QByteArray localBasePathUnicode;
    putUtf16(localBasePathUnicode, targetPath);
    putU16(localBasePathUnicode, 0);
    QByteArray commonPathSuffixUnicode;
    putU16(commonPathSuffixUnicode, 0);

    const quint32 volumeIdOffset = kLinkInfoHeaderSizeWithUnicode;
    const quint32 localBasePathOffset = volumeIdOffset + quint32(volumeId.size());
    const quint32 commonPathSuffixOffset = localBasePathOffset + quint32(localBasePath.size());
    const quint32 localBasePathUnicodeOffset = commonPathSuffixOffset + 1;
    const quint32 commonPathSuffixUnicodeOffset =
        localBasePathUnicodeOffset + quint32(localBasePathUnicode.size());
    const quint32 size = commonPathSuffixUnicodeOffset + quint32(commonPathSuffixUnicode.size());

    QByteArray info;
    putU32(info, size);
    putU32(info, kLinkInfoHeaderSizeWithUnicode);
    putU32(info, kVolumeIdLinkInfoFlag);
    putU32(info, volumeIdOffset);
    putU32(info, localBasePathOffset);
    putU32(info, 0);                  // CommonNetworkRelativeLinkOffset
    putU32(info, commonPathSuffixOffset);
    putU32(info, localBasePathUnicodeOffset);
    putU32(info, commonPathSuffixUnicodeOffset);
    info.append(volumeId);
    info.append(localBasePath);
    info.append(commonPathSuffix);
    info.append(localBasePathUnicode);
    info.append(commonPathSuffixUnicode);
    return info;
}

} // namespace

bool saveShellLink(const QString &linkPath, const ShellLinkFields &fields)
{
    if (linkPath.isEmpty() || fields.targetPath.isEmpty())
        return false;
    // A text the 16-bit count cannot hold would make a link that reads back wrong: write none.
    for (const QString *text : {&fields.description, &fields.workingDirectory, &fields.arguments,
                                &fields.iconLocation}) {
        if (text->size() > kMaxStringDataChars)
            return false;
    }

    quint32 flags = kHasLinkInfo | kIsUnicode;
    if (isSet(fields.description))
        flags |= kHasName;
    if (isSet(fields.workingDirectory))
        flags |= kHasWorkingDir;
    if (isSet(fields.arguments))
        flags |= kHasArguments;
    if (isSet(fields.iconLocation))
        flags |= kHasIconLocation;

    // The header carries the target's attributes, times and size as they are when the link is
    // written; a missing target leaves them zero.
    const QFileInfo target(fields.targetPath);
    quint32 attributes = 0;
    if (target.exists())
        attributes = target.isDir() ? kAttributeDirectory : kAttributeArchive;

    QByteArray out;
    putU32(out, kHeaderSize);
    out.append(reinterpret_cast<const char *>(kLinkClsid), sizeof kLinkClsid);
    putU32(out, flags);
    putU32(out, attributes);
    putU64(out, target.exists() ? fileTime(target.birthTime()) : 0);
    putU64(out, target.exists() ? fileTime(target.lastRead()) : 0);
    putU64(out, target.exists() ? fileTime(target.lastModified()) : 0);
    putU32(out, target.isFile() ? quint32(quint64(target.size()) & 0xFFFFFFFFu) : 0);
    putU32(out, isSet(fields.iconLocation) ? quint32(fields.iconIndex) : 0);
    putU32(out, kShowNormal);
    putU16(out, 0);                   // HotKey
    putU16(out, 0);                   // Reserved1
    putU32(out, 0);                   // Reserved2
    putU32(out, 0);                   // Reserved3

    out.append(linkInfo(fields.targetPath));

    for (const QString *text : {&fields.description, &fields.workingDirectory, &fields.arguments,
                                &fields.iconLocation}) {
        if (!isSet(*text))
            continue;
        putU16(out, quint16(text->size()));
        putUtf16(out, *text);
    }
    putU32(out, 0);                   // TerminalBlock

    QSaveFile file(linkPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(out) != out.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace platform
