/*
 * Tests checkTavexHalvernRunning and checkTavexHalvernRepeatRunning, which look for processes
 * started from a given executable path and report one of their windows. It also tests the
 * platform:: window and screen helpers those checks use. Each test starts copies of the
 * hostfixture program through start(). The fixture prints a "kind id" line for each window it
 * reports, then "ready"; start() parses these into a Fixture kept in a deque. cleanup() kills the
 * fixtures after each test function. Log lines captured by LogCapture are drained by takeLines()
 * and compared with VERIFY_LINES. initTestCase() points HOME, the XDG folders and WINDIR into the
 * temporary root, and it keeps one fixture alive for the whole run.
 */
#include "ProcessDetection.h"

#include "ConfigPaths.h"

#include "../e2e/XvfbServer.h"

#include "LogCapture.h"
#include "TestWaits.h"
#include <TavexLog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <deque>

using platform::WindowHandle;

namespace {

WindowHandle handle(quintptr id)
{
    // The numbers come from a fixture's "kind id" output or from fixed values, and are turned into
    // the opaque handle type the checks use.
    return reinterpret_cast<WindowHandle>(id);
}

// How the log writes a window handle: QDebug's pointer form.
QString handleText(WindowHandle window)
{
    // The value is in hex with a "0x" prefix: a null handle gives "0x0", the text expected when a
    // running process has no window to report.
    return QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(window), 16);
}

// A started host fixture and the windows it reported.
struct Fixture
{
    std::unique_ptr<QProcess> process;
    // Parallel to kinds: entry i is the window the fixture reported on its i-th "kind id" line.
    QVector<WindowHandle> windows;
    QStringList kinds;
    bool ready = false;   // reported "ready" and every shown window is viewable
    qint64 pid() const { return process->processId(); }
};

// Preset into an out-parameter before a call, so the test can show that a call returning false
// leaves it unchanged.
const WindowHandle kUntouched = handle(0x5a5a);

} // namespace

class TestProcessDetection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noProcess();
    void pathMatching_data();
    void pathMatching();
    void mainToolUnderAnyWindowsDirectoryForm_data();
    void mainToolUnderAnyWindowsDirectoryForm();
    void otherFolderNeverCountsTwice();
    void ownProcessOnly();
    void executableReplacedWhileRunning();
    void windowSelection_data();
    void windowSelection();
    void twoInstances();
    void nullWindowPointer();
    void raiseAndRestore();
    void underWindowManager();
    void noDisplay();
    void screenMetrics_data();
    void screenMetrics();

private:
    QString fixtureIn(const QString &folder) const;
    Fixture &start(const QString &exe, const QStringList &args);
    QStringList takeLines();
    bool haveDisplay() const;
    QProcessEnvironment childEnvironment() const;

    QTemporaryDir m_root;
    QString m_fixtureSource;
    // A deque keeps references to its existing elements valid on push_back, which start() relies
    // on when it returns a reference to the newest fixture.
    std::deque<Fixture> m_children;
    // Kept out of m_children so that cleanup() between test functions never kills it.
    Fixture m_displayKeeper;   // stable references while more are started
};

void TestProcessDetection::initTestCase()
{
    QVERIFY(m_root.isValid());
    const QString home = m_root.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(home));
    // These are set in this process before any child starts; childEnvironment() copies the current
    // environment, so every fixture sees the same folders.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/config")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root.path()));
    // WINDIR points at a folder that does not exist yet; mainToolUnderAnyWindowsDirectoryForm sets
    // it to each row's form only for the duration of its check.
    qputenv("WINDIR", QFile::encodeName(m_root.filePath(QStringLiteral("windows"))));

    m_fixtureSource = QCoreApplication::applicationDirPath() + QStringLiteral("/hostfixture");
    QVERIFY2(QFile::exists(m_fixtureSource), qPrintable(m_fixtureSource));
    // The same program under one file name in two folders, as a second copy of a tool would be.
    for (const QString &folder : {QStringLiteral("a"), QStringLiteral("b")}) {
        QVERIFY(QDir(m_root.path()).mkpath(folder));
        // Both copies share the name "Tavex Fixture.exe", so only the folder tells the two apart.
        QVERIFY(QFile::copy(m_fixtureSource, fixtureIn(folder)));
        // "alink" and "blink" are symbolic links to folders "a" and "b", which pathMatching uses
        // to name the same files another way.
        QVERIFY(QFile::link(m_root.filePath(folder), m_root.filePath(folder + QStringLiteral("link"))));
    }
    // Xvfb resets, refusing connections for a moment, whenever its last client leaves; one
    // client that stays keeps the tests that start and end fixtures from meeting a reset.
    if (haveDisplay()) {
        // The keeper shows one hidden window. start() pushes it onto m_children, so it is moved
        // out and popped before any cleanup() can kill it.
        QVERIFY(start(m_fixtureSource, {QStringLiteral("hidden")}).ready);
        m_displayKeeper = std::move(m_children.back());
        m_children.pop_back();
    }
}

void TestProcessDetection::init()
{
    // This discards whatever was logged before the test function, so each test compares only its
    // own lines.
    takeLines();
}

void TestProcessDetection::cleanup()
{
    for (Fixture &child : m_children) {
        child.process->kill();
        // Each fixture gets up to 10 s to end after kill(); a fixture that outlasts this is still
        // dropped from the list.
        child.process->waitForFinished(10000);
    }
    m_children.clear();
}

void TestProcessDetection::cleanupTestCase()
{
    if (m_displayKeeper.process) {
        m_displayKeeper.process->kill();
        m_displayKeeper.process->waitForFinished(10000);
    }
}

QString TestProcessDetection::fixtureIn(const QString &folder) const
{
    return m_root.filePath(folder + QStringLiteral("/Tavex Fixture.exe"));
}

QProcessEnvironment TestProcessDetection::childEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The fixtures are made to use X11 through xcb, whatever platform plugin the environment
    // names.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

bool TestProcessDetection::haveDisplay() const
{
    platform::ScreenMetrics metrics;
    // desktopScreenMetrics returns false when no display can be opened, as noDisplay shows, so
    // this doubles as a display probe.
    return platform::desktopScreenMetrics(&metrics);
}

// Starts the fixture and waits for its "ready" and for the windows it shows to be viewable.
Fixture &TestProcessDetection::start(const QString &exe, const QStringList &args)
{
    Fixture child;
    child.process = std::make_unique<QProcess>();
    child.process->setProcessEnvironment(childEnvironment());
    child.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.process->start(exe, args);
    // The fixture is stored before any wait, so cleanup() kills it even when a wait below times
    // out or a check in the caller fails.
    m_children.push_back(std::move(child));
    Fixture &started = m_children.back();
    // If the program never starts, the caller gets a fixture with ready still false and no
    // windows.
    if (!started.process->waitForStarted(kGenerousWaitMs))
        return started;
    QByteArray output;
    // Output is read until "ready\n" arrives or a whole wait passes with nothing new.
    while (!output.contains("ready\n") && started.process->waitForReadyRead(kGenerousWaitMs))
        output += started.process->readAllStandardOutput();
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        // Only lines with exactly two space-separated parts are window reports: "visible 4194311"
        // yields kind "visible" and handle 4194311, read as decimal. "ready" has one part and is
        // skipped.
        if (parts.size() != 2)
            continue;
        started.kinds.append(QString::fromLatin1(parts.at(0)));
        started.windows.append(handle(parts.at(1).toULongLong()));
    }
    started.ready = output.contains("ready\n");
    // The loop stops at the first window that fails to become viewable within 10 s. Hidden windows
    // are not waited for.
    for (int i = 0; i < started.windows.size() && started.ready; ++i) {
        const WindowHandle window = started.windows.at(i);
        if (started.kinds.at(i) != QLatin1String("hidden"))
            started.ready = QTest::qWaitFor([window]() { return platform::isWindowVisible(window); },
                                            10000);
    }
    return started;
}

// Drains the log and returns the lines written since the last call.
QStringList TestProcessDetection::takeLines()
{
    const QStringList lines = LogCapture::take();
    // Capturing restarts right away, so the next call returns only the lines logged after this
    // one.
    LogCapture::start();
    return lines;
}

// Empty when each message is the wanted one (every streamed item is followed by a blank).
QString lineMismatch(const QStringList &lines, const QStringList &wanted)
{
    // A count mismatch prints all the lines, so the unexpected extra or missing message can be
    // seen.
    if (lines.size() != wanted.size())
        return QStringLiteral("got lines: ") + lines.join(QStringLiteral(" | "));
    for (int i = 0; i < wanted.size(); ++i) {
        // Each log line carries one trailing blank: "... return: false" is expected as "...
        // return: false ".
        if (lines.at(i) != wanted.at(i) + QLatin1Char(' '))
            return lines.at(i) + QStringLiteral(" / wanted: ") + wanted.at(i);
    }
    return QString();
}

// The do/while(false) wrapper makes the macro a single statement, so it is safe after an unbraced
// if.
#define VERIFY_LINES(lines, wanted)                                                        \
    do {                                                                                   \
        const QString mismatch = lineMismatch((lines), (wanted));                          \
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));                                \
    } while (false)

void TestProcessDetection::noProcess()
{
    WindowHandle window = kUntouched;
    // No process runs from this path, so the out-parameter must keep its preset value and the log
    // holds only the final line.
    QVERIFY(!checkTavexHalvernRunning(m_root.filePath(QStringLiteral("none/Nothing.exe")), &window));
    QCOMPARE(window, kUntouched);
    VERIFY_LINES(takeLines(), QStringList{"checkTavexHalvernRunning finished, and return: false"});

    QVERIFY(!checkTavexHalvernRepeatRunning(m_root.filePath(QStringLiteral("none/Nothing.exe")),
                                            &window));
    QCOMPARE(window, kUntouched);
    VERIFY_LINES(takeLines(),
                 QStringList{"checkTavexHalvernRepeatRunning finished, and return: false"});
}

void TestProcessDetection::pathMatching_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("running");

    const QString exe = fixtureIn(QStringLiteral("a"));
    QString backslashed = exe;
    // The backslash form is built from the same absolute path, so only the separators differ from
    // "exact".
    backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QTest::newRow("exact") << exe << true;
    QTest::newRow("upper case") << exe.toUpper() << true;
    QTest::newRow("lower case") << exe.toLower() << true;
    QTest::newRow("backslashes") << backslashed << true;
    QTest::newRow("upper case and backslashes") << backslashed.toUpper() << true;
    QTest::newRow("same name, other folder") << fixtureIn(QStringLiteral("b")) << false;
    QTest::newRow("other name, same folder")
        << m_root.filePath(QStringLiteral("a/Tavex Fixture2.exe")) << false;
    // A bare file name must not match a process whose full path merely ends in it.
    QTest::newRow("file name alone") << QStringLiteral("Tavex Fixture.exe") << false;
    // /proc names the resolved file: any way of naming that same file matches.
    QTest::newRow("dot-dot form") << m_root.filePath(QStringLiteral("b/../a/Tavex Fixture.exe"))
                                  << true;
    QTest::newRow("through a folder link") << m_root.filePath(QStringLiteral("alink/Tavex Fixture.exe"))
                                           << true;
    QTest::newRow("link to the other folder") << m_root.filePath(QStringLiteral("blink/Tavex Fixture.exe"))
                                              << false;
}

void TestProcessDetection::pathMatching()
{
    QFETCH(QString, query);
    QFETCH(bool, running);
    // The "idle" fixture shows no windows, so a match reports a null window.
    QVERIFY(start(fixtureIn(QStringLiteral("a")), {QStringLiteral("idle")}).ready);
    takeLines();

    WindowHandle window = kUntouched;
    QCOMPARE(checkTavexHalvernRunning(query, &window), running);
    if (running) {
        // A match always writes the out-parameter, here with null, and logs the handle as "0x0"
        // before the final line.
        QCOMPARE(window, WindowHandle(nullptr));
        VERIFY_LINES(takeLines(),
                     (QStringList{"checkTavexHalvernRunning return true, and target hwnd: 0x0",
                                  "checkTavexHalvernRunning finished, and return: true"}));
    } else {
        QCOMPARE(window, kUntouched);
        VERIFY_LINES(takeLines(),
                     QStringList{"checkTavexHalvernRunning finished, and return: false"});
    }
    // One instance is never a repeat.
    window = kUntouched;
    // Only one fixture runs from folder "a", so no path form counts as a repeat.
    QVERIFY(!checkTavexHalvernRepeatRunning(query, &window));
    QCOMPARE(window, kUntouched);
}

// The running main tool is found whatever form WINDIR has, as long as it names the folder that
// holds it.
void TestProcessDetection::mainToolUnderAnyWindowsDirectoryForm_data()
{
    QTest::addColumn<QString>("windir");   // relative to the test's folder

    QTest::newRow("as it is") << "win";
    QTest::newRow("trailing separator") << "win/";
    QTest::newRow("dot part") << "./win";
    // Joined after the root and a '/', this gives a doubled separator before "win".
    QTest::newRow("doubled separator") << "/win";
    QTest::newRow("dot-dot part") << "x/../win";
    QTest::newRow("through a link") << "winlink";
    QTest::newRow("through a link, trailing separator") << "winlink/";
}

void TestProcessDetection::mainToolUnderAnyWindowsDirectoryForm()
{
    QFETCH(QString, windir);
    const QString installDir = m_root.filePath(QStringLiteral("win/TAVEX HALVERN"));
    const QString mainTool = installDir + QStringLiteral("/Tavex Lumora.exe");
    // The install folder, the copy and the "winlink" link are made only for the first row; later
    // rows reuse them, since QFile::link fails when the link already exists.
    if (!QFile::exists(mainTool)) {
        QVERIFY(QDir().mkpath(installDir));
        QVERIFY(QFile::copy(m_fixtureSource, mainTool));
        QVERIFY(QFile::link(m_root.filePath(QStringLiteral("win")), m_root.filePath(QStringLiteral("winlink"))));
    }
    QVERIFY(start(mainTool, {QStringLiteral("idle")}).ready);

    const QByteArray previous = qgetenv("WINDIR");
    // The row's form is joined to the root path, e.g. root + "/" + "x/../win".
    qputenv("WINDIR", QFile::encodeName(m_root.path() + QLatin1Char('/') + windir));
    const QString queried = mainToolExePath();
    const bool running = checkTavexHalvernRunning(queried, nullptr);
    // WINDIR is restored before the check below, so a failing row does not leave the changed value
    // in place for later tests.
    qputenv("WINDIR", previous);
    QVERIFY2(running, qPrintable(queried));
}

void TestProcessDetection::otherFolderNeverCountsTwice()
{
    QVERIFY(start(fixtureIn(QStringLiteral("a")), {QStringLiteral("idle")}).ready);
    QVERIFY(start(fixtureIn(QStringLiteral("b")), {QStringLiteral("idle")}).ready);
    WindowHandle window = kUntouched;
    // One instance runs from each folder. The same file name in another folder is not counted, so
    // neither path is reported as a repeat, and the out-parameter stays untouched.
    QVERIFY(!checkTavexHalvernRepeatRunning(fixtureIn(QStringLiteral("a")), &window));
    QVERIFY(!checkTavexHalvernRepeatRunning(fixtureIn(QStringLiteral("b")), &window));
    QCOMPARE(window, kUntouched);
    // Folder "b" on its own still counts as running.
    QVERIFY(checkTavexHalvernRunning(fixtureIn(QStringLiteral("b")), &window));
}

void TestProcessDetection::ownProcessOnly()
{
    const QString self = QCoreApplication::applicationFilePath();
    WindowHandle window = kUntouched;
    // The test program itself is the only process from its path, so it is running but never a
    // repeat. It shows no window, so the handle is set to null.
    QVERIFY(!checkTavexHalvernRepeatRunning(self, &window));
    QCOMPARE(window, kUntouched);
    QVERIFY(checkTavexHalvernRunning(self, &window));
    QCOMPARE(window, WindowHandle(nullptr));
}

// An installer may replace or remove a running program's file; the process still runs from
// that path, as Windows would report it.
void TestProcessDetection::executableReplacedWhileRunning()
{
    QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("c")));
    const QString exe = fixtureIn(QStringLiteral("c"));
    QVERIFY(QFile::copy(m_fixtureSource, exe));
    QVERIFY(start(exe, {QStringLiteral("idle")}).ready);
    // Two instances run from the same file, so the repeat check has something to find after the
    // file is replaced.
    QVERIFY(start(exe, {QStringLiteral("idle")}).ready);

    QVERIFY(QFile::remove(exe));
    // Both checks must still find the processes after the file is swapped for a new copy, and
    // again after it is removed outright.
    QVERIFY(QFile::copy(m_fixtureSource, exe));
    WindowHandle window = kUntouched;
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QVERIFY(checkTavexHalvernRepeatRunning(exe, &window));

    QVERIFY(QFile::remove(exe));
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QVERIFY(checkTavexHalvernRepeatRunning(exe, &window));
}

void TestProcessDetection::windowSelection_data()
{
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<int>("expected");   // index of the window returned, -1 for none

    QTest::newRow("visible") << QStringList{"visible"} << 0;
    QTest::newRow("hidden only") << QStringList{"hidden"} << -1;
    QTest::newRow("owned by a hidden window") << QStringList{"hidden", "owned"} << -1;
    QTest::newRow("owned window above its owner") << QStringList{"visible", "owned"} << 0;
    QTest::newRow("hidden above visible") << QStringList{"visible", "hidden"} << 0;
    // Windows are shown in list order, so the second one ends up on top and is the one expected.
    QTest::newRow("topmost of two") << QStringList{"visible", "visible"} << 1;
    // The toolkit marks a parentless dialog transient for its client leader window.
    QTest::newRow("dialog without parent") << QStringList{"dialog"} << 0;
    QTest::newRow("owned by a parentless dialog") << QStringList{"dialog", "owned"} << 0;
}

void TestProcessDetection::windowSelection()
{
    QFETCH(QStringList, kinds);
    QFETCH(int, expected);
    if (!haveDisplay())
        QSKIP("needs an X display (run under scripts/with-display.sh)");
    const QString exe = fixtureIn(QStringLiteral("a"));
    const Fixture &child = start(exe, kinds);
    QVERIFY(child.ready);
    // Each kind must have produced exactly one reported window, or the expected index would point
    // at the wrong entry.
    QCOMPARE(child.windows.size(), kinds.size());
    // For a negative index the wanted handle is null: the process is found, but no window
    // qualifies.
    const WindowHandle want = expected < 0 ? nullptr : child.windows.at(expected);
    takeLines();

    WindowHandle window = kUntouched;
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QCOMPARE(window, want);
    VERIFY_LINES(takeLines(),
                 (QStringList{"checkTavexHalvernRunning return true, and target hwnd: " + handleText(want),
                              "checkTavexHalvernRunning finished, and return: true"}));
}

void TestProcessDetection::twoInstances()
{
    if (!haveDisplay())
        QSKIP("needs an X display (run under scripts/with-display.sh)");
    const QString exe = fixtureIn(QStringLiteral("a"));
    const Fixture &one = start(exe, {QStringLiteral("visible")});
    const Fixture &two = start(exe, {QStringLiteral("visible")});
    QVERIFY(one.ready && two.ready);
    // Processes are listed by id: the one with the higher id is the second instance.
    const bool oneFirst = one.pid() < two.pid();
    // value(0) yields null when a fixture reported no window, which the next check rejects.
    const WindowHandle first = (oneFirst ? one : two).windows.value(0);
    const WindowHandle second = (oneFirst ? two : one).windows.value(0);
    QVERIFY(first && second && first != second);
    takeLines();

    WindowHandle window = kUntouched;
    // The path is given in upper case; the repeat check must still match it and report the second
    // instance's window.
    QVERIFY(checkTavexHalvernRepeatRunning(exe.toUpper(), &window));
    QCOMPARE(window, second);
    VERIFY_LINES(takeLines(),
                 (QStringList{"checkTavexHalvernRepeatRunning return true, and target hwnd: "
                                  + handleText(second),
                              "checkTavexHalvernRepeatRunning finished, and return: true"}));

    // The plain running check reports the first instance's window instead.
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QCOMPARE(window, first);
}

void TestProcessDetection::nullWindowPointer()
{
    if (!haveDisplay())
        QSKIP("needs an X display (run under scripts/with-display.sh)");
    const QString exe = fixtureIn(QStringLiteral("a"));
    const Fixture &child = start(exe, {QStringLiteral("visible")});
    QVERIFY(child.ready);
    takeLines();
    // A null out-parameter is accepted by both checks; the running check still logs the handle it
    // found, and the repeat check logs only its final line.
    QVERIFY(checkTavexHalvernRunning(exe, nullptr));
    QVERIFY(!checkTavexHalvernRepeatRunning(exe, nullptr));
    VERIFY_LINES(takeLines(),
                 (QStringList{"checkTavexHalvernRunning return true, and target hwnd: "
                                  + handleText(child.windows.value(0)),
                              "checkTavexHalvernRunning finished, and return: true",
                              "checkTavexHalvernRepeatRunning finished, and return: false"}));
}

// The start-up code raises the window it found: restore maps a hidden window, bringing a
// lower window to the front makes it the first one listed, a closed window no longer exists.
void TestProcessDetection::raiseAndRestore()
{
    if (!haveDisplay())
        QSKIP("needs an X display (run under scripts/with-display.sh)");
    const QString exe = fixtureIn(QStringLiteral("a"));
    Fixture &child = start(exe, {"visible", "visible", "hidden"});
    QVERIFY(child.ready);
    QCOMPARE(child.windows.size(), 3);
    // The two visible windows are shown in order, so the one at index 1 starts on top.
    const WindowHandle lower = child.windows.at(0);
    const WindowHandle upper = child.windows.at(1);
    const WindowHandle hidden = child.windows.at(2);
    QVERIFY(platform::isWindow(hidden));
    QVERIFY(!platform::isWindowVisible(hidden));
    QVERIFY(!platform::isWindow(nullptr));
    // windowProcessId must report the fixture's own process id for its window.
    QCOMPARE(platform::windowProcessId(upper), quint32(child.pid()));

    WindowHandle window = nullptr;
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QCOMPARE(window, upper);

    platform::setForegroundWindow(lower);
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QCOMPARE(window, lower);

    // Restoring maps the hidden window, and bringing it forward makes it the window the check
    // reports.
    platform::showWindowRestore(hidden);
    platform::setForegroundWindow(hidden);
    QVERIFY(platform::isWindowVisible(hidden));
    QVERIFY(checkTavexHalvernRunning(exe, &window));
    QCOMPARE(window, hidden);

    child.process->kill();
    QVERIFY(child.process->waitForFinished(kGenerousWaitMs));
    // The X server removes the windows only after the process is gone, so the test polls instead
    // of checking once.
    QTRY_VERIFY_WITH_TIMEOUT(!platform::isWindow(upper), kGenerousWaitMs);
    // A window that no longer exists reports process id 0 and is not visible.
    QCOMPARE(platform::windowProcessId(upper), 0u);
    QVERIFY(!platform::isWindowVisible(upper));
}

namespace {

// A property of a window (or of the root window for "-root") as xprop prints it.
QString xprop(const QStringList &args)
{
    QProcess xprop;
    // A failed or timed-out run yields empty output, which the polling callers treat as "not yet".
    xprop.start(QStringLiteral("xprop"), args);
    // Asked again and again until a state comes: one answer must not take the whole wait.
    xprop.waitForFinished(10000);
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

QString windowId(WindowHandle window)
{
    // The id is given in decimal; xprop's -id option accepts that form.
    return QString::number(reinterpret_cast<quintptr>(window));
}

} // namespace

// With a window manager the windows come from its stacking list (the root's children are then
// its frames), raising goes through it, and a minimised window still counts as visible, as it
// does on Windows, until it is restored.
void TestProcessDetection::underWindowManager()
{
    // The test is skipped unless Xvfb, xprop and openbox can all be found on PATH.
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("needs Xvfb, xprop and the openbox window manager (Debian: xvfb, x11-utils, openbox)");
    // A display of its own: a window manager on the shared one would change other tests' windows.
    XvfbServer server(1280, 800, 96);
    QVERIFY(!server.display().isEmpty());
    // qgetenv returns a null array when DISPLAY is unset; RestoreDisplay uses that to unset it
    // again rather than set it to empty.
    const QByteArray sharedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", server.display().toLocal8Bit());
    struct RestoreDisplay
    {
        QByteArray display;
        ~RestoreDisplay()
        {
            if (display.isNull())
                qunsetenv("DISPLAY");
            else
                qputenv("DISPLAY", display);
        }
    } restore{sharedDisplay};

    QProcess manager;
    manager.setProcessEnvironment(childEnvironment());
    // --sm-disable keeps openbox from trying to reach a session manager.
    manager.start(openbox, {QStringLiteral("--sm-disable")});
    QVERIFY(manager.waitForStarted(kGenerousWaitMs));
    struct StopManager
    {
        QProcess &process;
        ~StopManager()
        {
            process.kill();
            process.waitForFinished(10000);
        }
    } stopManager{manager};
    // The fixtures end before their display does, also when a check fails.
    struct EndFixtures
    {
        TestProcessDetection *test;
        // cleanup() runs here and again from the test framework after the function returns; the
        // second run finds an empty list.
        ~EndFixtures() { test->cleanup(); }
    } endFixtures{this};
    // Testing starts once openbox has published _NET_SUPPORTING_WM_CHECK on the root window, which
    // is polled for up to 20 s.
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                 .contains(QLatin1String("window id")),
                             20000);

    const QString exe = fixtureIn(QStringLiteral("a"));
    const Fixture &two = start(exe, {QStringLiteral("visible"), QStringLiteral("visible")});
    QVERIFY(two.ready);
    const WindowHandle lower = two.windows.at(0);
    const WindowHandle upper = two.windows.at(1);
    WindowHandle window = nullptr;
    // Stacking reaches the window manager's list asynchronously, so the check is retried until the
    // top window is reported.
    QTRY_VERIFY_WITH_TIMEOUT(checkTavexHalvernRunning(exe, &window) && window == upper, 10000);
    platform::setForegroundWindow(lower);
    QTRY_VERIFY_WITH_TIMEOUT(checkTavexHalvernRunning(exe, &window) && window == lower, 10000);
    // The window manager must have made the lowered window active: xprop prints its id in hex in
    // this exact form.
    QCOMPARE(xprop({QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")}).trimmed(),
             QStringLiteral("_NET_ACTIVE_WINDOW(WINDOW): window id # 0x")
                 + QString::number(reinterpret_cast<quintptr>(lower), 16));

    const QString other = fixtureIn(QStringLiteral("b"));
    const Fixture &minimized = start(other, {QStringLiteral("minimized")});
    QVERIFY(minimized.ready);
    const WindowHandle iconic = minimized.windows.at(0);
    // The fixture's "minimized" window is waited on until the window manager reports it as Iconic.
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-id"), windowId(iconic), QStringLiteral("WM_STATE")})
                                 .contains(QLatin1String("Iconic")),
                             10000);
    QVERIFY(checkTavexHalvernRunning(other, &window));
    // The minimised window still counts as visible, so it is the one reported.
    QCOMPARE(window, iconic);
    platform::showWindowRestore(iconic);
    platform::setForegroundWindow(iconic);
    // Restoring must bring the window back to the Normal state through the window manager, and it
    // is then reported as the target.
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-id"), windowId(iconic), QStringLiteral("WM_STATE")})
                                 .contains(QLatin1String("Normal")),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(checkTavexHalvernRunning(other, &window) && window == iconic, 10000);
}

void TestProcessDetection::noDisplay()
{
    const QByteArray display = qgetenv("DISPLAY");
    // DISPLAY stays unset for the fixture and for every platform call below. It is put back before
    // any check, so a failing check cannot leave it unset.
    qunsetenv("DISPLAY");
    const QString exe = fixtureIn(QStringLiteral("a"));
    // The "idle" fixture shows no windows, so it can run without a display.
    const bool started = start(exe, {QStringLiteral("idle")}).ready;

    int calls = 0;
    const bool enumerated = platform::enumWindows(
        [](WindowHandle, quintptr param) { ++*reinterpret_cast<int *>(param); return true; },
        reinterpret_cast<quintptr>(&calls));
    platform::ScreenMetrics metrics;
    // The nonzero preset shows that a failed metrics call zeroes the fields instead of leaving
    // them unchanged.
    metrics.pixelWidth = 7;
    const bool haveMetrics = platform::desktopScreenMetrics(&metrics);
    WindowHandle window = kUntouched;
    const bool running = checkTavexHalvernRunning(exe, &window);
    if (!display.isNull())
        qputenv("DISPLAY", display);

    QVERIFY(started);
    QVERIFY(enumerated);
    QCOMPARE(calls, 0);
    QVERIFY(!haveMetrics);
    QCOMPARE(metrics.pixelWidth, 0);
    QCOMPARE(metrics.widthMm, 0);
    // The process is still found without a display, and its window is reported as null.
    QVERIFY(running);
    QCOMPARE(window, WindowHandle(nullptr));
}

void TestProcessDetection::screenMetrics_data()
{
    QTest::addColumn<QString>("screen");   // Xvfb's -screen and -dpi, empty for no display
    QTest::addColumn<QString>("expected");

    // Xvfb derives millimetres from the dots per inch: 1600 px at 96 dpi is 423 mm.
    QTest::newRow("1600x900 at 96 dpi") << "-screen 0 1600x900x24 -dpi 96"
                                        << "true 1600 900 423 238";
    // The rows expect rounding to the nearest millimetre: 3840 px at 192 dpi is 508.0 mm, and 2160
    // px is 285.75 mm, given as 286.
    QTest::newRow("3840x2160 at 192 dpi") << "-screen 0 3840x2160x24 -dpi 192"
                                          << "true 3840 2160 508 286";
    // With no display, the fixture is expected to report failure and all zero values.
    QTest::newRow("no display") << "" << "false 0 0 0 0";
}

void TestProcessDetection::screenMetrics()
{
    QFETCH(QString, screen);
    QFETCH(QString, expected);
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    // Only rows that need a display are skipped when xvfb-run is missing.
    if (!screen.isEmpty() && xvfbRun.isEmpty())
        QSKIP("xvfb-run is not installed");

    QProcess probe;
    QProcessEnvironment env = childEnvironment();
    // DISPLAY is removed so the "no display" row truly has none, and the other rows see only the
    // server that xvfb-run starts.
    env.remove(QStringLiteral("DISPLAY"));
    probe.setProcessEnvironment(env);
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (screen.isEmpty())
        probe.start(m_fixtureSource, {QStringLiteral("metrics")});
    else
        probe.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), screen, m_fixtureSource,
                              QStringLiteral("metrics")});
    QVERIFY(probe.waitForFinished(kGenerousWaitMs));
    QCOMPARE(probe.exitCode(), 0);
    // The fixture prints its success flag, then pixel width and height, then millimetre width and
    // height, separated by blanks.
    QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), expected);
}

QTEST_GUILESS_MAIN(TestProcessDetection)
#include "tst_processdetection.moc"
