// The build-time check of the runtime archive (tools/payload/check_archive.py): it refuses, naming
// the archive and the entry, what the toolkit's zip reader cannot read whole and what the
// launcher cannot install whole, and the build stops on it. What it passes, the launcher's own
// extraction installs byte for byte.
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestArchiveCheck : public QObject
{
    Q_OBJECT

private slots:
    void check_data();
    void check();
    void buildStopsOnRefusedArchive();
};

namespace {

const QString kBig = QStringLiteral("TAVEX HALVERN/big.bin");
const QString kTop = QStringLiteral("TAVEX HALVERN/");
constexpr qint64 kTwoGiB = qint64(1) << 31;

struct Run
{
    bool ok = false;
    QString output;
};

Run run(const QString &program, const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(240000))
        return result;
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.output = QString::fromUtf8(process.readAll());
    return result;
}

// Writes an archive with the fixture script (its usage lists the kinds).
bool makeArchive(const QString &path, const QStringList &kind)
{
    const Run made = run(QStringLiteral(PYTHON3), QStringList{QStringLiteral(MAKE_CHECK_ARCHIVE),
                                                              kind.value(0), path} + kind.mid(1));
    if (!made.ok)
        qWarning("%s", qPrintable(made.output));
    return made.ok;
}

QString number(qint64 value)
{
    return QString::number(value);
}

// Every folder (ending in "/") and file below root, with each file's bytes.
QMap<QString, QByteArray> treeBelow(const QString &root)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir())
            tree.insert(relative + QLatin1Char('/'), QByteArray());
        else
            tree.insert(relative, fileBytes(path));
    }
    return tree;
}

// Installs the archive with the launcher's extraction into the Windows folder (which holds the
// install folder, as the launcher makes it first) and compares the install folder with the
// tree's; empty when every folder and file landed byte for byte and nothing failed.
QString installDifference(const QString &archive, const QString &tree, const QString &windows)
{
    const QString top = QStringLiteral("/TAVEX HALVERN");
    if (!QDir().mkpath(windows + top))
        return QStringLiteral("cannot make ") + windows + top;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WINDIR"), windows);
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    const Run installed = run(QStringLiteral(WORKER_RUNNER), {QStringLiteral("install"), archive},
                              environment);
    const QStringList failures = installed.output.split(QLatin1Char('\n'))
                                     .filter(QRegularExpression(QStringLiteral("failed|refuse")));
    if (!installed.ok || !failures.isEmpty())
        return installed.output;
    QMap<QString, QByteArray> landed = treeBelow(windows + top);
    landed.remove(QStringLiteral("Tavex Lumora.exe"));   // the main tool, beside the archive's
    const QMap<QString, QByteArray> expected = treeBelow(tree + top);
    if (landed == expected)
        return QString();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (landed.value(it.key(), "(missing)") != it.value())
            return it.key() + QStringLiteral(" differs or is missing");
    }
    return QStringLiteral("more than the archive holds: ")
           + QStringList(landed.keys()).join(QLatin1Char(' '));
}

} // namespace

void TestArchiveCheck::check_data()
{
    QTest::addColumn<QStringList>("kind");
    // What the message names ("!text": what it does not say); empty: the archive passes, and
    // where the fixture leaves the tree it archived, the launcher installs that tree whole.
    QTest::addColumn<QStringList>("refusal");

    QTest::newRow("ordinary archive") << QStringList{QStringLiteral("ordinary")} << QStringList();
    // The reader's buffer starts at the declared size and doubles: 536,870,906 bytes grow once,
    // to 1,073,741,812; a second doubling passes the most one buffer holds (INT_MAX - 25).
    QTest::newRow("inflates to the largest doubled buffer")
        << QStringList{QStringLiteral("inflating"), number(536870906), number(1073741812)}
        << QStringList();
    QTest::newRow("inflates one byte past the largest doubled buffer")
        << QStringList{QStringLiteral("inflating"), number(536870906), number(1073741813)}
        << QStringList{kBig, QStringLiteral("more than 1073741812 bytes")};
    QTest::newRow("inflates past 2 GiB, declaring 1000 bytes")
        << QStringList{QStringLiteral("inflating"), number(1000), number(kTwoGiB + (1 << 20))}
        << QStringList{kBig, QStringLiteral("more than 2097152000 bytes")};
    QTest::newRow("inflates past 2 GiB, declaring it")
        << QStringList{QStringLiteral("inflating"), number(kTwoGiB + (1 << 20)), number(kTwoGiB + (1 << 20))}
        << QStringList{kBig, QStringLiteral("declares a size of 2148532224 bytes")};
    QTest::newRow("archive just below 2 GiB")
        << QStringList{QStringLiteral("sparse"), number(kTwoGiB - 141)} << QStringList();
    QTest::newRow("archive of 2 GiB")
        << QStringList{QStringLiteral("sparse"), number(kTwoGiB - 140)}
        << QStringList{QStringLiteral("2147483648 bytes")};
    QTest::newRow("65,600 entries")
        << QStringList{QStringLiteral("entries"), number(65600)}
        << QStringList{QStringLiteral("TAVEX HALVERN/f65535"), QStringLiteral("65600 entries")};
    QTest::newRow("end record counts fewer entries than the directory holds")
        << QStringList{QStringLiteral("miscount"), number(100), number(99)}
        << QStringList{QStringLiteral("TAVEX HALVERN/f00099"), QStringLiteral("counts 99 entries")};
    QTest::newRow("end record counts more entries than the directory holds")
        << QStringList{QStringLiteral("miscount"), number(100), number(101)}
        << QStringList{QStringLiteral("counts 101 entries")};

    // The launcher makes the install folder, then one folder level per folder entry in the
    // central directory's order; it never makes a file's folder. bsdtar writes the given paths
    // in the given order, a folder entry only for a folder path.
    const QString bsdtar = QStringLiteral("bsdtar");
    const QString dll = kTop + QStringLiteral("runtime.dll");
    const QString data = kTop + QStringLiteral("data/");
    const QString readme = data + QStringLiteral("readme.txt");
    const QString profiles = data + QStringLiteral("profiles/");
    const QString inData = QStringLiteral("entry \"%1\" lies in \"TAVEX HALVERN/data\", ");
    QTest::newRow("folders before their content")
        << QStringList{bsdtar, kTop, dll, kTop + QStringLiteral("readme.txt"), data, profiles,
                       profiles + QStringLiteral("p.cfg"), readme}
        << QStringList();
    QTest::newRow("files of the install folder without its folder entry")
        << QStringList{bsdtar, dll, data, readme} << QStringList();
    QTest::newRow("no folder entries")
        << QStringList{bsdtar, dll, readme}
        << QStringList{inData.arg(readme)
                       + QStringLiteral("for which the archive has no folder entry")};
    QTest::newRow("folder entry after its file")
        << QStringList{bsdtar, kTop, readme, data}
        << QStringList{inData.arg(readme)
                       + QStringLiteral("whose folder entry \"%1\" comes only after it").arg(data)};
    QTest::newRow("nested folder without its parent's entry")
        << QStringList{bsdtar, kTop, profiles, profiles + QStringLiteral("p.cfg")}
        << QStringList{inData.arg(profiles) + QStringLiteral("for which")};
    // The order that counts is the central directory's, not that of the entries' data.
    QTest::newRow("directory lists the folder first, the data the file")
        << QStringList{QStringLiteral("reversed"), readme, data} << QStringList();
    QTest::newRow("directory lists the file first, the data the folder")
        << QStringList{QStringLiteral("reversed"), data, readme}
        << QStringList{inData.arg(readme) + QStringLiteral("whose")};
    // One path, two entries: the reader gives both of one stored name the first one's data; of
    // two names, the later replaces the earlier.
    const QString landsOn =
        QStringLiteral("entry \"%1\" lands on \"%2\" as entry \"%3\" before it does");
    QTest::newRow("stored name twice")
        << QStringList{bsdtar, dll, dll}
        << QStringList{QStringLiteral("entry \"%1\" occurs twice").arg(dll)};
    QTest::newRow("a leading ./")
        << QStringList{bsdtar, dll, QStringLiteral("./") + dll}
        << QStringList{landsOn.arg(QStringLiteral("./") + dll, dll, dll)};
    QTest::newRow("a backslash as separator")
        << QStringList{bsdtar, dll, QStringLiteral("TAVEX HALVERN\\runtime.dll")}
        << QStringList{landsOn.arg(QStringLiteral("TAVEX HALVERN\\runtime.dll"), dll, dll)};
    // One file on Windows, where the payload is installed.
    const QString capitals = kTop + QStringLiteral("Runtime.DLL");
    QTest::newRow("names that differ only in case")
        << QStringList{bsdtar, dll, capitals}
        << QStringList{landsOn.arg(capitals, capitals, dll) + QStringLiteral(" on Windows")};
    const QString dataFile = kTop + QStringLiteral("data");
    // The launcher writes only files and folders inside the install folder; the rest would be
    // left out.
    QTest::newRow("a file beside the install folder")
        << QStringList{bsdtar, kTop, dll, QStringLiteral("readme.txt")}
        << QStringList{QStringLiteral("entry \"readme.txt\" lies outside \"TAVEX HALVERN\"")};
    QTest::newRow("a name that climbs out of the install folder")
        << QStringList{QStringLiteral("listed"), dll, kTop + QStringLiteral("../readme.txt")}
        << QStringList{QStringLiteral("entry \"TAVEX HALVERN/../readme.txt\" lies outside")};
    QTest::newRow("a symbolic link")
        << QStringList{bsdtar, kTop, dll, kTop + QStringLiteral("link.dll -> runtime.dll")}
        << QStringList{QStringLiteral("entry \"TAVEX HALVERN/link.dll\" is neither a file nor a folder")};
    QTest::newRow("a file and a folder of one name")
        << QStringList{QStringLiteral("listed"), dataFile, data}
        << QStringList{landsOn.arg(data, dataFile, dataFile)};
    QTest::newRow("a folder entry twice")
        << QStringList{QStringLiteral("listed"), kTop, data, data, readme} << QStringList();

    // A tree of folders, an empty folder, names with spaces and an empty file, as common tools
    // write it with common options (the fixture's "tree").
    const auto tree = [](const char *shape, const char *tool, QStringList options = {}) {
        return QStringList{QStringLiteral("tree"), QLatin1String(shape), QLatin1String(tool)} + options;
    };
    QTest::newRow("zip -r") << tree("plain", "zip") << QStringList();
    QTest::newRow("zip -r to a pipe") << tree("plain", "zip-pipe") << QStringList();
    QTest::newRow("zip -r with a comment") << tree("plain", "zip", {QStringLiteral("-z")}) << QStringList();
    QTest::newRow("shutil.make_archive") << tree("plain", "python", {QStringLiteral("shutil")})
                                         << QStringList();
    QTest::newRow("bsdtar") << tree("plain", "bsdtar") << QStringList();
    QTest::newRow("7-Zip, its default method") << tree("plain", "7z") << QStringList();
    // Names marked as UTF-8 read alike on every machine.
    QTest::newRow("Chinese names, Python's zipfile")
        << tree("chinese", "python", {QStringLiteral("ZIP_DEFLATED")}) << QStringList();
    QTest::newRow("Chinese names, bsdtar") << tree("chinese", "bsdtar") << QStringList();
    QTest::newRow("Chinese names, 7-Zip") << tree("chinese", "7z") << QStringList();

    // The reader returns nothing for a file it cannot decompress.
    const QString text = kTop + QStringLiteral("read me first.txt");
    const QString deflate = QStringLiteral("compress with Deflate or store");
    QTest::newRow("7-Zip, LZMA")
        << tree("plain", "7z", {QStringLiteral("-mm=LZMA")})
        << QStringList{QStringLiteral("entry \"%1\" is compressed with LZMA").arg(text), deflate};
    QTest::newRow("7-Zip, bzip2")
        << tree("plain", "7z", {QStringLiteral("-mm=BZip2")}) << QStringList{text, QStringLiteral("bzip2"), deflate};
    QTest::newRow("7-Zip, Deflate64")
        << tree("plain", "7z", {QStringLiteral("-mm=Deflate64")}) << QStringList{text, QStringLiteral("Deflate64"), deflate};
    QTest::newRow("zip -Z bzip2")
        << tree("plain", "zip", {QStringLiteral("-Z"), QStringLiteral("bzip2")})
        << QStringList{text, QStringLiteral("bzip2"), deflate};
    QTest::newRow("Python, ZIP_LZMA")
        << tree("plain", "python", {QStringLiteral("ZIP_LZMA")}) << QStringList{text, QStringLiteral("LZMA"), deflate};
    QTest::newRow("Python, ZIP_BZIP2")
        << tree("plain", "python", {QStringLiteral("ZIP_BZIP2")}) << QStringList{text, QStringLiteral("bzip2"), deflate};
    const QString encrypted = QStringLiteral("entry \"%1\" is encrypted").arg(kTop + QStringLiteral("runtime.dll"));
    const QString noPassword = QStringLiteral("without a password");
    QTest::newRow("zip -P")
        << tree("plain", "zip", {QStringLiteral("-P"), QStringLiteral("secret")})
        << QStringList{encrypted, noPassword};
    QTest::newRow("7-Zip, AES")
        << tree("plain", "7z", {QStringLiteral("-psecret"), QStringLiteral("-mem=AES256")})
        << QStringList{encrypted, noPassword};
    // Entries marked zip64 need a reader of version 4.5; the reader stops at 2.0.
    const QString version = QStringLiteral("entry \"%1\" needs a reader of version 4.5").arg(text);
    QTest::newRow("bsdtar, zip64 entries")
        << tree("plain", "bsdtar", {QStringLiteral("--options"), QStringLiteral("zip:zip64")})
        << QStringList{version, QStringLiteral("without zip64")};
    QTest::newRow("Python, force_zip64")
        << tree("plain", "python", {QStringLiteral("force_zip64")})
        << QStringList{version, QStringLiteral("without zip64")};
    // The reader finds nothing: the messages say why, not that counts differ.
    const QString counts = QStringLiteral("!counts");
    QTest::newRow("zip -fz")
        << tree("plain", "zip", {QStringLiteral("-fz")})
        << QStringList{QStringLiteral("zip64 end record"), QStringLiteral("without zip64"), counts};
    const QString stub = QStringLiteral("does not begin with an entry");
    QTest::newRow("behind a stub, offsets adjusted (zip -A)")
        << tree("plain", "sfx", {QStringLiteral("-A")})
        << QStringList{stub, QStringLiteral("without a stub"), counts};
    QTest::newRow("behind a stub, offsets as they were")
        << tree("plain", "sfx") << QStringList{stub, counts};
    QTest::newRow("no entry") << QStringList{QStringLiteral("empty")}
                              << QStringList{QStringLiteral("it holds no entry")};

    // Names not marked as UTF-8 read in each machine's own code page; shown as UTF-8 where they
    // are, else byte by byte.
    const QString markUtf8 = QStringLiteral("mark names as UTF-8");
    QTest::newRow("Chinese names, zip -r")
        << tree("chinese", "zip")
        << QStringList{QStringLiteral("entry \"TAVEX HALVERN/中文资料/说明.txt\" has a name with "
                                      "characters outside ASCII that is not marked as UTF-8"),
                       markUtf8};
    QTest::newRow("code page 850 names that differ in an accent")
        << QStringList{QStringLiteral("unmarked"), QStringLiteral("cp850"), kTop,
                       kTop + QStringLiteral("caf\\u00e9.txt"), kTop + QStringLiteral("caf\\u00e8.txt")}
        << QStringList{QStringLiteral("entry \"TAVEX HALVERN/caf\\x82.txt\""),
                       QStringLiteral("entry \"TAVEX HALVERN/caf\\x8a.txt\""), markUtf8};
    QTest::newRow("GBK names")
        << QStringList{QStringLiteral("unmarked"), QStringLiteral("gbk"), kTop,
                       kTop + QStringLiteral("\\u8bf4\\u660e.txt"), kTop + QStringLiteral("\\u6570\\u636e.txt")}
        << QStringList{QStringLiteral("entry \"TAVEX HALVERN/\\xcb\\xb5\\xc3\\xf7.txt\""),
                       QStringLiteral("entry \"TAVEX HALVERN/\\xca\\xfd\\xbe\\xdd.txt\""), markUtf8};

    // Folders the reader takes for files: the launcher writes an empty file in their place.
    const QString asFolder = QStringLiteral("entry \"%1\" is named as a folder, but its attributes mark no folder");
    const QString plugins = kTop + QStringLiteral("plugins/");
    QTest::newRow("folders from Java's jar")
        << tree("plain", "jar")
        << QStringList{asFolder.arg(kTop), asFolder.arg(plugins), QStringLiteral("write folders as folders"),
                       QStringLiteral("!lies outside"), QStringLiteral("!no folder entry")};
    QTest::newRow("folders of Unix mode 0")
        << QStringList{QStringLiteral("bare-folders"), kTop, plugins, plugins + QStringLiteral("p.dll")}
        << QStringList{asFolder.arg(kTop), asFolder.arg(plugins), QStringLiteral("!lies outside"),
                       QStringLiteral("!no folder entry")};

    // Names that Windows cannot hold, or that a file system here cannot.
    const QString rename = QStringLiteral("rename the entry");
    const QString device = QStringLiteral("entry \"%1\" has the name \"%2\", which Windows keeps for a device");
    QTest::newRow("device names")
        << QStringList{bsdtar, kTop, kTop + QStringLiteral("CON"), kTop + QStringLiteral("nul.txt"),
                       kTop + QStringLiteral("Lpt9.log.old"), kTop + QStringLiteral("com1/"),
                       kTop + QStringLiteral("com1/x.dll")}
        << QStringList{device.arg(kTop + QStringLiteral("CON"), QStringLiteral("CON")),
                       device.arg(kTop + QStringLiteral("nul.txt"), QStringLiteral("nul.txt")),
                       device.arg(kTop + QStringLiteral("Lpt9.log.old"), QStringLiteral("Lpt9.log.old")),
                       device.arg(kTop + QStringLiteral("com1/"), QStringLiteral("com1")),
                       device.arg(kTop + QStringLiteral("com1/x.dll"), QStringLiteral("com1")), rename};
    QTest::newRow("names that only begin as device names")
        << QStringList{bsdtar, kTop, kTop + QStringLiteral("CONSOLE.txt"), kTop + QStringLiteral("COM10"),
                       kTop + QStringLiteral("nul_device.log"), kTop + QStringLiteral("LPT.dll")}
        << QStringList();
    QStringList forbidden{bsdtar, kTop};
    QStringList forbiddenNamed{rename};
    for (const QString &character : {QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(":"),
                                     QStringLiteral("\""), QStringLiteral("|"), QStringLiteral("?"),
                                     QStringLiteral("*"), QStringLiteral("\t")}) {
        forbidden << kTop + QStringLiteral("a%1b").arg(character);
        const QString shown = character == QLatin1String("\t") ? QStringLiteral("\\x09") : character;
        forbiddenNamed << QStringLiteral("entry \"%1\" has the character \"%2\" in a name")
                              .arg(kTop + QStringLiteral("a%1b").arg(shown), shown);
    }
    QTest::newRow("characters Windows does not allow") << forbidden << forbiddenNamed;
    QTest::newRow("names ending in a dot or a space")
        << QStringList{bsdtar, kTop, kTop + QStringLiteral("readme."), kTop + QStringLiteral("old /"),
                       kTop + QStringLiteral("old /x.dll")}
        << QStringList{QStringLiteral("entry \"%1readme.\" has the name \"readme.\", which ends in a dot").arg(kTop),
                       QStringLiteral("entry \"%1old /\" has the name \"old \", which ends in a space").arg(kTop),
                       rename};
    // 255 bytes as UTF-8 is the most a name here holds: 85 Chinese characters.
    const QString chinese85 = QString(85, QChar(0x4e2d));
    QTest::newRow("a Chinese name of 255 bytes")
        << QStringList{QStringLiteral("listed"), kTop, kTop + chinese85} << QStringList();
    QTest::newRow("a Chinese name of 258 bytes")
        << QStringList{QStringLiteral("listed"), kTop, kTop + chinese85 + QChar(0x4e2d)}
        << QStringList{kTop + chinese85 + QChar(0x4e2d), QStringLiteral("a name of 258 bytes"), rename};
    // The reader cuts a name at a NUL: here two names become one.
    QTest::newRow("a NUL in a name")
        << QStringList{QStringLiteral("unmarked"), QStringLiteral("ascii"), kTop, kTop + QStringLiteral("readme.txt"),
                       kTop + QStringLiteral("readme.txt\\x00.old")}
        << QStringList{QStringLiteral("entry \"%1readme.txt\\x00.old\" has a NUL in its name").arg(kTop),
                       landsOn.arg(kTop + QStringLiteral("readme.txt\\x00.old"), kTop + QStringLiteral("readme.txt"),
                                   kTop + QStringLiteral("readme.txt")),
                       rename};
}

void TestArchiveCheck::check()
{
    QFETCH(QStringList, kind);
    QFETCH(QStringList, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("TAVEX HALVERN.zip"));
    QVERIFY(makeArchive(archive, kind));

    const Run checked = run(QStringLiteral(PYTHON3), {QStringLiteral(CHECK_ARCHIVE), archive});
    QVERIFY2(checked.ok == refusal.isEmpty(), qPrintable(checked.output));
    if (refusal.isEmpty()) {
        const QString tree = dir.filePath(QStringLiteral("tree"));
        if (QFileInfo(tree).isDir()) {
            const QString difference = installDifference(archive, tree, dir.filePath(QStringLiteral("Windows")));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
        return;
    }
    QVERIFY2(checked.output.contains(archive), qPrintable(checked.output));
    for (const QString &named : qAsConst(refusal)) {
        if (named.startsWith(QLatin1Char('!')))
            QVERIFY2(!checked.output.contains(named.mid(1)), qPrintable(checked.output));
        else
            QVERIFY2(checked.output.contains(named), qPrintable(checked.output));
    }
}

// The launcher's build with a chosen archive: the payload is not built, and the build says why.
void TestArchiveCheck::buildStopsOnRefusedArchive()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString archive = dir.filePath(QStringLiteral("TAVEX HALVERN.zip"));
    QVERIFY(makeArchive(archive, {QStringLiteral("miscount"), number(3), number(2)}));
    const QString build = dir.filePath(QStringLiteral("build"));

    const Run configured = run(QStringLiteral(CMAKE), {
        QStringLiteral("-S"), QStringLiteral(SOURCE_DIR), QStringLiteral("-B"), build,
        QStringLiteral("-G"), QStringLiteral(CMAKE_GENERATOR),
        QStringLiteral("-DCMAKE_MAKE_PROGRAM=" MAKE_PROGRAM),
        QStringLiteral("-DBUILD_TESTING=OFF"), QStringLiteral("-DTAVEX_BUILD_BENCHMARKS=OFF"),
        QStringLiteral("-DTAVEX_PAYLOAD_EXE=") + QCoreApplication::applicationFilePath(),
        QStringLiteral("-DTAVEX_PAYLOAD_ZIP=") + archive});
    QVERIFY2(configured.ok, qPrintable(configured.output));

    const Run built = run(QStringLiteral(CMAKE),
                          {QStringLiteral("--build"), build, QStringLiteral("--target"),
                           QStringLiteral("tavex_payload")});
    QVERIFY2(!built.ok, qPrintable(built.output));
    QVERIFY2(built.output.contains(QStringLiteral("runtime archive \"%1\"").arg(archive)),
             qPrintable(built.output));
    QVERIFY2(built.output.contains(QStringLiteral("TAVEX HALVERN/f00002")), qPrintable(built.output));
    QVERIFY(!QFile::exists(build + QStringLiteral("/resources/tavex_payload/payload.rcc")));
}

QTEST_GUILESS_MAIN(TestArchiveCheck)
#include "tst_archivecheck.moc"
