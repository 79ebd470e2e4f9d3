// Writes a VS_VERSIONINFO block from a few values, optionally wrapped in a minimal PE file.
//
//   tavex_versionblock OUTPUT --file-version 1.2.3.4 --product-version 1.2.3.4
//       [--table 040904b0] [--string Name=Value]... [--string-bytes Name=Value]...
//       [--translation 040904b0]... [--empty-translation] [--pe32 | --pe32plus]
//       [--pe-padding BYTES]
//
// Strings go to the table opened last (040904b0 when none was opened). --string-bytes writes
// the value length in bytes instead of characters, as some resource writers do; the entry's
// total length stays right. The translation table lists the string tables in order unless
// --translation pairs are given.

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QVector>

#include <cstdio>

namespace {

struct StringValue
{
    QString name;
    QString value;
    bool lengthInBytes = false;
};

struct StringTable
{
    QString key;   // llllcccc
    QVector<StringValue> strings;
};

struct Options
{
    QString output;
    quint16 fileVersion[4] = {0, 0, 0, 0};
    quint16 productVersion[4] = {0, 0, 0, 0};
    QVector<StringTable> tables;
    QVector<quint32> translations;   // language in the low word, code page in the high word
    bool explicitTranslations = false;
    int peBits = 0;                  // 0: bare block, 32: PE32, 64: PE32+
    qint64 pePadding = 0;
};

// Appends little-endian values to a byte buffer.
class Writer
{
public:
    QByteArray bytes;

    void u16(quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); }
    void u32(quint32 v) { u16(quint16(v & 0xffff)); u16(quint16(v >> 16)); }
    void u64(quint64 v) { u32(quint32(v & 0xffffffffu)); u32(quint32(v >> 32)); }
    void wide(const QString &text)   // NUL-terminated UTF-16
    {
        for (QChar c : text)
            u16(c.unicode());
        u16(0);
    }
    void align4()
    {
        while (bytes.size() % 4)
            bytes.append('\0');
    }
    void zeros(int count) { bytes.append(QByteArray(count, '\0')); }
    void putU16(int at, quint16 v)
    {
        bytes[at] = char(v & 0xff);
        bytes[at + 1] = char(v >> 8);
    }
    void putU32(int at, quint32 v)
    {
        putU16(at, quint16(v & 0xffff));
        putU16(at + 2, quint16(v >> 16));
    }
};

// One node of the block: wLength, wValueLength, wType, key, padding, value, padding, children.
// Offsets are relative to the block start, which is what the 32-bit alignment refers to.
class Node
{
public:
    Node(Writer &w, const QString &key, quint16 valueLength, quint16 type) : m_w(w), m_start(w.bytes.size())
    {
        w.u16(0);
        w.u16(valueLength);
        w.u16(type);
        w.wide(key);
        w.align4();
    }
    ~Node()
    {
        m_w.putU16(m_start, quint16(m_w.bytes.size() - m_start));
        m_w.align4();
    }

private:
    Writer &m_w;
    int m_start;
};

QByteArray buildBlock(const Options &o)
{
    Writer w;
    {
        Node root(w, QStringLiteral("VS_VERSION_INFO"), 52, 0);
        w.u32(0xFEEF04BDu);   // signature
        w.u32(0x00010000u);   // structure version
        w.u32(quint32(o.fileVersion[0]) << 16 | o.fileVersion[1]);
        w.u32(quint32(o.fileVersion[2]) << 16 | o.fileVersion[3]);
        w.u32(quint32(o.productVersion[0]) << 16 | o.productVersion[1]);
        w.u32(quint32(o.productVersion[2]) << 16 | o.productVersion[3]);
        w.u32(0x3f);          // flags mask
        w.u32(0);             // flags
        w.u32(0x00040004u);   // VOS_NT_WINDOWS32
        w.u32(1);             // VFT_APP
        w.u32(0);             // subtype
        w.u32(0);             // date
        w.u32(0);
        w.align4();
        if (!o.tables.isEmpty()) {
            Node info(w, QStringLiteral("StringFileInfo"), 0, 1);
            for (const StringTable &table : o.tables) {
                Node tableNode(w, table.key, 0, 1);
                for (const StringValue &s : table.strings) {
                    // The value length counts UTF-16 units with the terminating NUL.
                    const int units = s.value.size() + 1;
                    Node str(w, s.name, quint16(s.lengthInBytes ? 2 * units : units), 1);
                    w.wide(s.value);
                }
            }
        }
        {
            Node var(w, QStringLiteral("VarFileInfo"), 0, 1);
            Node translation(w, QStringLiteral("Translation"), quint16(o.translations.size() * 4), 0);
            for (quint32 pair : o.translations)
                w.u32(pair);
        }
    }
    return w.bytes;
}

// A minimal image: DOS header, PE headers, an optional zero-filled ".text" section of
// `padding` bytes and a ".rsrc" section holding RT_VERSION / 1 / 0409 -> the block.
bool writePe(const Options &o, const QByteArray &block, QFile *out)
{
    const bool plus = o.peBits == 64;
    const quint32 fileAlign = 0x200, sectionAlign = 0x1000;
    auto alignUp = [](quint64 v, quint64 a) { return (v + a - 1) / a * a; };
    const quint64 padding = alignUp(quint64(o.pePadding), fileAlign);
    const int sectionCount = padding ? 2 : 1;

    // The resource section: three directory levels, one data entry, the block.
    Writer rsrc;
    const quint32 dirSize = 16 + 8;
    const quint32 dataEntryAt = 3 * dirSize;
    const quint32 blockAt = dataEntryAt + 16;
    auto directory = [&rsrc](quint32 id, quint32 target) {
        rsrc.zeros(12);
        rsrc.u16(0);   // named entries
        rsrc.u16(1);   // id entries
        rsrc.u32(id);
        rsrc.u32(target);
    };
    const quint32 textRva = sectionAlign;
    const quint32 rsrcRva = quint32(textRva + (padding ? alignUp(padding, sectionAlign) : 0));
    directory(16, 0x80000000u | dirSize);
    directory(1, 0x80000000u | (2 * dirSize));
    directory(0x0409, dataEntryAt);
    rsrc.u32(rsrcRva + blockAt);
    rsrc.u32(quint32(block.size()));
    rsrc.u32(0);
    rsrc.u32(0);
    rsrc.bytes.append(block);
    const quint32 rsrcVirtual = quint32(rsrc.bytes.size());
    rsrc.zeros(int(alignUp(quint64(rsrc.bytes.size()), fileAlign) - quint64(rsrc.bytes.size())));

    const quint32 headersSize = fileAlign;
    const quint64 rsrcFileAt = headersSize + padding;
    const quint32 imageSize = quint32(alignUp(rsrcRva + rsrcVirtual, sectionAlign));

    Writer h;
    h.u16(0x5a4d);   // "MZ"
    h.zeros(0x3c - 2);
    h.u32(0x40);     // e_lfanew
    h.u32(0x00004550u);   // "PE\0\0"
    h.u16(plus ? 0x8664 : 0x014c);
    h.u16(quint16(sectionCount));
    h.u32(0);
    h.u32(0);
    h.u32(0);
    h.u16(plus ? 240 : 224);   // optional header size with 16 data directories
    h.u16(plus ? 0x0022 : 0x0102);
    h.u16(plus ? 0x20b : 0x10b);
    h.u16(0x000e);   // linker version
    h.u32(quint32(padding));   // size of code
    h.u32(rsrcVirtual);        // size of initialised data
    h.u32(0);
    h.u32(0);        // entry point
    h.u32(textRva);  // base of code
    if (plus) {
        h.u64(0x140000000ull);
    } else {
        h.u32(rsrcRva);   // base of data
        h.u32(0x400000);
    }
    h.u32(sectionAlign);
    h.u32(fileAlign);
    h.u16(6); h.u16(0);   // OS version
    h.u16(0); h.u16(0);   // image version
    h.u16(6); h.u16(0);   // subsystem version
    h.u32(0);
    h.u32(imageSize);
    h.u32(headersSize);
    h.u32(0);        // checksum
    h.u16(2);        // Windows GUI
    h.u16(0x8140);
    for (int i = 0; i < 4; ++i) {   // stack and heap reserve / commit
        if (plus)
            h.u64(0x100000);
        else
            h.u32(0x100000);
    }
    h.u32(0);
    h.u32(16);
    for (int i = 0; i < 16; ++i) {
        h.u32(i == 2 ? rsrcRva : 0);
        h.u32(i == 2 ? rsrcVirtual : 0);
    }
    auto section = [&h](const char *name, quint32 virtualSize, quint32 rva, quint32 rawSize,
                        quint32 rawAt, quint32 flags) {
        QByteArray n(name);
        n.resize(8);
        h.bytes.append(n);
        h.u32(virtualSize);
        h.u32(rva);
        h.u32(rawSize);
        h.u32(rawAt);
        h.zeros(12);
        h.u32(flags);
    };
    if (padding)
        section(".text", quint32(padding), textRva, quint32(padding), headersSize, 0x60000020u);
    section(".rsrc", rsrcVirtual, rsrcRva, quint32(rsrc.bytes.size()), quint32(rsrcFileAt), 0x40000040u);
    h.zeros(int(headersSize) - h.bytes.size());

    if (out->write(h.bytes) != h.bytes.size())
        return false;
    const QByteArray chunk(1 << 20, '\0');
    for (quint64 left = padding; left > 0;) {
        const qint64 n = qint64(qMin<quint64>(left, quint64(chunk.size())));
        if (out->write(chunk.constData(), n) != n)
            return false;
        left -= quint64(n);
    }
    return out->write(rsrc.bytes) == rsrc.bytes.size();
}

bool parseVersion(const QString &text, quint16 *parts)
{
    const QStringList list = text.split(QLatin1Char('.'));
    if (list.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const uint v = list[i].toUInt(&ok);
        if (!ok || v > 0xffff)
            return false;
        parts[i] = quint16(v);
    }
    return true;
}

bool parsePair(const QString &text, quint32 *pair)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || text.size() != 8)
        return false;
    *pair = (v >> 16) | ((v & 0xffff) << 16);   // llllcccc -> language low, code page high
    return true;
}

bool parseArguments(const QStringList &args, Options *o, QString *error)
{
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size()) {
                *error = arg + QStringLiteral(" needs a value");
                return QString();
            }
            return args[++i];
        };
        if (arg == QLatin1String("--file-version")) {
            if (!parseVersion(value(), o->fileVersion))
                *error = QStringLiteral("bad file version");
        } else if (arg == QLatin1String("--product-version")) {
            if (!parseVersion(value(), o->productVersion))
                *error = QStringLiteral("bad product version");
        } else if (arg == QLatin1String("--table")) {
            const QString key = value();
            quint32 pair;
            if (!parsePair(key, &pair))
                *error = QStringLiteral("bad table key");
            o->tables.append({key.toLower(), {}});
        } else if (arg == QLatin1String("--string") || arg == QLatin1String("--string-bytes")) {
            const QString s = value();
            const int eq = s.indexOf(QLatin1Char('='));
            if (eq <= 0) {
                *error = arg + QStringLiteral(" needs Name=Value");
            } else {
                if (o->tables.isEmpty())
                    o->tables.append({QStringLiteral("040904b0"), {}});
                o->tables.last().strings.append(
                    {s.left(eq), s.mid(eq + 1), arg == QLatin1String("--string-bytes")});
            }
        } else if (arg == QLatin1String("--translation")) {
            quint32 pair;
            if (!parsePair(value(), &pair))
                *error = QStringLiteral("bad translation pair");
            o->translations.append(pair);
            o->explicitTranslations = true;
        } else if (arg == QLatin1String("--empty-translation")) {
            o->explicitTranslations = true;
        } else if (arg == QLatin1String("--pe32")) {
            o->peBits = 32;
        } else if (arg == QLatin1String("--pe32plus")) {
            o->peBits = 64;
        } else if (arg == QLatin1String("--pe-padding")) {
            bool ok = false;
            o->pePadding = value().toLongLong(&ok);
            if (!ok || o->pePadding < 0 || o->pePadding > 0x7fff0000)
                *error = QStringLiteral("bad padding");
        } else if (o->output.isEmpty() && !arg.startsWith(QLatin1String("--"))) {
            o->output = arg;
        } else {
            *error = QStringLiteral("unknown argument ") + arg;
        }
        if (!error->isEmpty())
            return false;
    }
    if (o->output.isEmpty()) {
        *error = QStringLiteral("no output file");
        return false;
    }
    if (!o->explicitTranslations) {
        for (const StringTable &t : o->tables) {
            quint32 pair;
            parsePair(t.key, &pair);
            o->translations.append(pair);
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options o;
    QString error;
    if (!parseArguments(app.arguments(), &o, &error)) {
        std::fprintf(stderr, "tavex_versionblock: %s\n", qPrintable(error));
        return 2;
    }
    const QByteArray block = buildBlock(o);
    if (block.size() > 0xffff) {
        std::fprintf(stderr, "tavex_versionblock: block larger than 64 KB\n");
        return 1;
    }
    QFile out(o.output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "tavex_versionblock: cannot write %s\n", qPrintable(o.output));
        return 1;
    }
    const bool ok = o.peBits ? writePe(o, block, &out) : out.write(block) == block.size();
    if (!ok || !out.flush()) {
        std::fprintf(stderr, "tavex_versionblock: write to %s failed\n", qPrintable(o.output));
        out.remove();
        return 1;
    }
    return 0;
}
