// The worker run in this process: first install, ordinary start, upgrade of an older main tool,
// and the desktop shortcut step.
#include "tst_upgradetoolthread_support.h"

#include "ConfigPaths.h"
#include "UpgradeToolThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <private/qzipreader_p.h>

#include <sys/stat.h>

namespace {

// Builds the first line a run logs: this process's path and version, then whether
// gConfig.possible_patch_tool_to_upgrade was set, as true or false.
QString runPathLine(bool possible)
{
    return line(QStringLiteral("[UpgradeToolThread.cpp] run path: %1 version: %2 "
                               "gConfig.possible_patch_tool_to_upgrade %3")
                    .arg(quoted(QCoreApplication::applicationFilePath()),
                         quoted(QCoreApplication::applicationVersion()),
                         possible ? QStringLiteral("true") : QStringLiteral("false")));
}

// The line comparing the installed main tool's version with this process's version; firstInstall
// passes an empty string because no main tool is on disk yet.
QString mainToolLine(const QString &mainToolVersion)
{
    return line(QStringLiteral("[UpgradeToolThread.cpp] run mainToolVersion: %1 patchToolVersion: %2")
                    .arg(quoted(mainToolVersion), quoted(QCoreApplication::applicationVersion())));
}

// The fixed line logged before the unzip step when there is no upgrade file and both flags are
// false, as they are in a GlobalConfig freshly reset by init().
QString phaseELine()
{
    return line(QStringLiteral("[UpgradeToolThread.cpp] try to unzip tool resources with upgrade "
                               "file \"\" isToUpgradeTool false gConfig.to_upgrade_reminder false"));
}

// The first three lines are always expected; the closing "finished" line is added only when saved
// is non-empty, so shortcutStep clears saved for the row where the product is already on the
// desktop and the list stops at three.
QStringList shortcutLines(const QString &desktop, bool found, const QString &saved)
{
    QStringList lines{line(QStringLiteral("[UpgradeToolThread.cpp] run CreateShortcut started")),
                      line(QStringLiteral("[UpgradeToolThread.cpp] run CreateShortcut desktopPath: ")
                           + quoted(desktop)),
                      line(QStringLiteral("[UpgradeToolThread.cpp] run desktopHasExeWithProductName "
                                          "finished, and return: ")
                           + (found ? QStringLiteral("true") : QStringLiteral("false")))};
    if (!saved.isEmpty())
        lines << line(QStringLiteral("[UpgradeToolThread.cpp] run CreateShortcut finished, and return: ")
                      + saved);
    return lines;
}

// Lines of an extraction of the carried archive into the windows folder; the leading "dest not
// exists" line is wanted on a first install, while olderMainToolIsUpgraded passes false because
// its run announces the upgrade with a line of its own.
QStringList installLines(bool withMainToolMissingLine)
{
    const QString zip = QStringLiteral(":/release_patch/TAVEX HALVERN.zip");
    const QString dest = windowsDirPath();
    QStringList lines;
    if (withMainToolMissingLine)
        lines << line(QStringLiteral("[UpgradeToolThread.cpp] run unZipResourceFiles to dest tool "
                                     "while dest not exists"));
    lines << line(QStringLiteral("*****Tavex Upgrade Tool, Detected Available Size: N MB"))
          << line(quoted(QStringLiteral("[UpgradeToolThread.cpp] start unZipResourceFiles from %1 to %2")
                             .arg(zip, dest)))
          << line(quoted(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles from %1 to %2 finished")
                             .arg(zip, dest)))
          << line(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceMainTool finished"));
    return lines;
}

// Last line of a normal run, naming the file that is started.
QString launchLine(const QString &path)
{
    return line(QStringLiteral("[UpgradeToolThread.cpp] run launch file: ") + quoted(path));
}

// Every file of the carried archive is on disk with the archive's content.
bool archiveInstalled(const QString &windowsDir)
{
    // Each archive entry is checked against the files on disk; folders must exist as folders, and
    // files must match byte for byte.
    QZipReader reader(QStringLiteral(":/release_patch/TAVEX HALVERN.zip"));
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        const QString path = windowsDir + QLatin1Char('/') + entry.filePath;
        if (entry.isDir ? !QFileInfo(path).isDir()
                        : readFile(path) != reader.fileData(entry.filePath)) {
            // The first entry that is missing or differs is named in the test output and ends the
            // check.
            qWarning("not installed: %s", qPrintable(entry.filePath));
            return false;
        }
    }
    // An archive that yields no entries counts as not installed, so the check cannot pass with
    // nothing compared.
    return !entries.isEmpty();
}

// Returns every key still in the hand-over file, group prefix included; an empty list means the
// run left no entry behind.
QStringList groupsLeft(const QString &ini)
{
    QSettings settings(ini, QSettings::IniFormat);
    return settings.allKeys();
}

// The progress values of the launch, 900 to 1100 by 20, followed by a closing 1000; the tests
// compare the last 12 reported values against this list.
QList<int> launchTail() { return progressRange(900, 1100, 20) << 1000; }

} // namespace

class TestUpgradeToolThread : public QObject
{
    Q_OBJECT

private slots:
    // Each test starts from default global settings and a fresh log capture, so flags and log
    // lines from one test cannot leak into the next.
    void init()
    {
        gConfig = GlobalConfig();
        LogCapture::start();
    }
    // Drains the capture even when a test failed before taking its lines.
    void cleanup() { LogCapture::take(); }

    void firstInstall();
    void currentMainToolIsOnlyStarted_data();
    void currentMainToolIsOnlyStarted();
    void olderMainToolIsUpgraded();
    void shortcutStep_data();
    void shortcutStep();
};

void TestUpgradeToolThread::firstInstall()
{
    WorkerSandbox sandbox;
    // No main tool exists in the empty sandbox, so the whole archive and main tool must be
    // extracted whatever the version.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.2"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QSignalSpy finished(&worker, &UpgradeToolThread::sendFinish);
    QVERIFY(runWorker(worker, recorder));

    // 0, 100, the extraction's share (800 in all), the launch, 1000, finish.
    QVERIFY(recorder.totalAlways1000);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(recorder.events.last(), QStringLiteral("finish"));
    QVERIFY(!recorder.events.contains(QStringLiteral("toUpgrade")));
    QVERIFY(!recorder.events.contains(QStringLiteral("show")));
    const QList<int> &progress = recorder.progress;
    // The list is 0 and 100, then the extraction's values, then the 12 launch values; more than 14
    // values means at least one extraction value was reported.
    QVERIFY(progress.size() > 14);
    QCOMPARE(progress.mid(0, 2), (QList<int>{0, 100}));
    QCOMPARE(progress.mid(progress.size() - 12), launchTail());
    // For example, 30 reported values leave 16 extraction values, at positions 2 to 17.
    const QList<int> extraction = progress.mid(2, progress.size() - 14);
    QVERIFY(std::is_sorted(extraction.begin(), extraction.end()));
    // The extraction's share must rise without going back and end at 899 or 900, just below where
    // the launch values begin.
    QVERIFY2(extraction.last() >= 899 && extraction.last() <= 900,
             qPrintable(QString::number(extraction.last())));

    QVERIFY(archiveInstalled(sandbox.windowsDir()));
    QCOMPARE(readFile(sandbox.mainTool()), readFile(QStringLiteral(":/release_patch/Tavex Lumora.exe")));
    QVERIFY(QFileInfo(sandbox.mainTool()).isExecutable());
    QVERIFY(QFileInfo::exists(sandbox.releaseIni()));
    // The run must remove the entries it wrote to the hand-over file, though the file itself
    // stays.
    QCOMPARE(groupsLeft(sandbox.releaseIni()), QStringList());
    QVERIFY(QFileInfo::exists(sandbox.desktop() + QStringLiteral("/Tavex Lumora.lnk")));

    // The started program records its start asynchronously, so the test waits for it rather than
    // checking at once.
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    // Arguments recorded by the started program: the main tool's path, the install folder as its
    // working folder, and the launch argument.
    QCOMPARE(sandbox.standinStarts().first(),
             (QStringList{sandbox.mainTool(), sandbox.installDir(), QStringLiteral("launch_tavex_lumora")}));

    // On a first install the unzip line comes before the extraction lines; in
    // olderMainToolIsUpgraded the extraction comes first.
    QStringList expected{runPathLine(false), mainToolLine(QString()), phaseELine()};
    expected << installLines(true) << shortcutLines(sandbox.desktop(), false, QStringLiteral("true"))
             << launchLine(sandbox.mainTool());
    QCOMPARE(workerLines(LogCapture::take()), expected);
}

void TestUpgradeToolThread::currentMainToolIsOnlyStarted_data()
{
    QTest::addColumn<QString>("launcherVersion");
    QTest::addColumn<uint>("mode");
    QTest::newRow("same version") << QStringLiteral("1.0.0.1") << 0755u;
    // A version with a different number of parts than the main tool's four is never taken as
    // newer, so no upgrade follows.
    QTest::newRow("other part count never older") << QStringLiteral("1.1") << 0755u;
    // As an install killed between the rename and the run bits left it: started all the same.
    QTest::newRow("installed without run bits") << QStringLiteral("1.0.0.1") << 0644u;
    // As an install over an old file its owner could not read left it.
    QTest::newRow("installed unreadable") << QStringLiteral("1.0.0.1") << 0200u;
}

void TestUpgradeToolThread::currentMainToolIsOnlyStarted()
{
    QFETCH(QString, launcherVersion);
    QFETCH(uint, mode);
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    // The mode of each row is set after placing, so the worker meets a main tool without run bits
    // or one its owner cannot read.
    QVERIFY(::chmod(QFile::encodeName(sandbox.mainTool()).constData(), mode_t(mode)) == 0);
    QCoreApplication::setApplicationVersion(launcherVersion);

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // Only 0, 100 and the launch values: no extraction is reported.
    QList<int> expectedProgress{0, 100};
    expectedProgress << launchTail();
    QCOMPARE(recorder.progress, expectedProgress);
    // Exactly one event besides the progress values is expected.
    QCOMPARE(recorder.events.size(), expectedProgress.size() + 1);
    // Nothing is extracted beside the placed main tool and the hand-over file.
    QCOMPARE(filesBelow(sandbox.installDir()),
             (QStringList{QStringLiteral("Tavex Lumora.exe"), QStringLiteral("release_version.ini")}));
    // The placed main tool is started as it is, not rewritten.
    QCOMPARE(readFile(sandbox.mainTool()), readFile(QStringLiteral(STANDIN_MAIN_TOOL)));

    QStringList expected{runPathLine(false), mainToolLine(QStringLiteral("1.0.0.1")), phaseELine()};
    expected << shortcutLines(sandbox.desktop(), false, QStringLiteral("true"))
             << launchLine(sandbox.mainTool());
    QCOMPARE(workerLines(LogCapture::take()), expected);
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
}

void TestUpgradeToolThread::olderMainToolIsUpgraded()
{
    WorkerSandbox sandbox;
    QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    {
        // Appending bytes keeps the embedded version but makes the content differ from the carried
        // main tool, so a completed install is visible in the bytes.
        QFile marked(sandbox.mainTool());   // still version 1.0.0.1, but not the payload's bytes
        QVERIFY(marked.open(QIODevice::Append));
        marked.write("old build");
    }
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.2"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // The upgrade is signalled once, directly after 0 and 100 and before any extraction value.
    QCOMPARE(recorder.events.mid(0, 3), (QStringList{QStringLiteral("progress 0"),
                                                     QStringLiteral("progress 100"),
                                                     QStringLiteral("toUpgrade")}));
    QCOMPARE(recorder.events.count(QStringLiteral("toUpgrade")), 1);
    QCOMPARE(recorder.progress.mid(recorder.progress.size() - 12), launchTail());
    QVERIFY(archiveInstalled(sandbox.windowsDir()));
    QCOMPARE(readFile(sandbox.mainTool()), readFile(QStringLiteral(":/release_patch/Tavex Lumora.exe")));

    // The upgrade announcement replaces the "dest not exists" line, and the unzip line follows the
    // extraction here rather than preceding it.
    QStringList expected{runPathLine(false), mainToolLine(QStringLiteral("1.0.0.1")),
                         line(QStringLiteral("[UpgradeToolThread.cpp] run sendToUpgrade and unzip to "
                                             "dest tool while patch tool is newer"))};
    expected << installLines(false) << phaseELine()
             << shortcutLines(sandbox.desktop(), false, QStringLiteral("true"))
             << launchLine(sandbox.mainTool());
    QCOMPARE(workerLines(LogCapture::take()), expected);
    QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
}

void TestUpgradeToolThread::shortcutStep_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("written") << QStringLiteral("written");
    QTest::newRow("old link replaced") << QStringLiteral("replaced");
    QTest::newRow("product already on desktop") << QStringLiteral("product");
    QTest::newRow("link path too long") << QStringLiteral("long");
    QTest::newRow("no desktop folder") << QStringLiteral("nodesktop");
    // A file where the install folder belongs: nothing can be installed, even by root.
    QTest::newRow("install folder cannot be written") << QStringLiteral("noinstall");
}

void TestUpgradeToolThread::shortcutStep()
{
    QFETCH(QString, situation);
    WorkerSandbox sandbox;
    // Only this row gets the long desktop path.
    if (situation == QLatin1String("long"))
        sandbox.useDesktopPathOfLength(250);   // 250 + "/Tavex Lumora.lnk" does not fit 260
    const QString link = sandbox.desktop() + QStringLiteral("/Tavex Lumora.lnk");
    // A plain file where the link goes, which the run must overwrite with a real link.
    if (situation == QLatin1String("replaced")) {
        QFile old(link);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("not a link");
    }
    // Without a desktop folder the step stops after its first line, and no link is written.
    if (situation == QLatin1String("nodesktop"))
        QVERIFY(QDir(sandbox.desktop()).removeRecursively());
    // A program on the desktop that the run finds under a name other than the link's; the step
    // then reports it found and writes no link.
    if (situation == QLatin1String("product"))
        QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL_CAPITALS),
                                     sandbox.desktop() + QStringLiteral("/Tools.exe")));
    // In the noinstall row a plain file takes the install folder's path, so nothing can be created
    // inside it.
    const bool installable = situation != QLatin1String("noinstall");
    if (installable) {
        QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    } else {
        QFile blocker(sandbox.installDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));

    UpgradeToolThread worker;
    SignalRecorder recorder(&worker);
    QVERIFY(runWorker(worker, recorder));

    // Only the written and replaced rows leave a link on disk.
    const bool written = situation == QLatin1String("written") || situation == QLatin1String("replaced");
    const QStringList log = workerLines(LogCapture::take());
    QStringList stepLines;
    // Keeps just the shortcut step's lines from the whole run's log.
    for (const QString &message : log) {
        if (message.contains(QLatin1String("CreateShortcut"))
            || message.contains(QLatin1String("run desktopHasExeWithProductName")))
            stepLines << message;
    }
    // The step reports true when it saved a link and false when saving failed; when the product is
    // already on the desktop it reports no result at all.
    QString saved = written ? QStringLiteral("true") : QStringLiteral("false");
    if (situation == QLatin1String("product"))
        saved.clear();
    if (situation == QLatin1String("nodesktop"))   // the step ends after its first line
        QCOMPARE(stepLines, shortcutLines(sandbox.desktop(), false, saved).mid(0, 1));
    else
        QCOMPARE(stepLines, shortcutLines(sandbox.desktop(), situation == QLatin1String("product"), saved));
    // The start follows in every case (and, with nothing installed, the fall-back).
    QCOMPARE(log.at(log.indexOf(stepLines.last()) + 1), launchLine(sandbox.mainTool()));

    // The link exists exactly in the rows expected to write it.
    QCOMPARE(QFileInfo::exists(link), written);
    if (written) {
        const QByteArray bytes = readFile(link);
        QVERIFY(bytes.startsWith(QByteArray("\x4c\x00\x00\x00", 4)));
        // The link must carry the quoted install folder and the launch argument, searched for as
        // the string's raw UTF-16 code units, two bytes each.
        const QString arguments = QStringLiteral("\"%1\" launch_tavex_lumora").arg(installDirPath());
        QVERIFY(bytes.contains(QByteArray(reinterpret_cast<const char *>(arguments.utf16()),
                                          arguments.size() * 2)));
    }
    // With nothing installable the main tool never appears, so only the installable rows wait for
    // a start.
    if (installable)
        QTRY_COMPARE_WITH_TIMEOUT(sandbox.standinStarts().size(), 1, kGenerousWaitMs);
    else
        QVERIFY(!QFileInfo::exists(sandbox.mainTool()));
}

// Runs the suite under a QCoreApplication, which gives the worker its application path and
// version.
QTEST_GUILESS_MAIN(TestUpgradeToolThread)
#include "tst_upgradetoolthread.moc"
