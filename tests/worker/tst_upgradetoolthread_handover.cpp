// Runs where this process is the upgrade file (reminder, upgrade install and its watch) and on
// a small volume: a runner program copied into place or started on a size-limited tmpfs.
#include "tst_upgradetoolthread_support.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

namespace {

struct RunnerOutput
{
    bool ok = false;
    QStringList signalEvents;   // "progress 920", "finish", ...
    QStringList log;            // messages without level and time stamp
    QStringList ini;            // "key=value" left in the hand-over file
};

// Waits for the runner to end; earlier is output it already gave.
RunnerOutput parse(QProcess &process, const QByteArray &earlier = QByteArray())
{
    RunnerOutput output;
    output.ok = process.waitForFinished(kGenerousWaitMs) && process.exitStatus() == QProcess::NormalExit
                && process.exitCode() == 0;
    static const QRegularExpression prefix(
        QStringLiteral("^(TRACE|DEBUG|INFO |WARN |ERROR|FATAL) \\S+ "));
    const QStringList lines =
        QString::fromUtf8(earlier + process.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("signal progress 1000 ")))
            output.signalEvents << QStringLiteral("progress ") + line.mid(21);
        else if (line.startsWith(QLatin1String("signal ")))
            output.signalEvents << line.mid(7);
        else if (line.startsWith(QLatin1String("log ")))
            output.log << line.mid(4).remove(prefix);
        else if (line.startsWith(QLatin1String("ini ")))
            output.ini << line.mid(4);
    }
    return output;
}

} // namespace

class TestUpgradeToolThreadHandover : public QObject
{
    Q_OBJECT

private slots:
    void reminderStartsOldMainToolOnly();
    void upgradeFileWaitsForMainToolToEnd();
    void upgradeWatchEndsWhenGroupIsCleared_data();
    void upgradeWatchEndsWhenGroupIsCleared();
    void freeSpace_data();
    void freeSpace();
    void leftTemporaryOfHandOverFile_data();
    void leftTemporaryOfHandOverFile();
};

void TestUpgradeToolThreadHandover::reminderStartsOldMainToolOnly()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));   // 1.0.0.1
    QVERIFY(WorkerSandbox::place(QStringLiteral(WORKER_RUNNER), sandbox.upgradeFile()));    // 9.0.0.0

    QProcess runner;
    runner.start(sandbox.upgradeFile(), {QStringLiteral("possible_patch_tool_to_upgrade"),
                                         QStringLiteral("to_upgrade_reminder")});
    const RunnerOutput output = parse(runner);
    QVERIFY(output.ok);

    QCOMPARE(output.signalEvents, (QStringList{QStringLiteral("progress 0"), QStringLiteral("progress 100"),
                                               QStringLiteral("progress 1000"), QStringLiteral("finish")}));
    QVERIFY(output.log.contains(line(QStringLiteral(
        "[UpgradeToolThread.cpp] run unZipResourceFiles and to upgrade reminder while new version"))));
    QVERIFY(output.ini.isEmpty());
    QCOMPARE(filesBelow(sandbox.installDir()),
             (QStringList{QStringLiteral("Tavex Lumora.exe"), QStringLiteral("Upgrade/Tavex Lumora.exe"),
                          QStringLiteral("release_version.ini")}));
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    QCOMPARE(sandbox.standinStarts().first(),
             (QStringList{sandbox.mainTool(), sandbox.installDir(), QStringLiteral("to_upgrade_reminder")}));
}

void TestUpgradeToolThreadHandover::upgradeFileWaitsForMainToolToEnd()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    QVERIFY(WorkerSandbox::place(QStringLiteral(WORKER_RUNNER), sandbox.upgradeFile()));
    QProcess mainTool;
    mainTool.start(sandbox.mainTool(), QStringList());
    QVERIFY(mainTool.waitForStarted());
    // Killed only once it has recorded its start, however slowly it comes up.
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);

    QProcess runner;
    runner.start(sandbox.upgradeFile(), {QStringLiteral("possible_patch_tool_to_upgrade"),
                                         QStringLiteral("to_upgrade_reminder")});
    // The main tool ends while the runner waits for it.
    QByteArray earlier;
    QTRY_VERIFY_WITH_TIMEOUT((earlier += runner.readAllStandardOutput()).contains("signal progress 1000 21\n"),
                             kGenerousWaitMs);
    mainTool.kill();
    QVERIFY(mainTool.waitForFinished());
    const RunnerOutput output = parse(runner, earlier);
    QVERIFY(output.ok);

    // 0, then 11, 21, ... one per wait step, then 100 once the main tool is gone.
    const QList<QString> events = output.signalEvents;
    const int hundred = events.indexOf(QStringLiteral("progress 100"));
    QVERIFY(hundred > 2 && hundred < 101);
    for (int step = 1; step < hundred; ++step)
        QCOMPARE(events.at(step), QStringLiteral("progress %1").arg(step * 10 + 1));
    QCOMPARE(events.mid(hundred), (QStringList{QStringLiteral("progress 100"), QStringLiteral("progress 1000"),
                                               QStringLiteral("finish")}));
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 2, kGenerousWaitMs);   // ours, then the reminder
}

void TestUpgradeToolThreadHandover::upgradeWatchEndsWhenGroupIsCleared_data()
{
    QTest::addColumn<QByteArray>("handOver");   // empty: the started main tool removes the file
    QTest::newRow("group cleared by the main tool") << QByteArray();
    // A value claiming 2^28 strings: never opened, the file reads as holding no entry.
    QTest::newRow("hand-over file cannot be used")
        << QByteArray("[earlier]\nbad=@Variant(\\0\\0\\0\\v\\x10\\0\\0\\0)\n");
}

void TestUpgradeToolThreadHandover::upgradeWatchEndsWhenGroupIsCleared()
{
    QFETCH(QByteArray, handOver);
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    QVERIFY(WorkerSandbox::place(QStringLiteral(WORKER_RUNNER), sandbox.upgradeFile()));
    if (!handOver.isEmpty())
        QVERIFY(writeBytes(sandbox.releaseIni(), handOver));

    // The runner installs a main tool that never stays up and, in the first row, removes the
    // hand-over file when started, as another process clearing the run's group.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (handOver.isEmpty())
        environment.insert(QStringLiteral("TAVEX_TEST_CLEAR_HANDOVER"), sandbox.releaseIni());
    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.start(sandbox.upgradeFile(), {QStringLiteral("possible_patch_tool_to_upgrade")});
    const RunnerOutput output = parse(runner);
    QVERIFY(output.ok);

    // One watch step (1108) reads the file, finds no entry and falls back.
    QStringList tail;
    for (int value = 900; value <= 1100; value += 20)
        tail << QStringLiteral("progress %1").arg(value);
    tail << QStringLiteral("show") << QStringLiteral("progress 1108") << QStringLiteral("progress 1000")
         << QStringLiteral("finish");
    QCOMPARE(output.signalEvents.mid(output.signalEvents.size() - tail.size()), tail);
    QVERIFY(!output.signalEvents.contains(QStringLiteral("toUpgrade")));
    QVERIFY(output.log.contains(
        line(QStringLiteral("[UpgradeToolThread.cpp] run unZipResourceFiles and upgrade to dest tool"))));
    QVERIFY(output.log.contains(line(QStringLiteral(
        "[UpgradeToolThread.cpp] run launch failed and retry launch old main tool version"))));
    QVERIFY(QFileInfo::exists(sandbox.upgradeFile()));   // the main tool was started, not it
    if (!handOver.isEmpty()) {
        QCOMPARE(readFile(sandbox.releaseIni()), handOver);
        QVERIFY(output.log.contains(line(QStringLiteral("[UpgradeToolThread.cpp] run release_version.ini cannot be used: ")
                                         + quoted(sandbox.releaseIni()))));
    }
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.scriptStarts(),
                              (QStringList{sandbox.installDir() + QStringLiteral("|delete_upgrade_file"),
                                           sandbox.installDir() + QStringLiteral("|launch_tavex_lumora")}),
                              kGenerousWaitMs);
}

void TestUpgradeToolThreadHandover::freeSpace_data()
{
    QTest::addColumn<QString>("volumeSize");
    QTest::addColumn<bool>("installs");
    // 64 KiB on top pay for the hand-over file the run writes before it measures.
    QTest::newRow("1023 MB stops") << QStringLiteral("%1k").arg(1023 * 1024 + 64) << false;
    QTest::newRow("1024 MB installs") << QStringLiteral("%1k").arg(1024 * 1024 + 64) << true;
}

void TestUpgradeToolThreadHandover::freeSpace()
{
    QFETCH(QString, volumeSize);
    QFETCH(bool, installs);
    WorkerSandbox sandbox;
    const QStringList probe{QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("mount -t tmpfs -o size=1m tmpfs \"$1\""), QStringLiteral("sh"),
                            sandbox.windowsDir()};
    if (QProcess::execute(QStringLiteral("unshare"), probe) != 0)
        QSKIP("cannot mount a small tmpfs in a private mount namespace here (needs root)");

    // The tmpfs lives in the runner's own mount namespace and goes away with it.
    QProcess runner;
    runner.start(QStringLiteral("unshare"),
                 {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && exec \"$3\""),
                  QStringLiteral("sh"), volumeSize, sandbox.windowsDir(), QStringLiteral(WORKER_RUNNER)});
    const RunnerOutput output = parse(runner);
    QVERIFY2(output.ok, runner.readAllStandardError().constData());

    const QString sizeLine = line(QStringLiteral("*****Tavex Upgrade Tool, Detected Available Size: %1 MB")
                                      .arg(installs ? 1024 : 1023));
    QVERIFY(output.log.contains(sizeLine));
    if (installs) {
        QCOMPARE(output.signalEvents.last(), QStringLiteral("finish"));
        QVERIFY(output.ini.isEmpty());
        return;
    }
    // Nothing extracted, the error signal is the last one, and the run's group stays.
    QCOMPARE(output.signalEvents, (QStringList{QStringLiteral("progress 0"), QStringLiteral("progress 100"),
                                               QStringLiteral("status 1000")}));
    QCOMPARE(output.log.last(), sizeLine);
    QCOMPARE(output.ini.size(), 1);
    static const QRegularExpression entry(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/to_upgrade_file=(.*)$"));
    const QRegularExpressionMatch match = entry.match(output.ini.first());
    QVERIFY2(match.hasMatch(), qPrintable(output.ini.first()));
    QCOMPARE(match.captured(1), QFileInfo(QStringLiteral(WORKER_RUNNER)).absoluteFilePath());
}

void TestUpgradeToolThreadHandover::leftTemporaryOfHandOverFile_data()
{
    QTest::addColumn<bool>("lockHeld");   // by another process, for the whole start of the run
    QTest::newRow("lock free") << false;
    QTest::newRow("lock held by another process") << true;
}

void TestUpgradeToolThreadHandover::leftTemporaryOfHandOverFile()
{
    // What the toolkit leaves when a write of the hand-over file is cut short, beside names that
    // only look like it: a link of that form (to a file of someone else's), a folder, a pipe, and names
    // one character off or with a character the toolkit never uses.
    QFETCH(bool, lockHeld);
    WorkerSandbox sandbox;
    const QByteArray earlier("[earlier-run]\nto_upgrade_file=C:\\\\Users\\\\u\\\\setup.exe\n");
    QVERIFY(QDir().mkpath(sandbox.installDir()));
    QVERIFY(writeBytes(sandbox.releaseIni(), earlier));
    const QString leftover = sandbox.releaseIni() + QStringLiteral(".Ab12Cd");
    QVERIFY(writeBytes(leftover, "[cut-short]\n"));
    const QString linkTarget = sandbox.root() + QStringLiteral("/someone-elses.txt");
    QVERIFY(writeBytes(linkTarget, "theirs"));
    QVERIFY(QFile::link(linkTarget, sandbox.releaseIni() + QStringLiteral(".Lnk123")));
    QVERIFY(QDir().mkdir(sandbox.releaseIni() + QStringLiteral(".Dir456")));
    QCOMPARE(::mkfifo(QFile::encodeName(sandbox.releaseIni() + QStringLiteral(".Fifo12")).constData(), 0600), 0);
    QStringList expected{QStringLiteral("release_version.ini"), QStringLiteral("release_version.ini.Lnk123"),
                         QStringLiteral("release_version.ini.Fifo12")};
    for (const char *suffix : {".keep", ".Ab12Cde", ".Ab12C", ".Ab_2Cd"}) {
        QVERIFY(writeBytes(sandbox.releaseIni() + QLatin1String(suffix), "not the toolkit's"));
        expected << QStringLiteral("release_version.ini") + QLatin1String(suffix);
    }

    // The toolkit's own lock on the file, as a writer in another process holds it.
    QLockFile otherWriter(sandbox.releaseIni() + QStringLiteral(".lock"));
    if (lockHeld)
        QVERIFY(otherWriter.tryLock(0));
    QProcess runner;
    runner.start(QStringLiteral(WORKER_RUNNER), QStringList());
    const QByteArray lockedLine = "[UpgradeToolThread.cpp] run release_version.ini is locked, "
                                  "temporaries of earlier writes stay: \"" + QFile::encodeName(sandbox.releaseIni()) + '"';
    QByteArray earlierOutput;
    if (lockHeld) {
        // The run gives up on the temporary at once and goes on; its own write then waits for
        // the holder, as every write of the toolkit does.
        QTRY_VERIFY_WITH_TIMEOUT((earlierOutput += runner.readAllStandardOutput()).contains(lockedLine),
                                 kGenerousWaitMs);
        QVERIFY(QFileInfo::exists(leftover));
        QCOMPARE(readFile(sandbox.releaseIni()), earlier);
        otherWriter.unlock();
    }
    const RunnerOutput output = parse(runner, earlierOutput);
    QVERIFY(output.ok);
    QCOMPARE(output.signalEvents.last(), QStringLiteral("finish"));
    QCOMPARE(output.ini, QStringList{QStringLiteral("earlier-run/to_upgrade_file=C:\\Users\\u\\setup.exe")});

    // Held by another, the lock keeps the temporary for a later run.
    if (lockHeld)
        expected << QStringLiteral("release_version.ini.Ab12Cd");
    expected.sort();
    QStringList left = QDir(sandbox.installDir()).entryList({QStringLiteral("release_version.ini*")},
                                                            QDir::Files | QDir::System);
    left.sort();
    QCOMPARE(left, expected);
    QVERIFY(QFileInfo(sandbox.releaseIni() + QStringLiteral(".Dir456")).isDir());
    QCOMPARE(readFile(linkTarget), QByteArray("theirs"));
    QCOMPARE(output.log.contains(line(QString::fromUtf8(lockedLine))), lockHeld);
}

QTEST_GUILESS_MAIN(TestUpgradeToolThreadHandover)
#include "tst_upgradetoolthread_handover.moc"
