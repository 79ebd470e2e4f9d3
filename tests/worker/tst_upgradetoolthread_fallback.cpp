// The worker beside an upgrade file, and started programs that never come up (watch and
// fall-back). Separate from the other worker suite: the watches take seconds, ctest -j runs
// the two side by side.
#include "tst_upgradetoolthread_support.h"

#include "ConfigPaths.h"
#include "UpgradeToolThread.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

namespace {

// Last line logged when a started program never comes up and the main tool is started again.
const QString kFallbackLine = line(QStringLiteral(
    "[UpgradeToolThread.cpp] run launch failed and retry launch old main tool version"));

// The launch values 900 to 1100 by 20, then one value per watch step from 1100 + step to 1100 +
// step * steps (for 40 and 20: 1140 up to 1900), then a closing 1000.
QList<int> watchedTail(int step, int steps)
{
    QList<int> tail = progressRange(900, 1100, 20);
    tail << progressRange(1100 + step, 1100 + step * steps, step) << 1000;
    return tail;
}

} // namespace

class TestUpgradeToolThreadFallback : public QObject
{
    Q_OBJECT

private slots:
    // Resets the global settings and the log capture per test, since several tests set
    // possible_patch_tool_to_upgrade.
    void init()
    {
        gConfig = GlobalConfig();
        LogCapture::start();
    }
    void cleanup() { LogCapture::take(); }

    void newerUpgradeFileIsStarted();
    void upgradeFileThatNeverComesUpIsDeleted();
    void upgradeFileWithoutVersionIsIgnored();
    void mainToolThatNeverComesUpIsStartedAgain();
};

void TestUpgradeToolThreadFallback::newerUpgradeFileIsStarted()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.upgradeFile()));
    // Only with this flag set does the run look at the upgrade file.
    gConfig.possible_patch_tool_to_upgrade = true;
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    QList<int> expectedProgress{0, 100};
    // Nothing is extracted: the run goes straight from 100 to the launch values.
    expectedProgress << progressRange(900, 1100, 20) << 1000;
    QCOMPARE(recorder.progress, expectedProgress);
    QCOMPARE(recorder.events.last(), QStringLiteral("finish"));
    QVERIFY(!recorder.events.contains(QStringLiteral("toUpgrade")));
    QVERIFY(!recorder.events.contains(QStringLiteral("show")));   // the upgrade file is started
    // A successful start leaves the upgrade file in place.
    QVERIFY(QFileInfo::exists(sandbox.upgradeFile()));

    const QStringList log = workerLines(LogCapture::take());
    // With a usable upgrade file, the second line compares the main tool with that file instead of
    // with this process.
    QCOMPARE(log.at(1), line(QStringLiteral("[UpgradeToolThread.cpp] run mainToolVersion: \"1.0.0.1\" "
                                            "upgradeFileVersion: \"1.0.0.1\"")));
    QVERIFY(!log.join(QString()).contains(QLatin1String("try to unzip tool resources")));
    QCOMPARE(log.last(), line(QStringLiteral("[UpgradeToolThread.cpp] run launch file: ")
                              + quoted(sandbox.upgradeFile())));

    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    // The upgrade file runs with its own Upgrade folder as the working folder.
    QCOMPARE(sandbox.standinStarts().first(),
             (QStringList{sandbox.upgradeFile(), sandbox.installDir() + QStringLiteral("/Upgrade"),
                          QStringLiteral("launch_tavex_lumora")}));
}

void TestUpgradeToolThreadFallback::upgradeFileThatNeverComesUpIsDeleted()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    // Carries a newer version but cannot be run: its start fails.
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.upgradeFile(), false));
    gConfig.possible_patch_tool_to_upgrade = true;
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // The start fails, so all 20 watch steps of 40 pass before the fall-back.
    QCOMPARE(recorder.progress.mid(2), watchedTail(40, 20));
    // An upgrade file that never comes up is deleted before the main tool is started again.
    QVERIFY(!QFileInfo::exists(sandbox.upgradeFile()));
    QCOMPARE(workerLines(LogCapture::take()).last(), kFallbackLine);
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    // The fall-back starts the main tool in the install folder with the normal launch argument.
    QCOMPARE(sandbox.standinStarts().first(),
             (QStringList{sandbox.mainTool(), installDirPath(), QStringLiteral("launch_tavex_lumora")}));
}

void TestUpgradeToolThreadFallback::upgradeFileWithoutVersionIsIgnored()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    // The upgrade file placed here is the program built as WORKER_QUICK_MAIN_TOOL, and the run
    // ignores it.
    QVERIFY(WorkerSandbox::place(QStringLiteral(WORKER_QUICK_MAIN_TOOL), sandbox.upgradeFile()));
    gConfig.possible_patch_tool_to_upgrade = true;
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // Phase C, then phase E is skipped; the window is shown since the main tool is started.
    QCOMPARE(recorder.events.count(QStringLiteral("show")), 1);
    // The window is shown right after the last launch value, 1100.
    QCOMPARE(recorder.events.indexOf(QStringLiteral("show")),
             recorder.events.indexOf(QStringLiteral("progress 1100")) + 1);
    const QStringList log = workerLines(LogCapture::take());
    // With the upgrade file ignored, the version comparison falls back to this process's version.
    QCOMPARE(log.at(1), line(QStringLiteral("[UpgradeToolThread.cpp] run mainToolVersion: \"1.0.0.1\" "
                                            "patchToolVersion: \"1.0.0.1\"")));
    QVERIFY(!log.join(QString()).contains(QLatin1String("try to unzip tool resources")));
    QCOMPARE(log.last(), line(QStringLiteral("[UpgradeToolThread.cpp] run launch file: ")
                              + quoted(mainToolExePath())));
    // An ignored upgrade file is neither started nor deleted.
    QVERIFY(QFileInfo::exists(sandbox.upgradeFile()));
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    // The main tool is started directly, with no script started.
    QVERIFY(sandbox.scriptStarts().isEmpty());
}

void TestUpgradeToolThreadFallback::mainToolThatNeverComesUpIsStartedAgain()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(WORKER_QUICK_MAIN_TOOL), sandbox.mainTool()));
    // The placed main tool here is the program built as WORKER_QUICK_MAIN_TOOL; the progress check
    // below confirms that no extraction follows.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.2"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // No extraction values: 0 and 100, the launch, then 20 watch steps of 40 before the fall-back.
    QList<int> expectedProgress{0, 100};
    expectedProgress << watchedTail(40, 20);
    QCOMPARE(recorder.progress, expectedProgress);
    QCOMPARE(recorder.events.last(), QStringLiteral("finish"));
    QCOMPARE(workerLines(LogCapture::take()).last(), kFallbackLine);
    // The normal launch (folder of the launched path) and the fall-back (the install folder).
    const QString start = installDirPath() + QStringLiteral("|launch_tavex_lumora");
    // Both starts go through the script with the same folder and argument, so the list holds the
    // same entry twice.
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.scriptStarts(), (QStringList{start, start}), kGenerousWaitMs);
}

QTEST_GUILESS_MAIN(TestUpgradeToolThreadFallback)
#include "tst_upgradetoolthread_fallback.moc"
