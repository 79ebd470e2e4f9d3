#include "Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstring>

// Version blocks are read from hostile files as well (whatever lies in the Upgrade folder or on
// the desktop): every offset is checked against what was actually read, every loop advances,
// and only headers and the block itself are read, never the whole file.

namespace platform {

namespace {

constexpr int kFileNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kInsufficientBuffer = 122;
constexpr int kNoResourceSection = 1812;
constexpr int kNoVersionResource = 1813;

constexpr qint64 kMaxBlock = 0xffff;            // wLength is a 16-bit count
constexpr qint64 kMaxHeaderTable = 4 << 20;     // section tables and name tables we accept
constexpr int kMaxPathComponents = 16;

quint16 le16(const char *p) { return qFromLittleEndian<quint16>(p); }
quint32 le32(const char *p) { return qFromLittleEndian<quint32>(p); }
quint64 le64(const char *p) { return qFromLittleEndian<quint64>(p); }

// Exact reads at an offset; a read past the end of the file fails instead of coming back short.
class FileReader
{
public:
    explicit FileReader(const QString &path) : m_file(path) {}

    int open()
    {
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            const QFileInfo info(m_file.fileName());
            return info.exists() ? kAccessDenied : kFileNotFound;
        }
        m_size = m_file.size();
        // Headers and section tables usually lie in the first pages: one read serves them all.
        m_head.resize(int(qMin<qint64>(m_size, kHeadSize)));
        if (m_file.read(m_head.data(), m_head.size()) != m_head.size())
            m_head.clear();
        return 0;
    }

    bool read(quint64 offset, quint64 length, QByteArray *out)
    {
        if (length > quint64(kMaxHeaderTable) || offset > quint64(m_size)
            || length > quint64(m_size) - offset)
            return false;
        if (offset + length <= quint64(m_head.size())) {
            *out = m_head.mid(int(offset), int(length));
            return true;
        }
        out->resize(int(length));
        return m_file.seek(qint64(offset)) && m_file.read(out->data(), qint64(length)) == qint64(length);
    }

private:
    static constexpr qint64 kHeadSize = 4096;
    QFile m_file;
    qint64 m_size = 0;
    QByteArray m_head;
};

struct Location
{
    quint64 offset = 0;
    quint64 size = 0;
};

// ELF (little-endian, 32 or 64 bit): the section named .vs_version_info.
int locateInElf(FileReader &file, const QByteArray &ident, Location *where)
{
    const bool is64 = ident.at(4) == 2;
    if ((ident.at(4) != 1 && !is64) || ident.at(5) != 1)
        return kNoResourceSection;
    QByteArray h;
    if (!file.read(0, is64 ? 64 : 52, &h))
        return kNoResourceSection;
    const char *p = h.constData();
    const quint64 shoff = is64 ? le64(p + 0x28) : le32(p + 0x20);
    const quint32 shentsize = le16(p + (is64 ? 0x3a : 0x2e));
    const quint32 shnum = le16(p + (is64 ? 0x3c : 0x30));
    const quint32 shstrndx = le16(p + (is64 ? 0x3e : 0x32));
    if (shoff == 0 || shnum == 0 || shstrndx >= shnum || shentsize < (is64 ? 64u : 40u))
        return kNoVersionResource;

    QByteArray table;
    if (!file.read(shoff, quint64(shnum) * shentsize, &table))
        return kNoVersionResource;
    auto section = [&](quint32 i, quint32 *name, quint32 *type, quint64 *offset, quint64 *size) {
        const char *s = table.constData() + quint64(i) * shentsize;
        *name = le32(s);
        *type = le32(s + 4);
        *offset = is64 ? le64(s + 24) : le32(s + 16);
        *size = is64 ? le64(s + 32) : le32(s + 20);
    };
    quint32 name, type;
    quint64 namesAt, namesSize;
    section(shstrndx, &name, &type, &namesAt, &namesSize);
    QByteArray names;
    if (!file.read(namesAt, qMin<quint64>(namesSize, kMaxHeaderTable), &names))
        return kNoVersionResource;

    static const char wanted[] = ".vs_version_info";   // compared with its NUL
    for (quint32 i = 0; i < shnum; ++i) {
        quint64 offset, size;
        section(i, &name, &type, &offset, &size);
        if (type == 8 /* SHT_NOBITS */ || name >= quint32(names.size())
            || quint64(names.size()) - name < sizeof(wanted)
            || std::memcmp(names.constData() + name, wanted, sizeof(wanted)) != 0)
            continue;
        where->offset = offset;
        where->size = size;
        return 0;
    }
    return kNoVersionResource;
}

struct PeSection
{
    quint32 rva, rawSize, rawAt;
};

// PE32 / PE32+: the resource tree RT_VERSION (16) -> id 1 -> first language -> data entry.
int locateInPe(FileReader &file, const QByteArray &dos, Location *where)
{
    const quint32 peAt = le32(dos.constData() + 0x3c);
    QByteArray coff;
    if (!file.read(peAt, 24, &coff) || le32(coff.constData()) != 0x00004550u)
        return kNoResourceSection;
    const quint32 sectionCount = le16(coff.constData() + 6);
    const quint32 optionalSize = le16(coff.constData() + 20);
    QByteArray opt;
    if (!file.read(quint64(peAt) + 24, optionalSize, &opt) || optionalSize < 2)
        return kNoResourceSection;
    const quint16 magic = le16(opt.constData());
    if (magic != 0x10b && magic != 0x20b)
        return kNoResourceSection;
    const quint32 countAt = magic == 0x20b ? 108 : 92;
    const quint32 dirsAt = countAt + 4;
    if (optionalSize < dirsAt + 3 * 8 || le32(opt.constData() + countAt) < 3)
        return kNoResourceSection;
    const quint32 resourceRva = le32(opt.constData() + dirsAt + 2 * 8);
    if (resourceRva == 0)
        return kNoResourceSection;

    QByteArray table;
    if (!file.read(quint64(peAt) + 24 + optionalSize, quint64(sectionCount) * 40, &table))
        return kNoResourceSection;
    QVector<PeSection> sections;
    for (quint32 i = 0; i < sectionCount; ++i) {
        const char *s = table.constData() + i * 40;
        sections.append({le32(s + 12), le32(s + 16), le32(s + 20)});
    }
    // Only bytes stored in the file count: a range must lie within one section's raw data.
    auto fileOffset = [&sections](quint64 rva, quint64 length, quint64 *offset) {
        for (const PeSection &s : sections) {
            if (rva >= s.rva && rva - s.rva <= s.rawSize && length <= s.rawSize - (rva - s.rva)) {
                *offset = s.rawAt + (rva - s.rva);
                return true;
            }
        }
        return false;
    };
    auto readAt = [&](quint64 rva, quint64 length, QByteArray *out) {
        quint64 offset;
        return fileOffset(rva, length, &offset) && file.read(offset, length, out);
    };

    // Entry offsets are relative to the start of the resource tree.
    quint32 entry = 0;
    for (int level = 0; level < 3; ++level) {
        QByteArray dir, entries;
        if (!readAt(quint64(resourceRva) + entry, 16, &dir))
            return kNoVersionResource;
        const quint32 count = quint32(le16(dir.constData() + 12)) + le16(dir.constData() + 14);
        if (!readAt(quint64(resourceRva) + entry + 16, quint64(count) * 8, &entries))
            return kNoVersionResource;
        bool found = false;
        for (quint32 i = 0; i < count && !found; ++i) {
            const quint32 id = le32(entries.constData() + i * 8);
            const quint32 target = le32(entries.constData() + i * 8 + 4);
            // Type 16 and name 1 by id; any language.
            const bool wantedId = level == 2 || (!(id & 0x80000000u) && id == (level == 0 ? 16u : 1u));
            const bool isDirectory = target & 0x80000000u;
            if (wantedId && isDirectory == (level < 2)) {
                entry = target & 0x7fffffffu;
                found = true;
            }
        }
        if (!found)
            return kNoVersionResource;
    }
    QByteArray data;
    if (!readAt(quint64(resourceRva) + entry, 16, &data))
        return kNoVersionResource;
    const quint32 blockRva = le32(data.constData());
    const quint64 blockSize = qMin<quint64>(le32(data.constData() + 4), kMaxBlock);
    if (!fileOffset(blockRva, blockSize, &where->offset))
        return kNoVersionResource;
    where->size = blockSize;
    return 0;
}

// The block of the file at `path`, cut to the root's wLength; 0 or an error code.
int readVersionBlock(const QString &path, QByteArray *block)
{
    FileReader file(path);
    if (const int error = file.open())
        return error;
    QByteArray head;
    if (!file.read(0, 64, &head))
        return kNoResourceSection;
    Location where;
    int error = kNoResourceSection;
    if (head.startsWith("\x7f" "ELF"))
        error = locateInElf(file, head, &where);
    else if (head.startsWith("MZ"))
        error = locateInPe(file, head, &where);
    if (error)
        return error;
    if (where.size < 6 || !file.read(where.offset, qMin<quint64>(where.size, kMaxBlock), block))
        return kNoVersionResource;
    const quint16 length = le16(block->constData());
    static const QString rootKey = QStringLiteral("VS_VERSION_INFO");
    if (length < 6 + 2 * (rootKey.size() + 1) || length > block->size())
        return kNoVersionResource;
    block->truncate(length);
    for (int i = 0; i <= rootKey.size(); ++i) {
        const QChar c = i < rootKey.size() ? rootKey.at(i) : QChar();
        if (le16(block->constData() + 6 + 2 * i) != c.unicode())
            return kNoVersionResource;
    }
    return 0;
}

int align4(int offset) { return (offset + 3) & ~3; }

// One node: wLength, wValueLength, wType, NUL-terminated UTF-16 key, value, children.
// Offsets are relative to the block start, like the format's 32-bit alignment.
struct Node
{
    int end = 0;
    QString key;
    bool named = false;        // the key ends inside the node
    bool text = false;
    int valueAt = 0;
    quint32 valueLength = 0;   // UTF-16 units for texts, bytes otherwise; cut at the node's end
    int childrenAt = 0;
};

// False only when the node's own length is unusable: then nothing after it can be found. A key
// or value that does not fit spoils this node alone, as in the Windows lookup, which steps from
// node to node by wLength. A value longer than its node (a text length counted in bytes, say)
// is cut at the node's end.
bool parseNode(const char *block, int at, int limit, Node *node)
{
    if (at > limit - 6)
        return false;
    const int length = le16(block + at);
    if (length < 6 || length > limit - at)
        return false;
    node->end = at + length;
    node->text = le16(block + at + 4) == 1;
    node->key.clear();
    node->named = false;
    node->valueAt = node->childrenAt = node->end;
    node->valueLength = 0;
    int keyEnd = at + 6;
    for (; keyEnd <= node->end - 2; keyEnd += 2) {
        const quint16 c = le16(block + keyEnd);
        if (c == 0) {
            node->named = true;
            break;
        }
        node->key.append(QChar(c));
    }
    if (!node->named)
        return true;
    const int unit = node->text ? 2 : 1;
    node->valueAt = qMin(align4(keyEnd + 2), node->end);
    node->valueLength = qMin<quint32>(le16(block + at + 2), quint32(node->end - node->valueAt) / unit);
    node->childrenAt = align4(node->valueAt + int(node->valueLength) * unit);
    return true;
}

void setLastError(int code)
{
    errno = code;
}

} // namespace

quint32 fileVersionInfoSize(const QString &path, quint32 *handle)
{
    if (handle)
        *handle = 0;
    QByteArray block;
    if (const int error = readVersionBlock(path, &block)) {
        setLastError(error);
        return 0;
    }
    return quint32(block.size());
}

bool fileVersionInfo(const QString &path, quint32 handle, quint32 size, void *data)
{
    Q_UNUSED(handle)
    QByteArray block;
    if (const int error = readVersionBlock(path, &block)) {
        setLastError(error);
        return false;
    }
    if (!data || size < quint32(block.size())) {
        setLastError(kInsufficientBuffer);
        return false;
    }
    std::memcpy(data, block.constData(), size_t(block.size()));
    return true;
}

bool verQueryValue(const void *blockData, const QString &subBlock, const void **value, quint32 *length)
{
    if (!blockData || !value || !length)
        return false;
    const char *block = static_cast<const char *>(blockData);
    const QStringList path = subBlock.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (path.size() > kMaxPathComponents)
        return false;
    Node node;
    if (!parseNode(block, 0, le16(block), &node))
        return false;
    for (const QString &name : path) {
        // Each child starts at least 8 bytes after the previous one: the walk always ends.
        int at = node.childrenAt;
        Node child;
        bool found = false;
        while (!found && at <= node.end - 6) {
            if (!parseNode(block, at, node.end, &child))
                return false;
            found = child.named && child.key.compare(name, Qt::CaseInsensitive) == 0;
            at = align4(child.end);
        }
        if (!found)
            return false;
        node = child;
    }
    *value = block + node.valueAt;
    *length = node.valueLength;
    return true;
}

void initApplicationVersion()
{
    QByteArray block;
    if (readVersionBlock(QStringLiteral("/proc/self/exe"), &block) != 0)
        return;
    const void *value = nullptr;
    quint32 length = 0;
    if (!verQueryValue(block.constData(), QStringLiteral("\\"), &value, &length) || length < 52)
        return;
    const char *fixed = static_cast<const char *>(value);
    if (le32(fixed) != 0xFEEF04BDu)
        return;
    const quint32 ms = le32(fixed + 16), ls = le32(fixed + 20);
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4")
                                                .arg(ms >> 16).arg(ms & 0xffff)
                                                .arg(ls >> 16).arg(ls & 0xffff));
}

} // namespace platform
