// End-to-end runs of the real launcher executable on a stand-in machine under X.

#include "ConfigPaths.h"
#include "LauncherMachine.h"
#include "TavexLog.h"
#include "TestWaits.h"
#include "ThreadRefusal.h"
#include "XvfbServer.h"

#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace e2e;

namespace {

const QString kRunFrom = QStringLiteral("INFO  [main.cpp] run from path: \"%1\"");
const QString kFlags = QStringLiteral(
    "INFO  [main.cpp] to_upgrade_reminder %1 force_upgrade_tool: %2 is_upgrade_tool: %3 "
    "possible_patch_tool_to_upgrade: %4");
const QString kFinished = QStringLiteral("INFO  [main.cpp] run finished");
const QString kInvalidUpgrade = QStringLiteral("INFO  [main.cpp] invalid upgrade file, and remove it");
const QString kWorkerRefused = QStringLiteral(
    "INFO  [MainWindow.cpp] MainWindow the system refused the worker's thread, its work runs on the "
    "window's thread");

QString flagsLine(bool reminder, bool force, bool isUpgradeTool, bool possible)
{
    auto text = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return kFlags.arg(text(reminder), text(force), text(isUpgradeTool), text(possible));
}

// Whether window a lies above window b in the stacking order. Other windows on the display
// (tests running beside this one) do not matter.
bool isAbove(platform::WindowHandle a, platform::WindowHandle b)
{
    struct Search
    {
        platform::WindowHandle a, b, first = nullptr;
    } search{a, b};
    platform::enumWindows(
        [](platform::WindowHandle window, quintptr param) {
            auto *s = reinterpret_cast<Search *>(param);
            if (window != s->a && window != s->b)
                return true;
            s->first = window;
            return false;
        },
        quintptr(&search));
    return search.first == a;
}

// A window of the test itself, stacked above the given one.
bool coverWith(QWidget &cover, platform::WindowHandle window)
{
    cover.setWindowTitle(QStringLiteral("cover"));
    cover.resize(800, 600);
    cover.show();
    cover.raise();
    return QTest::qWaitForWindowExposed(&cover)
        && waitUntil([&] { return isAbove(platform::WindowHandle(cover.winId()), window); });
}

// Clicks the close button of the launcher's normal form (its middle lies at 568,32).
bool clickCloseButton(platform::WindowHandle window)
{
    const QString id = windowId(window);
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("windowraise"), id, QStringLiteral("mousemove"),
                              QStringLiteral("--window"), id, QStringLiteral("568"), QStringLiteral("32"),
                              QStringLiteral("click"), QStringLiteral("1")})
        == 0;
}

// Where the X server has the window's top-left corner; (-1,-1) when it cannot be asked.
QPoint windowPosition(platform::WindowHandle window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId(window)});
    if (!xdotool.waitForFinished(kGenerousWaitMs) || xdotool.exitCode() != 0)
        return QPoint(-1, -1);
    QPoint position;
    for (const QByteArray &line : xdotool.readAllStandardOutput().split('\n')) {
        if (line.startsWith("X="))
            position.setX(line.mid(2).toInt());
        else if (line.startsWith("Y="))
            position.setY(line.mid(2).toInt());
    }
    return position;
}

// Loads the library that decides how the launcher's event loop ends (ExitPreload.cpp).
void preloadExitControl(Machine &machine, const QString &mode)
{
    machine.env().insert(QStringLiteral("LD_PRELOAD"), binDir() + QStringLiteral("/libtavex_e2e_exit_preload.so"));
    machine.env().insert(QStringLiteral("TAVEX_E2E_EXIT"), mode);
    // The sanitizer runtime need not come first when a library is preloaded.
    machine.env().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
}

// A small volume for the Windows directory: too little free space for any install. The tmpfs
// is mounted in a mount namespace of its own (private propagation), held open by a waiting
// process, so the host never sees it: the launchers run inside that namespace, and the test
// reaches the files there through the holder's root. The volume ends with its last process.
class SmallVolume
{
public:
    explicit SmallVolume(const QString &path)
    {
        m_holder.setProcessChannelMode(QProcess::MergedChannels);
        m_holder.start(QStringLiteral("unshare"),
                       {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("mount -t tmpfs -o size=160m tmpfs \"$1\" && echo mounted && exec sleep infinity"),
                        QStringLiteral("sh"), path});
        QByteArray output;
        while (m_holder.waitForReadyRead(kGenerousWaitMs)) {
            output += m_holder.readAll();
            if (output.endsWith("mounted\n")) {
                m_mounted = true;
                return;
            }
        }
        output += m_holder.readAll();
        m_error = output.isEmpty() ? m_holder.errorString() : QString::fromLocal8Bit(output).trimmed();
    }
    ~SmallVolume()
    {
        m_holder.kill();
        m_holder.waitForFinished();
    }
    bool isMounted() const { return m_mounted; }
    QString error() const { return m_error; }
    QString root() const { return QStringLiteral("/proc/%1/root").arg(m_holder.processId()); }
    // nsenter's arguments that run the program inside the namespace.
    QStringList enter(const QString &program, const QStringList &arguments = {}) const
    {
        return QStringList{QStringLiteral("-t"), QString::number(m_holder.processId()), QStringLiteral("-m"),
                           QStringLiteral("--"), program}
            + arguments;
    }

private:
    QProcess m_holder;
    bool m_mounted = false;
    QString m_error;
};

// Whether a file system is mounted at the path as this process sees its mounts.
bool isMountPointHere(const QString &path)
{
    const QList<QByteArray> mounts = fileBytes(QStringLiteral("/proc/self/mounts")).split('\n');
    for (const QByteArray &mount : mounts) {
        if (mount.split(' ').value(1) == QFile::encodeName(path))
            return true;
    }
    return false;
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstStartOnCleanMachine();
    void ordinaryStart();
    void settingsFileCannotBeUsed_data();
    void settingsFileCannotBeUsed();
    void secondInstanceRaisesTheFirst();
    void simultaneousStartsLeaveOneRunning();
    void mainToolRunning();
    void invalidUpgradeFile_data();
    void invalidUpgradeFile();
    void validUpgradeFileFromElsewhere();
    void runAsUpgradeFileReminds();
    void forcedHandOverReplacesPreviousLauncher();
    void tooLittleSpaceWhileHidden();
    void eventLoopCodeTwoExitsOne();
    void logoffDrainsTheLog();
    void threadRefused_data();
    void threadRefused();
    void language_data();
    void language();
    void highResolutionScreenLine();
};

void TestLauncher::initTestCase()
{
    for (const QString &program : {launcherProgram(), nextLauncherProgram(), standinProgram(), olderStandinProgram()})
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (run through scripts/with-display.sh)");
}

void TestLauncher::cleanupTestCase()
{
    TavexLogging::LogDispatcher::destroyGlobal();
}

void TestLauncher::firstStartOnCleanMachine()
{
    Machine machine;
    QVERIFY(machine.isValid());
    const RunResult result = machine.run(launcherProgram());
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);

    const QStringList log = machine.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first(), kRunFrom.arg(launcherProgram()));
    // The single-instance search runs again once the log is in place, and says so.
    QCOMPARE(log.at(1), QStringLiteral("INFO  checkTavexHalvernRepeatRunning finished, and return: false"));
    QVERIFY(log.contains(flagsLine(false, false, false, false)));
    QCOMPARE(log.last(), kFinished);

    QCOMPARE(fileBytes(machine.mainTool()), fileBytes(standinProgram()));
    QVERIFY(QFileInfo(machine.mainTool()).isExecutable());
    QVERIFY(QDir(machine.installDir()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size() > 3);
    QVERIFY(QFileInfo(machine.shortcut()).size() > 0);
    QCOMPARE(readIniValue(machine.settingsFile(), QStringLiteral("Tool/LanguageType"), QString()),
             QStringLiteral("2"));

    // The run's group in the hand-over file is emptied at the end.
    QSettings handOver(machine.handOverFile(), QSettings::IniFormat);
    QCOMPARE(handOver.allKeys(), QStringList());

    const QList<QStringList> starts = machine.starts();
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first(), (QStringList{machine.mainTool(), machine.installDir(),
                                          QStringLiteral("launch_tavex_lumora")}));
}

void TestLauncher::ordinaryStart()
{
    // The main tool is installed and as new as the launcher; an older run left its log.
    Machine machine;
    QVERIFY(machine.installMainTool());
    const QDateTime installed(QDate(2026, 1, 1), QTime(0, 0));
    {
        QFile mainTool(machine.mainTool());
        QVERIFY(mainTool.open(QIODevice::ReadWrite) && mainTool.setFileTime(installed, QFileDevice::FileModificationTime));
    }
    {
        QFile oldLog(machine.logFile());
        QVERIFY(oldLog.open(QIODevice::WriteOnly));
        oldLog.write("INFO  2026-01-01T00:00:00.000 [main.cpp] run from path: \"/old/setup.exe\" \r\n");
    }

    const RunResult result = machine.run(launcherProgram());
    QCOMPARE(result.exitCode, 0);

    const QStringList log = machine.log();
    QCOMPARE(log.first(), kRunFrom.arg(launcherProgram()));
    QVERIFY(!log.join(QLatin1Char('\n')).contains(QLatin1String("/old/setup.exe")));
    QVERIFY(log.contains(flagsLine(false, false, false, false)));
    QCOMPARE(log.last(), kFinished);
    // Nothing is installed: the install step would log the free space and replace the file.
    QVERIFY(log.filter(QStringLiteral("Detected Available Size")).isEmpty());
    QCOMPARE(QFileInfo(machine.mainTool()).lastModified(), installed);
    QVERIFY(QFile::exists(machine.shortcut()));
    QCOMPARE(machine.starts(), (QList<QStringList>{{machine.mainTool(), machine.installDir(),
                                                    QStringLiteral("launch_tavex_lumora")}}));
}

// A settings file holding a value that claims 2^28 strings in a few bytes: the toolkit would
// throw std::bad_alloc on it. The first install runs to its end with the defaults, says once
// that the file cannot be used, and leaves it as it is.
void TestLauncher::settingsFileCannotBeUsed_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("line");   // "%1": the file's path
    QTest::addColumn<QByteArray>("content");

    const QByteArray bad("bad=@Variant(\\0\\0\\0\\v\\x10\\0\\0\\0)\r\n");
    QTest::newRow("release_version.ini") << "release_version.ini"
                                         << "INFO  [UpgradeToolThread.cpp] run release_version.ini cannot be used: \"%1\""
                                         << "[0c9f1b7e-0000-4000-8000-000000000000]\r\nto_upgrade_file=C:\\\\x\r\n" + bad;
    QTest::newRow("smart.ini") << "smart.ini"
                               << "INFO  [Appearance.cpp] chooseLanguage smart.ini cannot be used: \"%1\""
                               << "[Tool]\r\nThemeType=1\r\nLanguageType=1\r\n" + bad;
}

void TestLauncher::settingsFileCannotBeUsed()
{
    QFETCH(QString, file);
    QFETCH(QString, line);
    QFETCH(QByteArray, content);
    Machine machine;
    const QString path = machine.installDir() + QLatin1Char('/') + file;
    QVERIFY(QDir().mkpath(machine.installDir()));
    QVERIFY(writeBytes(path, content));

    const RunResult result = machine.run(launcherProgram());
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    const QStringList log = machine.log();
    QCOMPARE(log.count(line.arg(path)), 1);
    QVERIFY(log.contains(flagsLine(false, false, false, false)));
    QCOMPARE(log.last(), kFinished);
    QCOMPARE(fileBytes(path), content);
    QCOMPARE(fileBytes(machine.mainTool()), fileBytes(standinProgram()));
    QCOMPARE(machine.starts(), (QList<QStringList>{{machine.mainTool(), machine.installDir(),
                                                    QStringLiteral("launch_tavex_lumora")}}));
}

void TestLauncher::secondInstanceRaisesTheFirst()
{
    Machine machine;
    QDir().mkpath(machine.windows());
    SmallVolume volume(machine.windows());
    if (!volume.isMounted())
        QSKIP(qPrintable(QStringLiteral("a small volume cannot be mounted here: %1").arg(volume.error())));
    QVERIFY(!isMountPointHere(machine.windows()));
    machine.reachFilesThrough(volume.root());

    // Short of space, the first instance stays open with its error until it is closed.
    QProcess first;
    machine.start(first, QStringLiteral("nsenter"), volume.enter(launcherProgram()));
    const platform::WindowHandle window = waitForWindow(launcherProgram());
    QVERIFY(window);
    // It writes nothing more until it is closed once its worker has stopped at the space check
    // and its window has been centred (the second screen line), whichever comes first.
    QVERIFY(waitUntil([&] {
        const QStringList log = machine.log();
        return log.filter(QStringLiteral("Detected Available Size")).size() == 1
            && log.filter(QStringLiteral("\"screen pixel width ")).size() == 2;
    }));
    const QByteArray firstLog = fileBytes(machine.reach(machine.logFile()));

    QWidget cover;
    QVERIFY(coverWith(cover, window));

    const RunResult second = machine.run(QStringLiteral("nsenter"), volume.enter(launcherProgram()));
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(fileBytes(machine.reach(machine.logFile())), firstLog);
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(waitUntil([&] { return isAbove(window, platform::WindowHandle(cover.winId())); }));
    cover.close();

    // The error state's close button ends the first instance normally.
    if (!clickCloseButton(window))
        QSKIP("xdotool is needed to click the close button");
    QVERIFY(first.waitForFinished(kGenerousWaitMs));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(machine.log().last(), kFinished);
    QVERIFY(!QFile::exists(machine.reach(machine.mainTool())));
    QVERIFY(machine.starts().isEmpty());
}

void TestLauncher::simultaneousStartsLeaveOneRunning()
{
    // Instances that all see each other: exactly one goes on (the oldest), the others leave
    // as a second instance does, without a line in its log.
    const int kInstances = 4;
    for (int round = 0; round < 3; ++round) {
        Machine machine;
        // Each launcher waits in a shell for a line on its input, then replaces the shell: the
        // lines go out together, so the launchers start within a moment of each other.
        std::vector<std::unique_ptr<QProcess>> launchers;
        for (int i = 0; i < kInstances; ++i) {
            launchers.emplace_back(new QProcess);
            machine.start(*launchers.back(), QStringLiteral("sh"),
                          {QStringLiteral("-c"), QStringLiteral("read go && exec \"$0\""), launcherProgram()});
            QVERIFY(launchers.back()->waitForStarted());
        }
        for (const auto &launcher : launchers)
            launcher->write("go\n");
        for (const auto &launcher : launchers)
            launcher->waitForBytesWritten();
        QList<int> exitCodes;
        for (const auto &launcher : launchers) {
            QVERIFY(launcher->waitForFinished(120000));
            exitCodes.append(launcher->exitStatus() == QProcess::NormalExit ? launcher->exitCode() : -1);
        }
        std::sort(exitCodes.begin(), exitCodes.end());
        QCOMPARE(exitCodes, (QList<int>{0, 1, 1, 1}));

        const QStringList log = machine.log();
        QCOMPARE(log.count(kRunFrom.arg(launcherProgram())), 1);
        QCOMPARE(log.first(), kRunFrom.arg(launcherProgram()));
        QVERIFY(log.filter(QStringLiteral("[main.cpp] checkTavexHalvernRepeatRunning true")).isEmpty());
        QCOMPARE(log.count(flagsLine(false, false, false, false)), 1);
        QCOMPARE(log.last(), kFinished);
        QCOMPARE(fileBytes(machine.mainTool()), fileBytes(standinProgram()));
        QCOMPARE(machine.starts().size(), 1);
    }
}

void TestLauncher::mainToolRunning()
{
    Machine machine;
    QCOMPARE(machine.run(launcherProgram()).exitCode, 0);
    machine.endStrayProcesses();

    QProcess mainTool;
    QProcessEnvironment env = machine.env();
    env.remove(QStringLiteral("TAVEX_STANDIN_NO_WINDOW"));
    env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("60000"));
    mainTool.setProcessEnvironment(env);
    mainTool.start(machine.mainTool(), {machine.installDir(), QStringLiteral("launch_tavex_lumora")});
    const platform::WindowHandle window = waitForWindow(machine.mainTool());
    QVERIFY(window);
    QWidget cover;
    QVERIFY(coverWith(cover, window));

    const RunResult result = machine.run(launcherProgram());
    QCOMPARE(result.exitCode, 1);
    const QStringList log = machine.log();
    QCOMPARE(log.first(), kRunFrom.arg(launcherProgram()));
    QCOMPARE(log.last(),
             QStringLiteral("INFO  [main.cpp] checkTavexHalvernRunning main tool true from path: \"%1\"")
                 .arg(machine.mainTool()));
    QVERIFY(waitUntil([&] { return isAbove(window, platform::WindowHandle(cover.winId())); }));
    QCOMPARE(machine.starts().size(), 2);   // the install run's start and ours

    mainTool.kill();
    mainTool.waitForFinished();
}

void TestLauncher::invalidUpgradeFile_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("dat");

    QTest::newRow("no .dat companion") << nextLauncherProgram() << "none";
    QTest::newRow("wrong hash") << nextLauncherProgram() << "wrong";
    QTest::newRow("not newer than this launcher") << launcherProgram() << "right";
}

void TestLauncher::invalidUpgradeFile()
{
    QFETCH(QString, program);
    QFETCH(QString, dat);

    Machine machine;
    QVERIFY(machine.installMainTool());
    QVERIFY(machine.placeUpgradeFile(program, dat));

    const RunResult result = machine.run(launcherProgram());
    QCOMPARE(result.exitCode, 0);
    QVERIFY(!QFile::exists(machine.upgradeFile()));
    QCOMPARE(QFile::exists(machine.upgradeDat()), dat != QLatin1String("none"));
    const QStringList log = machine.log();
    const int invalid = log.indexOf(kInvalidUpgrade);
    QVERIFY(invalid > 1);
    QVERIFY(log.at(invalid - 1).startsWith(QLatin1String("INFO  [main.cpp] run upgradeFileVersion:")));
    QCOMPARE(log.at(invalid + 1), QStringLiteral("INFO  [main.cpp] isToUpgradeTool: false"));
    QVERIFY(log.contains(flagsLine(false, false, false, false)));
    QCOMPARE(machine.starts().last(), (QStringList{machine.mainTool(), machine.installDir(),
                                                   QStringLiteral("launch_tavex_lumora")}));
}

void TestLauncher::validUpgradeFileFromElsewhere()
{
    Machine machine;
    QVERIFY(machine.installMainTool());
    QVERIFY(machine.placeUpgradeFile(nextLauncherProgram(), QStringLiteral("right")));

    QProcess launcher;
    machine.start(launcher, launcherProgram());
    // The window stays hidden while the upgrade file takes over.
    bool sawWindow = false;
    while (!launcher.waitForFinished(50)) {
        platform::WindowHandle window = nullptr;
        if (checkTavexHalvernRunning(launcherProgram(), &window) && window)
            sawWindow = true;
    }
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY(!sawWindow);
    // The launcher's own log lines precede the upgrade file's run, which replaces the log.
    machine.endStrayProcesses();
    QVERIFY(QFile::exists(machine.upgradeFile()));
    const QList<QStringList> starts = machine.starts();
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts.first().mid(1), (QStringList{machine.installDir(), QStringLiteral("to_upgrade_reminder")}));
    const QStringList log = machine.log();
    QCOMPARE(log.first(), kRunFrom.arg(machine.upgradeFile()));
    QVERIFY(log.contains(flagsLine(true, false, false, true)));
}

void TestLauncher::runAsUpgradeFileReminds()
{
    Machine machine;
    QVERIFY(machine.installMainTool(olderStandinProgram()));
    QVERIFY(machine.placeUpgradeFile(nextLauncherProgram(), QStringLiteral("right")));

    // "force_upgrade_tool" only counts at index 2 and with this spelling.
    const RunResult result = machine.run(machine.upgradeFile(),
                                         {QStringLiteral("force_upgrade_tool"), QStringLiteral("FORCE_UPGRADE_TOOL")});
    QCOMPARE(result.exitCode, 0);
    const QStringList log = machine.log();
    QCOMPARE(log.first(), kRunFrom.arg(machine.upgradeFile()));
    QVERIFY(log.contains(QStringLiteral("INFO  [main.cpp] isToUpgradeTool: true")));
    QVERIFY(log.contains(flagsLine(true, false, false, true)));
    QCOMPARE(log.last(), kFinished);
    QCOMPARE(machine.starts(), (QList<QStringList>{{machine.mainTool(), machine.installDir(),
                                                    QStringLiteral("to_upgrade_reminder")}}));
    // The older main tool is only reminded, not replaced by the payload.
    QCOMPARE(fileBytes(machine.mainTool()), fileBytes(olderStandinProgram()));
}

void TestLauncher::forcedHandOverReplacesPreviousLauncher()
{
    Machine machine;
    // The previous run came from a downloaded launcher; its log names that copy.
    const QString previous = machine.root() + QStringLiteral("/Downloads/setup.exe");
    QVERIFY(copyProgram(launcherProgram(), previous));
    QCOMPARE(machine.run(previous).exitCode, 0);
    machine.endStrayProcesses();
    QVERIFY(machine.placeUpgradeFile(nextLauncherProgram(), QStringLiteral("right")));

    // The hand-over goes ahead even while the main tool runs; the worker waits for it to end.
    QProcess mainTool;
    machine.start(mainTool, machine.mainTool(), {machine.installDir(), QStringLiteral("launch_tavex_lumora")});
    QVERIFY(mainTool.waitForStarted());
    // Its start is recorded before the hand-over's, however slowly it comes up.
    QVERIFY(waitUntil([&] { return machine.starts().size() == 2; }));

    const RunResult result = machine.run(machine.upgradeFile(), {QStringLiteral("any"), QStringLiteral("force_upgrade_tool")});
    QCOMPARE(result.exitCode, 0);
    mainTool.waitForFinished();

    QCOMPARE(fileBytes(previous), fileBytes(nextLauncherProgram()));
    QVERIFY(!QFile::exists(machine.upgradeFile() + QStringLiteral("_bak")));
    const QStringList log = machine.log();
    QCOMPARE(log.first(), kRunFrom.arg(machine.upgradeFile()));
    QVERIFY(log.contains(QStringLiteral("INFO  autoUpgradeSoftware copy to patch tool succefully!")));
    QVERIFY(log.contains(flagsLine(false, true, true, true)));
    QCOMPARE(log.last(), kFinished);
    QCOMPARE(machine.starts().last(), (QStringList{machine.mainTool(), machine.installDir(),
                                                   QStringLiteral("delete_upgrade_file")}));
}

void TestLauncher::tooLittleSpaceWhileHidden()
{
    Machine machine;
    SmallVolume volume(machine.windows());
    if (!volume.isMounted())
        QSKIP(qPrintable(QStringLiteral("a small volume cannot be mounted here: %1").arg(volume.error())));
    QVERIFY(!isMountPointHere(machine.windows()));
    machine.reachFilesThrough(volume.root());
    QVERIFY(machine.installMainTool());
    QVERIFY(machine.placeUpgradeFile(nextLauncherProgram(), QStringLiteral("right")));

    // A forced hand-over starts hidden and installs: the error must still reach the user.
    QProcess launcher;
    machine.start(launcher, QStringLiteral("nsenter"),
                  volume.enter(machine.upgradeFile(), {QStringLiteral("any"), QStringLiteral("force_upgrade_tool")}));
    const platform::WindowHandle window = waitForWindow(machine.upgradeFile());
    QVERIFY(window);
    // Logged before the window came up, and written by the log's own thread.
    QVERIFY(waitUntil([&] { return machine.log().contains(flagsLine(false, true, true, true)); }));
    // Placed as an ordinary start places its window: in the middle of the primary screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(windowPosition(window), QPoint((screen.width() - 600) / 2, (screen.height() - 220) / 2));
    if (!clickCloseButton(window)) {
        launcher.kill();
        launcher.waitForFinished();
        QSKIP("xdotool is needed to click the close button");
    }
    QVERIFY(launcher.waitForFinished(kGenerousWaitMs));
    QCOMPARE(launcher.exitCode(), 0);
    QCOMPARE(machine.log().last(), kFinished);
    QVERIFY(machine.starts().isEmpty());
}

void TestLauncher::eventLoopCodeTwoExitsOne()
{
    // The preloaded library turns the window's exit(0) into exit(2).
    Machine machine;
    preloadExitControl(machine, QStringLiteral("code2"));
    const RunResult result = machine.run(launcherProgram());
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(machine.log().last(), kFinished);
}

void TestLauncher::logoffDrainsTheLog()
{
    // The preloaded library sends the about-to-quit notification from inside the event loop,
    // as a logoff does. The log is shut down right there: every line before it is written, and
    // nothing after it, not even the closing line, since the process may be gone by then.
    Machine machine;
    preloadExitControl(machine, QStringLiteral("logoff"));
    const RunResult result = machine.run(launcherProgram());
    QCOMPARE(result.exitCode, 0);
    const QStringList log = machine.log();
    QVERIFY(log.size() > 3);
    QVERIFY(!log.contains(kFinished));
    QVERIFY(log.filter(QStringLiteral("[UpgradeToolThread.cpp] run launch file:")).size() == 1);
    QVERIFY(fileBytes(machine.logFile()).endsWith("\r\n"));
}

void TestLauncher::threadRefused_data()
{
    QTest::addColumn<QString>("thread");     // what the refused thread's description holds
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("reported");   // the window's line that says so; null: none

    // The log's writer thread, when it is first made: that statement writes its line itself,
    // and a later one makes the thread.
    QTest::newRow("log writer's, once") << QStringLiteral("TavexLogging::WriterThread") << Refusal::Once
                                        << QString();
    // The install worker's: the window's thread does its work.
    QTest::newRow("install worker's") << QStringLiteral("QThread UpgradeToolThread") << Refusal::FromThenOn
                                      << kWorkerRefused;
}

void TestLauncher::threadRefused()
{
    // The process is at its thread limit when the thread of the row is made. The launcher ends
    // as an ordinary first start does, with a whole log.
    QFETCH(QString, thread);
    QFETCH(Refusal, refusal);
    QFETCH(QString, reported);
    Machine machine;
    const QString record = machine.root() + QStringLiteral("/refused-threads.txt");
    machine.env().insert(QStringLiteral("LD_PRELOAD"), binDir() + QStringLiteral("/libtavex_test_fault_preload.so"));
    machine.env().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    refuseThreads(machine.env(), thread, 1, refusal, record);
    const RunResult result = machine.run(launcherProgram());
    QVERIFY2(result.finished, "the launcher did not end");
    QCOMPARE(result.exitCode, 0);
    // The one creation refused is the row's.
    const QStringList refused = refusedThreads(record);
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.first().contains(thread), qPrintable(refused.first()));

    const QStringList log = machine.log();
    QVERIFY(!log.isEmpty());
    QCOMPARE(log.first(), kRunFrom.arg(launcherProgram()));
    QVERIFY(log.contains(flagsLine(false, false, false, false)));
    QCOMPARE(log.filter(QStringLiteral("[MainWindow.cpp]")), reported.isNull() ? QStringList() : QStringList{reported});
    QCOMPARE(log.filter(QStringLiteral("[UpgradeToolThread.cpp] run launch file:")).size(), 1);
    QCOMPARE(log.last(), kFinished);
    QCOMPARE(machine.starts(), (QList<QStringList>{{machine.mainTool(), machine.installDir(),
                                                    QStringLiteral("launch_tavex_lumora")}}));
}

void TestLauncher::language_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("written");   // null: "smart.ini" gets no language

    QTest::newRow("en_US") << "en_US.UTF-8" << "2";
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << "0";
    QTest::newRow("zh_HK") << "zh_HK.UTF-8" << "1";
    QTest::newRow("zh_SG leaves it") << "zh_SG.UTF-8" << QString();
}

void TestLauncher::language()
{
    QFETCH(QString, lang);
    QFETCH(QString, written);
    Machine machine;
    machine.env().remove(QStringLiteral("LC_ALL"));
    machine.env().insert(QStringLiteral("LANG"), lang);
    QCOMPARE(machine.run(launcherProgram()).exitCode, 0);
    QCOMPARE(readIniValue(machine.settingsFile(), QStringLiteral("Tool/LanguageType"), QString()), written);
}

void TestLauncher::highResolutionScreenLine()
{
    XvfbServer server(3840, 2160, 163);
    if (server.display().isEmpty())
        QSKIP("Xvfb could not be started for a 4K screen");
    Machine machine;
    machine.env().insert(QStringLiteral("DISPLAY"), server.display());
    QCOMPARE(machine.run(launcherProgram()).exitCode, 0);
    // Once for the screen class, once more after the window was centred.
    const QString line = QStringLiteral("INFO  \"screen pixel width 3840, height 2160, physical length "
                                        "598mm, width 337mm, inch size 27.0244\"");
    QCOMPARE(machine.log().count(line), 2);
}

QTEST_MAIN(TestLauncher)
#include "tst_launcher.moc"
