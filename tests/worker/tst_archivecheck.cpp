// The build-time check of the runtime archive (tools/payload/check_archive.py): it refuses, naming
// the archive and the entry, what the toolkit's zip reader cannot read whole and what the
// launcher cannot install whole, and the build stops on it.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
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

Run run(const QString &program, const QStringList &arguments, int timeoutMs = 240000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(timeoutMs))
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

} // namespace

void TestArchiveCheck::check_data()
{
    QTest::addColumn<QStringList>("kind");
    QTest::addColumn<QStringList>("refusal");   // what the message names; empty: the archive passes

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
    if (refusal.isEmpty())
        return;
    QVERIFY2(checked.output.contains(archive), qPrintable(checked.output));
    for (const QString &named : qAsConst(refusal))
        QVERIFY2(checked.output.contains(named), qPrintable(checked.output));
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
