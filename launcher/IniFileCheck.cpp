#include "IniFileCheck.h"
#include "IniFileCheck_p.h"

#include <QDataStream>
#include <QFile>
#include <QMetaType>

namespace {

// ---- The file's value texts, read as the toolkit's INI reader reads them --------------------

enum CharTrait { Space = 1, Special = 2 };

int traits(char c)
{
    switch (c) {
    case '\t':
    case ' ':
        return Space;
    case '\n':
    case '\r':
        return Space | Special;
    case '"':
    case ';':
    case '=':
    case '\\':
        return Special;
    default:
        return 0;
    }
}

struct Line
{
    int start = 0;
    int length = 0;
    int equalsPos = -1;   // the first "=" outside quotes
};

// One logical line from *dataPos on: leading blanks skipped, a ";" comment ending it (and a
// comment line passed over), a quoted text or a backslash carrying it across line ends.
bool readLine(const QByteArray &data, int *dataPos, Line *line)
{
    const int n = data.size();
    bool inQuotes = false;
    line->equalsPos = -1;
    int start = *dataPos;
    while (start < n && (traits(data.at(start)) & Space))
        ++start;
    int i = start;
    bool ended = false;
    while (i < n && !ended) {
        const char ch = data.at(i++);
        if (!(traits(ch) & Special))
            continue;
        if (ch == '=') {
            if (!inQuotes && line->equalsPos == -1)
                line->equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            if (i == start + 1) {
                ++start;
            } else if (!inQuotes) {
                --i;
                ended = true;
            }
        } else if (ch == '\\') {
            if (i < n) {
                const char escaped = data.at(i++);
                if (i < n) {
                    const char next = data.at(i);
                    if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else if (i == start + 1) {   // ';' opening the line: a comment line
            while (i < n && data.at(i) != '\n' && data.at(i) != '\r')
                ++i;
            while (i < n && (traits(data.at(i)) & Space))
                ++i;
            start = i;
        } else if (!inQuotes) {   // ';' later on: the rest of the line is a comment
            --i;
            ended = true;
        }
    }
    *dataPos = i;
    line->start = start;
    line->length = i - start;
    return line->length > 0;
}

// The value of a digit in base 16 or 8; -1 when it is none.
int digitValue(char c, int base)
{
    if (c >= '0' && c <= (base == 8 ? '7' : '9'))
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char namedEscape(char c)
{
    static const char codes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},
                                    {'r', '\r'}, {'t', '\t'}, {'v', '\v'}, {'"', '"'},
                                    {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    for (const auto &code : codes) {
        if (c == code[0])
            return code[1];
    }
    return 0;
}

// Unescapes the value in str[from, to): blanks around it dropped (kept inside quotes and when
// escaped), backslash escapes (named, \x hex, octal, a line end continuing the value), quotes
// grouping, and commas outside quotes splitting it into a list. Appends its text or texts.
void unescapeValue(const QByteArray &str, int from, int to, bool utf8, QStringList *texts)
{
    QString result;
    QStringList list;
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    int chopLimit = 0;
    const auto skipBlanks = [&] {
        while (i < to && (str.at(i) == ' ' || str.at(i) == '\t'))
            ++i;
        chopLimit = result.size();
    };
    const auto chopTrailingBlanks = [&] {
        for (int n = result.size() - 1; n >= chopLimit && (result.at(n) == QLatin1Char(' ')
                                                           || result.at(n) == QLatin1Char('\t'));
             --n)
            result.truncate(n);
    };

    skipBlanks();
    bool cutShort = false;   // an escape ran into the end: no blanks are chopped then
    while (i < to && !cutShort) {
        const char c = str.at(i);
        if (c == '\\') {
            if (++i >= to) {
                cutShort = true;
                break;
            }
            const char e = str.at(i++);
            if (const char named = namedEscape(e)) {
                result += QLatin1Char(named);
            } else if ((e == 'x' && i < to && digitValue(str.at(i), 16) >= 0) || digitValue(e, 8) >= 0) {
                // Any number of digits; the character takes the low 16 bits.
                const int base = e == 'x' ? 16 : 8;
                uint value = e == 'x' ? 0 : uint(e - '0');
                for (int d; i < to && (d = digitValue(str.at(i), base)) >= 0; ++i)
                    value = value * uint(base) + uint(d);
                result += QChar(ushort(value));
                cutShort = i >= to;
            } else if (e == 'x') {
                cutShort = i >= to;
            } else if (e == '\n' || e == '\r') {
                if (i < to && (str.at(i) == '\n' || str.at(i) == '\r') && str.at(i) != e)
                    ++i;
            }
            chopLimit = result.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes)
                skipBlanks();
        } else if (c == ',' && !inQuotes) {
            if (!quoted)
                chopTrailingBlanks();
            isList = true;
            list.append(result);
            result.clear();
            quoted = false;
            ++i;
            skipBlanks();
        } else {
            int j = i + 1;
            while (j < to && str.at(j) != '\\' && str.at(j) != '"' && str.at(j) != ',')
                ++j;
            result += utf8 ? QString::fromUtf8(str.constData() + i, j - i)
                           : QString::fromLatin1(str.constData() + i, j - i);
            i = j;
        }
    }
    if (!cutShort && !quoted)
        chopTrailingBlanks();
    if (isList)
        *texts += list << result;
    else
        *texts << result;
}

// ---- Binary values: the data stream form of a QVariant, walked without building it ----------

constexpr int kMaxDepth = 32;

// Reads one QVariant in the data stream form the toolkit's INI reader decodes (version Qt_4_0
// for "@Variant(", Qt_5_6 for "@DateTime("), checking every length and count against the bytes
// that are left. Only kinds whose layout is known here pass; anything else fails.
class VariantWalker
{
public:
    VariantWalker(const QByteArray &data, int version) : m_data(data), m_version(version) {}

    bool walk()
    {
        if (m_version >= QDataStream::Qt_5_0)
            return dateTimeVariant();
        return variant(0);
    }

private:
    qint64 left() const { return m_data.size() - m_pos; }

    bool skip(quint64 bytes)
    {
        if (bytes > quint64(left()))
            return false;
        m_pos += int(bytes);
        return true;
    }

    bool u32(quint32 *value)
    {
        if (left() < 4)
            return false;
        const uchar *p = reinterpret_cast<const uchar *>(m_data.constData()) + m_pos;
        *value = quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
        m_pos += 4;
        return true;
    }

    bool u8(quint8 *value)
    {
        if (left() < 1)
            return false;
        *value = quint8(m_data.at(m_pos++));
        return true;
    }

    // A QString: its length in bytes (UTF-16), 0xffffffff for the null one, and the text.
    bool string(QString *text = nullptr)
    {
        quint32 bytes = 0;
        if (!u32(&bytes))
            return false;
        if (bytes == 0xffffffffu)
            return true;
        if ((bytes & 1) || bytes > quint64(left()))
            return false;
        if (text) {
            const uchar *p = reinterpret_cast<const uchar *>(m_data.constData()) + m_pos;
            for (quint32 k = 0; k < bytes; k += 2)
                text->append(QChar(ushort(p[k] << 8 | p[k + 1])));
        }
        return skip(bytes);
    }

    // A QByteArray (also a QUrl): the same, with any number of bytes.
    bool byteArray()
    {
        quint32 bytes = 0;
        return u32(&bytes) && (bytes == 0xffffffffu || skip(bytes));
    }

    // A count, then that many elements that each take at least elementBytes: the toolkit
    // reserves room for all of them before it reads the first.
    template <typename ReadElement>
    bool elements(quint32 elementBytes, ReadElement readElement)
    {
        quint32 n = 0;
        if (!u32(&n) || quint64(n) * elementBytes > quint64(left()))
            return false;
        for (quint32 k = 0; k < n; ++k) {
            if (!readElement())
                return false;
        }
        return true;
    }

    bool variant(int depth)
    {
        quint32 type = 0;
        if (depth > kMaxDepth || !u32(&type))
            return false;
        // Ids written by Qt 4, as the toolkit maps them.
        if (type == 127)
            type = QMetaType::User;
        else if (type >= 128 && type != QMetaType::User)
            type -= 97;
        else if (type == 75)
            type = QMetaType::QSizePolicy;
        else if (type > 75 && type <= 86)
            type -= 1;
        if (type == QMetaType::User) {
            // A kind named by its type name: only the toolkit's own kinds are known here.
            const int nameAt = m_pos + 4;
            quint32 nameBytes = 0;
            if (!u32(&nameBytes) || nameBytes == 0xffffffffu || !skip(nameBytes))
                return false;
            const QByteArray name = m_data.mid(nameAt, int(nameBytes));
            type = quint32(QMetaType::type(name.constData()));
            if (type == QMetaType::UnknownType || type >= QMetaType::User)
                return false;
        }
        if (type == QMetaType::UnknownType)
            return string();   // an invalid variant is followed by an empty text
        return value(type, depth);
    }

    bool value(quint32 type, int depth)
    {
        quint32 bits = 0;
        switch (type) {
        case QMetaType::Bool:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            return skip(1);
        case QMetaType::QChar:
        case QMetaType::Short:
        case QMetaType::UShort:
            return skip(2);
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Float:   // four bytes before Qt 4.6
        case QMetaType::QDate:   // the Julian day in 32 bits before Qt 5
        case QMetaType::QTime:
            return skip(4);
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::Double:
        case QMetaType::QSize:
        case QMetaType::QPoint:
            return skip(8);
        case QMetaType::QDateTime:   // date, time and time spec
            return skip(9);
        case QMetaType::QColor:
            return skip(11);
        case QMetaType::QRect:
        case QMetaType::QSizeF:
        case QMetaType::QLine:
        case QMetaType::QPointF:
        case QMetaType::QUuid:
            return skip(16);
        case QMetaType::QRectF:
        case QMetaType::QLineF:
            return skip(32);
        case QMetaType::Nullptr:
            return true;
        case QMetaType::QString:
        case QMetaType::QLocale:
            return string();
        case QMetaType::QByteArray:
        case QMetaType::QUrl:
            return byteArray();
        case QMetaType::QBitArray:
            return u32(&bits) && skip((quint64(bits) + 7) / 8);
        case QMetaType::QRegExp:   // pattern, case sensitivity, syntax, minimal
            return string() && skip(3);
        case QMetaType::QRegularExpression:   // pattern, options
            return string() && skip(4);
        case QMetaType::QFont:   // family, point and pixel size, five small fields
            return string() && skip(17);
        case QMetaType::QStringList:
            return elements(4, [this] { return string(); });
        case QMetaType::QByteArrayList:
            return elements(4, [this] { return byteArray(); });
        case QMetaType::QVariantList:
            return elements(4, [this, depth] { return variant(depth + 1); });
        case QMetaType::QVariantMap:
        case QMetaType::QVariantHash:
            return elements(8, [this, depth] { return string() && variant(depth + 1); });
        case QMetaType::QVariant:
            return variant(depth + 1);
        default:
            return false;
        }
    }

    // "@DateTime(" holds one QDateTime, written with its null flag, a 64-bit day and its time
    // spec: local time, UTC, an offset, or a time zone.
    bool dateTimeVariant()
    {
        quint32 type = 0;
        quint8 spec = 0;
        if (!u32(&type) || type != QMetaType::QDateTime || !skip(1 + 8 + 4) || !u8(&spec))
            return false;
        switch (spec) {
        case Qt::LocalTime:
        case Qt::UTC:
            return true;
        case Qt::OffsetFromUTC:
            return skip(4);
        case Qt::TimeZone:
            return timeZone();
        default:
            return false;
        }
    }

    // A zone's id, or "OffsetFromUtc" followed by its id, offset, name, abbreviation, country
    // and comment. The toolkit opens the zone database file that an id names, so only plain
    // names pass ("Europe/Berlin", "Etc/GMT+1"), never a path that leaves the database.
    bool timeZone()
    {
        QString id;
        if (!string(&id))
            return false;
        if (id == QLatin1String("OffsetFromUtc"))
            return string() && skip(4) && string() && string() && skip(4) && string();
        if (id.isEmpty() || id.size() > 64 || id.startsWith(QLatin1Char('/')))
            return false;
        for (const QChar c : qAsConst(id)) {
            if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('/')
                && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('+'))
                return false;
        }
        return !id.contains(QLatin1String("//")) && !id.endsWith(QLatin1Char('/'));
    }

    const QByteArray m_data;
    const int m_version;
    int m_pos = 0;
};

} // namespace

namespace detail {

QStringList iniValueTexts(const QByteArray &data)
{
    QStringList texts;
    int dataPos = 0;
    // A byte order mark makes the reader take the file as UTF-8.
    const bool utf8 = data.startsWith("\xef\xbb\xbf");
    if (utf8)
        dataPos = 3;
    Line line;
    while (readLine(data, &dataPos, &line)) {
        if (data.at(line.start) == '[' || line.equalsPos < 0)
            continue;   // a group name, or a line that holds no value
        unescapeValue(data, line.equalsPos + 1, line.start + line.length, utf8, &texts);
    }
    return texts;
}

bool isSafeValueText(const QString &text)
{
    if (!text.endsWith(QLatin1Char(')')))
        return true;
    if (text.startsWith(QLatin1String("@Variant(")))
        return VariantWalker(text.midRef(9).toLatin1(), QDataStream::Qt_4_0).walk();
    if (text.startsWith(QLatin1String("@DateTime(")))
        return VariantWalker(text.midRef(10).toLatin1(), QDataStream::Qt_5_6).walk();
    return true;
}

} // namespace detail

bool isIniFileUsable(const QString &iniPath)
{
    QFile file(iniPath);
    if (!file.open(QIODevice::ReadOnly))
        return true;
    const QStringList texts = detail::iniValueTexts(file.readAll());
    for (const QString &text : texts) {
        if (!detail::isSafeValueText(text))
            return false;
    }
    return true;
}
