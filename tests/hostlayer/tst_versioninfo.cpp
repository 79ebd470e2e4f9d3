/*
 * Tests the version-block reading layer: how dotted version strings are ordered, how FileVersion
 * and ProductName are read from PE files made by the project's generator and from this test's own
 * executable, how the raw size, block and query calls of the platform layer behave, and what
 * happens with missing, truncated and byte-mutated files. Most cases write a file into the shared
 * temporary directory with generate() or writeBytes(), then read it through readFile(). readFile()
 * folds getFileVersion() and getExeProductName() into two comparable strings, with kMissing
 * marking absence. An expected debug message is declared with QTest::ignoreMessage before the read
 * that emits it. Two tests instead install countMessages to count or silence messages, and restore
 * the previous handler before failing or finishing.
 */
#include "TestFiles.h"
#include "TestWaits.h"
#include "VersionInfo.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// This executable carries its own version block (see CMakeLists.txt): FileVersion "3.1.4.1",
// fixed product version 2.7.1.8, ProductName "Tavex Lumora tests".

namespace {

// Sentinel for a value that was not found; it matches the text the Python reader prints for an
// absent key, so the two readers' lists compare directly.
const QString kMissing = QStringLiteral("<none>");   // expected: no version / null name

// Resolves a helper executable built in the same folder as this test binary.
QString binPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// Writes a version block (or a PE file holding one) with the project's generator.
bool generate(const QString &path, const QStringList &args)
{
    // Parent folders are created first, since rows such as the non-ASCII one place the file in a
    // subfolder that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QProcess gen;
    // The output path goes first, followed by the generator options.
    gen.start(binPath(QStringLiteral("tavex_versionblock")), QStringList{path} + args);
    // A timeout, a crash or a nonzero exit all count as failure; the generator's stderr is logged
    // so the failing row shows why.
    if (!gen.waitForFinished(kGenerousWaitMs) || gen.exitStatus() != QProcess::NormalExit || gen.exitCode() != 0) {
        qWarning() << "generator failed:" << gen.readAllStandardError();
        return false;
    }
    return true;
}

// Where the block sits inside a generated PE file: [start, end).
QPair<int, int> blockRange(const QByteArray &file)
{
    const QString key = QStringLiteral("VS_VERSION_INFO");
    // The marker is the name's UTF-16 code units as held in memory, which match the file's
    // little-endian text on a little-endian host.
    const QByteArray marker(reinterpret_cast<const char *>(key.utf16()), key.size() * 2);
    // The key follows three 16-bit header fields (length, value length, type), so the block starts
    // 6 bytes before it and its first field is its total length; a key found at offset 0x2A6, for
    // example, gives the range starting at 0x2A0.
    const int start = file.indexOf(marker) - 6;
    return {start, start + qFromLittleEndian<quint16>(file.constData() + start)};
}

// Value lengths stored in bytes instead of characters, as some resource writers store them; the
// entries' total lengths are right. Each value is judged by itself: 1.2.3.4 and Tavex Lumora.
const QVector<QPair<const char *, QStringList>> kByteLengthRows{
    {"FileVersion length in bytes",
     {"--string-bytes", "FileVersion=1.2.3.4", "--string", "ProductName=Tavex Lumora"}},
    {"ProductName length in bytes",
     {"--string", "FileVersion=1.2.3.4", "--string-bytes", "ProductName=Tavex Lumora"}},
    {"damaged sibling before both",
     {"--string-bytes", "CompanyName=Tavex", "--string", "FileVersion=1.2.3.4", "--string",
      "ProductName=Tavex Lumora"}},
};

// FileVersion and ProductName as an independent PE reader (Debian's python3-pefile) reads them;
// empty when it is not installed.
QStringList independentRead(const QString &path)
{
    static const char script[] =
        "import sys, pefile\n"
        "vals = {}\n"
        "for fi in getattr(pefile.PE(sys.argv[1]), 'FileInfo', []):\n"
        "    for entry in fi:\n"
        "        for st in getattr(entry, 'StringTable', []):\n"
        "            for k, v in st.entries.items():\n"
        "                vals.setdefault(k.decode(), v.decode())\n"
        "print(vals.get('FileVersion', '<none>'))\n"
        "print(vals.get('ProductName', '<none>'))\n";
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(script), path});
    // A missing interpreter, a failed pefile import (nonzero exit) or a timeout gives an empty
    // list, which the caller treats as a reason to skip.
    if (!python.waitForFinished(kGenerousWaitMs) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return {};
    // SkipEmptyParts drops blank lines, so a normal run yields two entries.
    return QString::fromUtf8(python.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Options for a valid file with both fixed versions and both strings; callers put the --pe32 or
// --pe32plus kind in front.
const QStringList kBasicPe{"--file-version", "5.0.0.1", "--product-version", "5.0.0.1",
                           "--string", "FileVersion=5.0.0.1", "--string", "ProductName=Tavex Lumora"};

// The two results for a file, the way the callers see them.
struct Read
{
    // Holds the read text, kMissing when absent, or "<changed on failure>" when a failed read
    // still altered its output argument.
    QString version;
    QString productName;
};

Read readFile(const QString &path)
{
    Read r;
    // Seeding with kMissing lets a failed call be checked: if getFileVersion returns false and
    // leaves the argument alone, the result is kMissing, while any change on failure becomes a
    // distinct string that makes the comparison fail.
    QString v = kMissing;
    if (getFileVersion(path, v))
        r.version = v;
    else
        r.version = v == kMissing ? kMissing : QStringLiteral("<changed on failure>");
    const QString name = getExeProductName(path);
    // Only a null QString means no name; an empty non-null name stays "", which is why the "empty
    // texts" rows expect "" and not kMissing.
    r.productName = name.isNull() ? kMissing : name;
    return r;
}

// Counts the values that a query returns partly outside the block it was given.
int valuesOutsideBlock(const QString &path)
{
    // The whole block is read into a buffer of exactly the reported size and four sub-block paths
    // are queried against it; a file without a block counts as zero.
    const quint32 size = platform::fileVersionInfoSize(path);
    QByteArray block(int(size), '\0');
    if (size == 0 || !platform::fileVersionInfo(path, 0, size, block.data()))
        return 0;
    int outside = 0;
    for (const char *subBlock : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                                 "\\StringFileInfo\\040904b0\\ProductName"}) {
        const void *value = nullptr;
        quint32 length = 0;
        if (!platform::verQueryValue(block.constData(), QLatin1String(subBlock), &value, &length))
            continue;
        // Offset of the returned pointer from the block start; a value counts once if it begins
        // before the block or if its offset plus the returned length passes the block's size.
        const qint64 at = static_cast<const char *>(value) - block.constData();
        outside += at < 0 || at + length > block.size();
    }
    return outside;
}

} // namespace

// Qt runs each _data function just before its test, and several of them write their source files
// into m_dir.
class TestVersionInfo : public QObject
{
    Q_OBJECT

private slots:
    void versionOrder_data();
    void versionOrder();
    void versionOrderLists_data();
    void versionOrderLists();

    void generatedPe_data();
    void generatedPe();
    void independentReaderAgrees_data();
    void independentReaderAgrees();
    void ownExecutables();
    void applicationVersionFromOwnBlock();

    void noVersion_data();
    void noVersion();
    void emptyPathGivesNullWithoutMessage();
    void fixedInfoAndSubBlockPaths();

    void damagedPe_data();
    void damagedPe();
    void everyByteOfPeMutated();
    void damagedElf_data();
    void damagedElf();

private:
    // Temporary directory shared by all slots for the life of the test object; tests reuse fixed
    // file names in it and overwrite them.
    QTemporaryDir m_dir;
};

void TestVersionInfo::versionOrder_data()
{
    // The rows pin down the rules: strings with different part counts are never older in either
    // direction ("1.0" against "1.0.1"), parts compare as numbers (1 < 10), and a part that is
    // empty, not a number or beyond 32 bits counts as 0.
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("than");
    QTest::addColumn<bool>("older");

    QTest::newRow("two parts against three") << "1.0" << "1.0.1" << false;
    QTest::newRow("three parts against two") << "1.0.1" << "1.0" << false;
    QTest::newRow("values, not text order") << "5.0.0.1" << "5.0.0.10" << true;
    QTest::newRow("10 greater than 9") << "5.0.0.10" << "5.0.0.9" << false;
    QTest::newRow("second part decides") << "5.1.0.0" << "5.0.9.9" << false;
    QTest::newRow("equal") << "5.0.0.1" << "5.0.0.1" << false;
    QTest::newRow("leading zero") << "1.02" << "1.2" << false;
    // An empty string is one empty part, so against four parts the counts differ and the result is
    // false, while against "5" it compares 0 with 5 and is older.
    QTest::newRow("empty against four parts") << "" << "5.0.0.1" << false;
    QTest::newRow("empty part is 0") << "" << "5" << true;
    QTest::newRow("5 against empty") << "5" << "" << false;
    QTest::newRow("letter is 0") << "5.0.x.1" << "5.0.0.2" << true;
    // Without dots the whole text is a single part, so the counts (1 and 4) differ.
    QTest::newRow("commas: one part") << "1, 0, 0, 1" << "1.0.0.2" << false;
    // Three parts each: 5 equals 5, the empty part 0 equals 0, then 1 < 2.
    QTest::newRow("empty inner part") << "5..1" << "5.0.2" << true;
    // 4294967296 does not fit in 32 bits, so it counts as 0, and 0 < 1.
    QTest::newRow("beyond 32 bits is 0") << "1.4294967296" << "1.1" << true;
}

void TestVersionInfo::versionOrder()
{
    QFETCH(QString, version);
    QFETCH(QString, than);
    QFETCH(bool, older);
    QCOMPARE(isVersionOlder(version, than), older);
}

void TestVersionInfo::versionOrderLists_data()
{
    QTest::addColumn<QStringList>("version");
    QTest::addColumn<QStringList>("than");
    QTest::addColumn<bool>("older");

    // Unlike the string form, an empty list is older than a non-empty one; two empty lists are not
    // older.
    QTest::newRow("empty list against parts") << QStringList() << QStringList{"1"} << true;
    QTest::newRow("two empty lists") << QStringList() << QStringList() << false;
    QTest::newRow("parts against empty list") << QStringList{"1"} << QStringList() << false;
    QTest::newRow("same count, older") << QStringList{"5", "0"} << QStringList{"5", "1"} << true;
}

void TestVersionInfo::versionOrderLists()
{
    QFETCH(QStringList, version);
    QFETCH(QStringList, than);
    QFETCH(bool, older);
    QCOMPARE(isVersionOlder(version, than), older);
}

void TestVersionInfo::generatedPe_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("debugLine");

    // Debug line expected whenever the Translation value is absent or empty.
    const QString line3 = QStringLiteral("VerQueryValueW for Translation failed");
    for (const char *kind : {"--pe32", "--pe32plus"}) {
        // Row names carry the kind without its dashes, e.g. "pe32plus: plain", so each case runs
        // once per PE format.
        auto row = [kind](const char *name) -> QTestData & { return QTest::newRow(qPrintable(QString(kind).mid(2) + ": " + name)); };
        const QStringList base{kind, "--file-version", "5.0.0.1", "--product-version", "5.0.0.1"};

        row("plain") << "plain.exe"
                     << base + QStringList{"--string", "FileVersion=5.0.0.1", "--string", "ProductName=Tavex Lumora"}
                     << "5.0.0.1" << "Tavex Lumora" << "";
        row("blanks kept") << "blanks.exe"
                           << base + QStringList{"--string", "FileVersion= 5.0.0.2 ", "--string", "ProductName= Tavex  Lumora "}
                           << " 5.0.0.2 " << " Tavex  Lumora " << "";
        // Chinese folder names and an accented letter check that the path reaches the platform
        // calls intact; generate() creates the folder.
        row("path outside ASCII") << QStringLiteral("版本 测试/Tavex Lumora é.exe")
                                  << base + QStringList{"--string", "FileVersion=6.1", "--string", "ProductName=Tavex Lumora"}
                                  << "6.1" << "Tavex Lumora" << "";
        // The table key uses upper-case hex digits and a language other than the usual 040904b0.
        row("other language, hex digits") << "zh.exe"
                                          << base + QStringList{"--table", "0C0A04E4", "--string", "FileVersion=7.0",
                                                                "--string", "ProductName=Tavex"}
                                          << "7.0" << "Tavex" << "";
        row("empty texts") << "empty-texts.exe"
                           << base + QStringList{"--string", "FileVersion=", "--string", "ProductName="}
                           << "" << "" << "";
        // Only the first translation pair counts, even when a later one has the text.
        row("first pair without FileVersion") << "first-pair.exe"
                                              << base + QStringList{"--table", "040704b0", "--string", "ProductName=Erste",
                                                                    "--table", "040904b0", "--string", "FileVersion=5.0.0.9",
                                                                    "--string", "ProductName=Second"}
                                              << kMissing << "Erste" << "";
        // The expected query path shows that the lookup uses 040904b0, the first pair, and does
        // not fall back to the 040704b0 table that holds ProductName.
        row("first pair without ProductName") << "first-pair-name.exe"
                                              << base + QStringList{"--table", "040904b0", "--string", "FileVersion=1.1",
                                                                    "--table", "040704b0", "--string", "ProductName=Zweite"}
                                              << "1.1" << kMissing
                                              << QStringLiteral("VerQueryValueW for ProductName failed, queryPath: "
                                                                "\"\\\\StringFileInfo\\\\040904b0\\\\ProductName\"");
        // The only translation pair names 041104b0, for which no table exists, so both lookups
        // fail although the strings are present; only the ProductName failure is expected as a
        // debug line.
        row("pair naming no table") << "no-table.exe"
                                    << base + QStringList{"--string", "FileVersion=1.1", "--string", "ProductName=X",
                                                          "--translation", "041104b0"}
                                    << kMissing << kMissing
                                    << QStringLiteral("VerQueryValueW for ProductName failed, queryPath: "
                                                      "\"\\\\StringFileInfo\\\\041104b0\\\\ProductName\"");
        row("empty translation table") << "empty-translation.exe"
                                       << base + QStringList{"--string", "FileVersion=5.0.0.1", "--string", "ProductName=X",
                                                             "--empty-translation"}
                                       << kMissing << kMissing << line3;
        row("no string table") << "no-strings.exe" << base << kMissing << kMissing << line3;
        for (int i = 0; i < kByteLengthRows.size(); ++i)
            row(kByteLengthRows[i].first) << QStringLiteral("byte-lengths-%1.exe").arg(i)
                                          << base + kByteLengthRows[i].second << "1.2.3.4" << "Tavex Lumora" << "";
    }
}

void TestVersionInfo::generatedPe()
{
    QFETCH(QString, relativePath);
    QFETCH(QStringList, args);
    QFETCH(QString, version);
    QFETCH(QString, productName);
    QFETCH(QString, debugLine);

    const QString path = m_dir.filePath(relativePath);
    QVERIFY(generate(path, args));
    // When a row names a debug line, that message must appear during the read or the test fails.
    if (!debugLine.isEmpty())
        QTest::ignoreMessage(QtDebugMsg, qPrintable(debugLine));
    const Read r = readFile(path);
    QCOMPARE(r.version, version);
    QCOMPARE(r.productName, productName);
}

void TestVersionInfo::independentReaderAgrees_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << QStringList{"--string", "FileVersion=1.2.3.4", "--string", "ProductName=Tavex Lumora"};
    for (const auto &damaged : kByteLengthRows)
        QTest::newRow(damaged.first) << damaged.second;
}

void TestVersionInfo::independentReaderAgrees()
{
    QFETCH(QStringList, args);
    const QString path = m_dir.filePath(QStringLiteral("independent.exe"));
    // All rows share one file name, so each row's generation overwrites the previous file.
    QVERIFY(generate(path, QStringList{"--pe32", "--file-version", "1.2.3.4", "--product-version", "1.2.3.4"} + args));
    const QStringList independent = independentRead(path);
    if (independent.isEmpty())
        QSKIP("the independent reader needs /usr/bin/python3 with pefile (Debian: python3-pefile)");
    // The independent reader is first checked against the known values, so a later mismatch points
    // at the project's reader and not at the generator.
    QCOMPARE(independent, (QStringList{"1.2.3.4", "Tavex Lumora"}));
    const Read r = readFile(path);
    QCOMPARE((QStringList{r.version, r.productName}), independent);
}

void TestVersionInfo::ownExecutables()
{
    // The test executable's own block, set up by the build, supplies the string FileVersion and
    // ProductName compared here.
    const Read self = readFile(QCoreApplication::applicationFilePath());
    QCOMPARE(self.version, QStringLiteral("3.1.4.1"));
    QCOMPARE(self.productName, QStringLiteral("Tavex Lumora tests"));

    const Read certUtil = readFile(binPath(QStringLiteral("CertUtil")));
    QCOMPARE(certUtil.productName, QStringLiteral("Tavex CertUtil"));
    // CertUtil's version only has to exist; its number is left free.
    QVERIFY(!certUtil.version.isEmpty() && certUtil.version != kMissing);
}

void TestVersionInfo::applicationVersionFromOwnBlock()
{
    QCoreApplication::setApplicationVersion(QString());
    platform::initApplicationVersion();
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("2.7.1.8"));
}

void TestVersionInfo::noVersion_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<quint32>("error");

    // The files are written here, before the rows, because the data function runs ahead of the
    // test and m_dir outlives both.
    QVERIFY(writeBytes(m_dir.filePath("text.exe"), "not an executable at all, long enough to hold a header......"));
    QVERIFY(writeBytes(m_dir.filePath("empty.exe"), QByteArray()));
    QVERIFY(QDir().mkpath(m_dir.filePath("folder.exe")));

    // The second column is the platform error that the size query must leave behind for each kind
    // of path.
    QTest::newRow("missing file") << m_dir.filePath("missing.exe") << 2u;
    QTest::newRow("missing folder") << m_dir.filePath("nowhere/Tavex Lumora.exe") << 2u;
    QTest::newRow("text file") << m_dir.filePath("text.exe") << 1812u;
    QTest::newRow("empty file") << m_dir.filePath("empty.exe") << 1812u;
    QTest::newRow("folder") << m_dir.filePath("folder.exe") << 5u;
    // The generator binary serves as an ELF file that carries no version block.
    QTest::newRow("ELF without block") << binPath(QStringLiteral("tavex_versionblock")) << 1813u;
}

void TestVersionInfo::noVersion()
{
    QFETCH(QString, path);
    QFETCH(quint32, error);

    // The size query alone must report zero and set the error, and the full read must then log
    // that same error and give neither version nor name.
    QCOMPARE(platform::fileVersionInfoSize(path), 0u);
    QCOMPARE(platform::lastError(), error);
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("GetFileVersionInfoSizeW failed, error: %1").arg(error)));
    const Read r = readFile(path);
    QCOMPARE(r.version, kMissing);
    QCOMPARE(r.productName, kMissing);
}

namespace {
int g_messages = 0;
// Counts every message and prints none, so installing it also silences output.
void countMessages(QtMsgType, const QMessageLogContext &, const QString &)
{
    ++g_messages;
}
} // namespace

void TestVersionInfo::emptyPathGivesNullWithoutMessage()
{
    g_messages = 0;
    const QtMessageHandler previous = qInstallMessageHandler(countMessages);
    const QString name = getExeProductName(QString());
    // The previous handler is restored before any check, since a failing QVERIFY returns at once
    // and would leave counting in place.
    qInstallMessageHandler(previous);
    QVERIFY(name.isNull());
    QCOMPARE(g_messages, 0);
}

void TestVersionInfo::fixedInfoAndSubBlockPaths()
{
    const QString path = m_dir.filePath("fixed.exe");
    QVERIFY(generate(path, {"--pe32", "--file-version", "1.2.3.4", "--product-version", "65535.6.7.8",
                            "--string", "FileVersion=x", "--translation", "040904b0", "--translation", "080404b0"}));
    // Seeded with a non-zero value to show that the call writes 0 into it.
    quint32 handle = 99;
    const quint32 size = platform::fileVersionInfoSize(path, &handle);
    QVERIFY(size > 0);
    QCOMPARE(handle, 0u);
    QByteArray block(int(size), '\0');
    // A buffer one byte short must fail with error 122 rather than fill part of the block; the
    // exact size then succeeds.
    QVERIFY(!platform::fileVersionInfo(path, 0, size - 1, block.data()));
    QCOMPARE(platform::lastError(), 122u);
    QVERIFY(platform::fileVersionInfo(path, 0, size, block.data()));

    const void *value = nullptr;
    quint32 length = 0;
    QVERIFY(platform::verQueryValue(block.constData(), "\\", &value, &length));
    // The fixed info is 52 bytes; its first dword is compared with a constant, and the file and
    // product version dwords sit at offsets 8 and 16.
    QCOMPARE(length, 52u);
    const char *fixed = static_cast<const char *>(value);
    QCOMPARE(qFromLittleEndian<quint32>(fixed), 0xFEEF04BDu);
    QCOMPARE(qFromLittleEndian<quint32>(fixed + 8), 0x00010002u);
    // Product version 65535.6.7.8 gives 0xFFFF and 0x0006, so the top part keeps all 16 bits.
    QCOMPARE(qFromLittleEndian<quint32>(fixed + 16), 0xFFFF0006u);

    QVERIFY(platform::verQueryValue(block.constData(), "\\VarFileInfo\\Translation", &value, &length));
    // Two --translation options give two 4-byte pairs, 8 bytes; the second pair, at offset 4,
    // holds language 0x0804 then code page 0x04b0, from 080404b0.
    QCOMPARE(length, 8u);
    const char *pairs = static_cast<const char *>(value);
    QCOMPARE(qFromLittleEndian<quint16>(pairs + 4), quint16(0x0804));
    QCOMPARE(qFromLittleEndian<quint16>(pairs + 6), quint16(0x04b0));

    // Names compare without regard to case; unknown names and paths fail.
    QVERIFY(platform::verQueryValue(block.constData(), "\\stringfileinfo\\040904B0\\fileversion", &value, &length));
    // The lower-case path still finds FileVersion=x; the one-character text reports a length of 2.
    QCOMPARE(length, 2u);
    QVERIFY(!platform::verQueryValue(block.constData(), "\\StringFileInfo\\040904b0\\Missing", &value, &length));
    // A path that goes below a leaf value fails as well.
    QVERIFY(!platform::verQueryValue(block.constData(), "\\VarFileInfo\\Translation\\Deeper", &value, &length));
}

void TestVersionInfo::damagedPe_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // One valid PE32 file is generated, and every row is a truncated or patched copy of it, so the
    // offsets below follow the PE32 header layout.
    const QString path = m_dir.filePath("damage-source.exe");
    QVERIFY(generate(path, QStringList{"--pe32"} + kBasicPe));
    const QByteArray good = fileBytes(path);
    const auto [blockStart, blockEnd] = blockRange(good);
    QVERIFY(blockStart > 0 && blockEnd <= good.size());

    // Overwrites bytes at the given offset and keeps the file length, since mid() skips exactly
    // with.size() original bytes.
    auto patched = [&good](int at, QByteArray with) { return good.left(at) + with + good.mid(at + with.size()); };
    // The PE header offset is read from the DOS header field at 0x3c; the optional header follows
    // the 4-byte signature and the 20-byte file header.
    const int pe = qFromLittleEndian<quint32>(good.constData() + 0x3c);
    const int optional = pe + 24;
    const int rsrc = 0x200;   // the generator's resource section starts right after the headers

    QTest::newRow("cut in DOS header") << good.left(0x20);
    QTest::newRow("cut before PE header") << good.left(pe + 2);
    // 224 is the PE32 optional header size, so this cut lands 10 bytes into the section table.
    QTest::newRow("cut in section table") << good.left(optional + 224 + 10);
    QTest::newRow("cut in resource tree") << good.left(rsrc + 20);
    QTest::newRow("cut at block start") << good.left(blockStart);
    QTest::newRow("cut in block") << good.left((blockStart + blockEnd) / 2);
    QTest::newRow("cut one byte short") << good.left(blockEnd - 1);
    QTest::newRow("no MZ") << patched(0, "ZM");
    QTest::newRow("e_lfanew past end") << patched(0x3c, QByteArray("\xff\xff\xff\x7f", 4));
    QTest::newRow("no PE signature") << patched(pe, "NE");
    QTest::newRow("unknown optional magic") << patched(optional, QByteArray("\x0b\x03", 2));
    // optional + 92 is the data-directory count in a PE32 optional header; optional + 96 is the
    // first directory, so + 16 reaches the resource directory's address.
    QTest::newRow("no data directories") << patched(optional + 92, QByteArray(4, '\0'));
    QTest::newRow("no resource directory") << patched(optional + 96 + 16, QByteArray(4, '\0'));
    QTest::newRow("resource RVA outside sections") << patched(optional + 96 + 16, QByteArray("\x00\x00\x00\x70", 4));
    QTest::newRow("huge section count") << patched(pe + 6, QByteArray("\xff\xff", 2));
    QTest::newRow("no RT_VERSION") << patched(rsrc + 16, QByteArray("\x0e\x00", 2));
    QTest::newRow("type entry not a directory") << patched(rsrc + 23, QByteArray(1, '\0'));
    // Little-endian 0x80000000 is the subdirectory flag with offset 0, pointing the entry back at
    // the root directory.
    QTest::newRow("directory loops to itself") << patched(rsrc + 20, QByteArray("\x00\x00\x00\x80", 4));
    QTest::newRow("entry count huge") << patched(rsrc + 14, QByteArray("\xff\xff", 2));
    QTest::newRow("data entry past section") << patched(rsrc + 72, QByteArray("\x00\x00\x00\x10", 4));
    QTest::newRow("data entry size huge") << patched(rsrc + 76, QByteArray("\xff\xff\xff\xff", 4));
    // Block patches write into its header: the total length at the start, the value length at +2
    // and the first key character at +6.
    QTest::newRow("block length past data") << patched(blockStart, QByteArray("\xff\xff", 2));
    QTest::newRow("block length zero") << patched(blockStart, QByteArray(2, '\0'));
    QTest::newRow("root key changed") << patched(blockStart + 6, "W");
    QTest::newRow("fixed info length past block") << patched(blockStart + 2, QByteArray("\xff\x7f", 2));
    // Everything after the block's first 40 bytes is overwritten, so its header and root key stay
    // intact.
    QTest::newRow("block all 0xff") << patched(blockStart + 40, QByteArray(blockEnd - blockStart - 40, '\xff'));
    QTest::newRow("block all zeros") << patched(blockStart + 40, QByteArray(blockEnd - blockStart - 40, '\0'));
}

void TestVersionInfo::damagedPe()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath("damaged.exe");
    QVERIFY(writeBytes(path, bytes));
    QString version;
    // Every row must fail and leave the empty string passed in empty.
    QVERIFY(!getFileVersion(path, version));
    QVERIFY(version.isEmpty());
    // One debug message from either the size query or a value query is expected; which one depends
    // on where the damage is detected.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^(GetFileVersionInfoSizeW failed|VerQueryValueW)")));
    QVERIFY(getExeProductName(path).isNull());
}

// Any byte of a small PE file set to a few values, and every cut: no crash, no read outside the
// file or block (sanitizer build), no value reported past the block's end, and a cut before the
// block's end never yields a version.
void TestVersionInfo::everyByteOfPeMutated()
{
    const QString source = m_dir.filePath("fuzz-source.exe");
    // A second table is added so that mutations also reach a string section holding more than one
    // table.
    QVERIFY(generate(source, QStringList{"--pe32plus"} + kBasicPe
                                 + QStringList{"--table", "040704b0", "--string", "ProductName=Zwei"}));
    const QByteArray good = fileBytes(source);
    const int blockEnd = blockRange(good).second;
    const QString path = m_dir.filePath("fuzz.exe");
    // Messages from thousands of failing reads are counted instead of printed.
    const QtMessageHandler previous = qInstallMessageHandler(countMessages);
    int versions = 0;
    for (int at = 0; at < blockEnd; ++at) {
        // Four values per byte: zero, 0xff, the byte with its top bit flipped, and the byte plus
        // one (0xff wraps to 0); a value equal to the original byte leaves the file valid.
        for (char value : {'\0', '\xff', char(good.at(at) ^ 0x80), char(good.at(at) + 1)}) {
            QByteArray bytes = good;
            bytes[at] = value;
            QVERIFY(writeBytes(path, bytes));
            QString version;
            // A successful read adds 1; the total only has to be non-zero at the end.
            versions += getFileVersion(path, version);
            QCOMPARE(valuesOutsideBlock(path), 0);
        }
        // The cut keeps the first at bytes, so each cut ends before the block's end and must give
        // neither version nor name.
        QVERIFY(writeBytes(path, good.left(at)));
        QString version;
        if (getFileVersion(path, version) || !getExeProductName(path).isNull()) {
            // The handler is restored before QFAIL, which returns from the test.
            qInstallMessageHandler(previous);
            QFAIL(qPrintable(QStringLiteral("a file cut at %1 still gave a version").arg(at)));
        }
    }
    qInstallMessageHandler(previous);
    QVERIFY(versions > 0);   // bytes that do not matter leave the version readable
}

void TestVersionInfo::damagedElf_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = fileBytes(QCoreApplication::applicationFilePath());
    // The test's own executable is the base and must be a 64-bit ELF (class byte 2), since the
    // offsets below follow the ELF64 header.
    QVERIFY(good.startsWith("\x7f" "ELF") && good.at(4) == 2);
    // The section header table offset, read little-endian from 0x28, places the second cut exactly
    // where that table begins.
    const quint64 shoff = qFromLittleEndian<quint64>(good.constData() + 0x28);
    auto patched = [&good](int at, QByteArray with) { return good.left(at) + with + good.mid(at + with.size()); };

    QTest::newRow("cut in ELF header") << good.left(40);
    QTest::newRow("cut before section table") << good.left(int(shoff));
    QTest::newRow("cut one byte short") << good.left(good.size() - 1);
    // Byte 5 set to 2 marks the file big-endian.
    QTest::newRow("big-endian mark") << patched(5, QByteArray(1, '\2'));
    // 0x7f in the top byte moves the section table far beyond the end of the file.
    QTest::newRow("section table past end") << patched(0x28, QByteArray("\x00\x00\x00\x00\x00\x00\x00\x7f", 8));
    // 0x3a holds the section entry size and 0x3e the index of the section-name table.
    QTest::newRow("entry size too small") << patched(0x3a, QByteArray("\x10\x00", 2));
    QTest::newRow("name table index out of range") << patched(0x3e, QByteArray("\xff\xff", 2));
}

void TestVersionInfo::damagedElf()
{
    QFETCH(QByteArray, bytes);
    const QString path = m_dir.filePath("damaged-elf");
    QVERIFY(writeBytes(path, bytes));
    QString version;
    // Only getFileVersion is checked: each damaged file must give no version and leave the string
    // empty.
    QVERIFY(!getFileVersion(path, version));
    QVERIFY(version.isEmpty());
}

// Runs the tests under a QCoreApplication, which applicationDirPath() and applicationFilePath()
// rely on.
QTEST_GUILESS_MAIN(TestVersionInfo)
#include "tst_versioninfo.moc"
