// The run command's run half (scripts/run-launcher.sh, which scripts/run.sh calls after the
// build) on a stand-in machine folder of its own, with this build's launcher; and the command
// lines of the scripts, and the set-up and screenshot scripts' builds.

#include "CommandLineAnswer.h"
#include "LauncherMachine.h"

#include <QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace e2e;

namespace {

struct ScriptRun
{
    int exitCode = -1;
    QString output;
};

// A machine folder for the script; what its runs started is ended with it.
class ScriptMachine
{
public:
    // installDirBytes: the install folder's path gets exactly that many bytes (0: as it comes).
    explicit ScriptMachine(int installDirBytes = 0) : m_path(QFileInfo(m_dir.path()).canonicalFilePath())
    {
        if (installDirBytes > 0) {
            m_path = pathOfLength(m_path, installDirBytes - int(qstrlen("/Windows/TAVEX HALVERN")));
            QDir().mkpath(m_path);
        }
    }
    ~ScriptMachine() { endProcessesUnder(m_path); }
    ScriptMachine(const ScriptMachine &) = delete;
    ScriptMachine &operator=(const ScriptMachine &) = delete;

    QString path() const { return m_path; }
    QString installDir() const { return m_path + QStringLiteral("/Windows/TAVEX HALVERN"); }
    QString mainTool() const { return installDir() + QStringLiteral("/Tavex Lumora.exe"); }
    QString log() const { return installDir() + QStringLiteral("/tavex_lanuch_log.txt"); }
    QByteArray starts() const { return fileBytes(m_path + QStringLiteral("/main-tool-starts.txt")); }

    // piped: the script's output goes through a pipe to another program, as in "... | cat".
    void start(QProcess &script, const QString &build = QStringLiteral(BUILD_DIR),
               const QProcessEnvironment &extra = QProcessEnvironment(), bool piped = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The main tool outlives the launcher for as long as a test could take.
        env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("600000"));
        env.insert(extra);
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        if (piped)
            script.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("bash \"$@\" 2>&1 | cat"),
                                                  QStringLiteral("bash"), QStringLiteral(RUN_SCRIPT), build, m_path});
        else
            script.start(QStringLiteral("bash"), {QStringLiteral(RUN_SCRIPT), build, m_path});
    }

    static ScriptRun finish(QProcess &script)
    {
        ScriptRun result;
        if (!script.waitForFinished(kGenerousWaitMs)) {
            script.kill();
            script.waitForFinished();
        }
        result.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
        result.output = QString::fromLocal8Bit(script.readAll());
        return result;
    }

    ScriptRun run(const QString &build = QStringLiteral(BUILD_DIR),
                  const QProcessEnvironment &extra = QProcessEnvironment(), bool piped = false) const
    {
        QProcess script;
        start(script, build, extra, piped);
        return finish(script);
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QString summaryLine(const QString &label, const QString &value)
{
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -21).arg(value);
}

QString outcomeLine(const QString &outcome)
{
    return summaryLine(QStringLiteral("This run"), outcome);
}

// What the summary says this run did.
QString outcomeOf(const QString &output)
{
    const QString label = QStringLiteral("This run:");
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(label))
            return line.mid(label.size()).trimmed();
    }
    return QString();
}

const QString kInstalled = QStringLiteral("installed the payload and started the main tool");
const QString kLaunchOnly =
    QStringLiteral("launch only: the installed main tool is as new as the launcher, nothing installed");
const QString kStartedAgain = QStringLiteral("; it did not come up, so the launcher started it once more (see the log)");
const QString kAnotherInstance = QStringLiteral("refused to run: another instance of this launcher runs (%1)")
                                     .arg(QStringLiteral(BUILD_DIR "/bin/TavexLauncher"));

// Another instance of the same launcher, on a machine of its own, that stays up (its event loop
// never ends): a launcher started meanwhile leaves as a second instance, without a log line.
class HeldLauncher
{
public:
    HeldLauncher()
    {
        m_machine.env().insert(QStringLiteral("LD_PRELOAD"),
                               binDir() + QStringLiteral("/libtavex_e2e_exit_preload.so"));
        m_machine.env().insert(QStringLiteral("TAVEX_E2E_EXIT"), QStringLiteral("stay"));
        m_machine.env().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        m_machine.start(m_process, launcherProgram());
    }
    ~HeldLauncher()
    {
        m_process.kill();
        m_process.waitForFinished();
        // The main tool it started stays as well: the preloaded library is inherited.
        endProcessesUnder(m_machine.root());
    }
    HeldLauncher(const HeldLauncher &) = delete;
    HeldLauncher &operator=(const HeldLauncher &) = delete;

    bool waitForStarted() { return m_process.waitForStarted(); }
    qint64 processId() const { return m_process.processId(); }

private:
    Machine m_machine;
    QProcess m_process;
};

// A copy of a harmless long-running program, started from the given place.
bool startCopyOfSleep(QProcess &process, const QString &path)
{
    if (!copyProgram(QStandardPaths::findExecutable(QStringLiteral("sleep")), path))
        return false;
    process.start(path, {QStringLiteral("600")});
    return process.waitForStarted();
}

// A build folder of the test's own whose launcher is the given shell script.
bool makeScriptBuild(const QString &buildDir, const QString &script)
{
    QDir().mkpath(buildDir + QStringLiteral("/bin"));
    QFile launcher(buildDir + QStringLiteral("/bin/TavexLauncher"));
    return launcher.open(QIODevice::WriteOnly)
        && launcher.write(QStringLiteral("#!/bin/sh\n%1\n").arg(script).toUtf8()) > 0
        && launcher.setPermissions(launcher.permissions() | QFile::ExeOwner);
}

QVector<quint32> idsIn(const QString &text)
{
    QVector<quint32> ids;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        ids.append(word.toUInt());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The environment of the test's process without a turn it may have been given: a script
// started from here takes the turns of its own.
QProcessEnvironment environmentWithoutTurn()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TAVEX_TURN_HELD"));
    return env;
}

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repeatedAtOnceOnlyLaunches();
    void concurrentRunsTakeTurns_data();
    void concurrentRunsTakeTurns();
    void launcherFaultsAreReported_data();
    void launcherFaultsAreReported();
    void unwrittenFilesAreCounted();
    void otherMainToolIsReportedAsLogged_data();
    void otherMainToolIsReportedAsLogged();
    void unwritableLogIsReported_data();
    void unwritableLogIsReported();
    void secondInstanceNamedAfterTheOtherEnded();
    void runsOfOneBuildTakeTurns();
    void endedTestLeavesNothingOutside_data();
    void endedTestLeavesNothingOutside();
    void scriptsTakeTheirArguments_data();
    void scriptsTakeTheirArguments();
    void setupConfiguresOnlyWhenNeeded();
    void screenshotsTakeTheBuildFoldersTurn();
};

void TestRunScript::initTestCase()
{
    QVERIFY(QFileInfo::exists(QStringLiteral(RUN_SCRIPT)));
    QCOMPARE(QFileInfo(launcherProgram()).canonicalFilePath(),
             QFileInfo(QStringLiteral(BUILD_DIR "/bin/TavexLauncher")).canonicalFilePath());
}

void TestRunScript::repeatedAtOnceOnlyLaunches()
{
    ScriptMachine machine;
    QVERIFY(!machine.path().isEmpty());
    // Piped, the run ends with its launcher: the main tool it started does not hold the pipe.
    const ScriptRun first = machine.run(QStringLiteral(BUILD_DIR), QProcessEnvironment(), true);
    QVERIFY2(first.exitCode == 0, qPrintable(first.output));
    QVERIFY2(first.output.contains(outcomeLine(kInstalled)), qPrintable(first.output));
    // The first run's main tool still runs from the machine when the second run begins.
    const QString windows = machine.path() + QStringLiteral("/Windows");
    const QVector<quint32> firstMainTool = processesUnder(machine.path());
    QCOMPARE(firstMainTool.size(), 1);
    const QDateTime installed = QFileInfo(machine.mainTool()).lastModified();
    // Beside it, another program running from the Windows directory, and one of the user's in
    // the machine folder: only what runs from the Windows directory is the runs' own.
    QProcess fromWindows;
    QVERIFY(startCopyOfSleep(fromWindows, windows + QStringLiteral("/Other/sleep")));
    QProcess users;
    QVERIFY(startCopyOfSleep(users, machine.path() + QStringLiteral("/tools/sleep")));
    QVector<quint32> previous = processesUnder(windows);
    std::sort(previous.begin(), previous.end());
    QCOMPARE(previous.size(), 2);

    const ScriptRun second = machine.run();
    QVERIFY2(second.exitCode == 0, qPrintable(second.output));
    const QString endingLine = second.output.section(QLatin1Char('\n'), 0, 0);
    const QString ending = QStringLiteral("Ending what the previous run started (process ");
    QVERIFY2(endingLine.startsWith(ending) && endingLine.endsWith(QLatin1Char(')')), qPrintable(second.output));
    QCOMPARE(idsIn(endingLine.mid(ending.size()).chopped(1)), previous);
    QVERIFY2(second.output.contains(outcomeLine(kLaunchOnly)), qPrintable(second.output));
    QVERIFY(!processesUnder(machine.path()).contains(firstMainTool.first()));
    QVERIFY(fromWindows.waitForFinished(kGenerousWaitMs));
    QVERIFY(processesUnder(machine.path() + QStringLiteral("/tools")).contains(quint32(users.processId())));
    users.kill();
    users.waitForFinished();

    // The second run only launched: no install step in its log, the main tool left as it was,
    // and one start of it.
    const QStringList log = logLines(machine.log());
    QVERIFY(log.contains(QStringLiteral("INFO  [UpgradeToolThread.cpp] run launch file: \"%1\"").arg(machine.mainTool())));
    QVERIFY(log.filter(QStringLiteral("Detected Available Size")).isEmpty());
    QCOMPARE(QFileInfo(machine.mainTool()).lastModified(), installed);
    const QByteArray start = QJsonDocument(QJsonArray{machine.mainTool(), machine.installDir(),
                                                      QStringLiteral("launch_tavex_lumora")})
                                 .toJson(QJsonDocument::Compact);
    QCOMPARE(machine.starts().trimmed(), start);
    QVERIFY(second.output.contains(summaryLine(QStringLiteral("Main tool started as"), QString::fromUtf8(start))));
}

void TestRunScript::concurrentRunsTakeTurns_data()
{
    QTest::addColumn<bool>("besideAnotherLauncher");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outcomes");

    QTest::newRow("alone") << false << 0 << QStringList{kInstalled, kLaunchOnly};
    QTest::newRow("beside another launcher") << true << 1 << QStringList{kAnotherInstance, kAnotherInstance};
}

// Two runs of one machine at once: each one's summary tells what its own launcher did.
void TestRunScript::concurrentRunsTakeTurns()
{
    QFETCH(bool, besideAnotherLauncher);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outcomes);

    std::unique_ptr<HeldLauncher> other;
    if (besideAnotherLauncher) {
        other = std::make_unique<HeldLauncher>();
        QVERIFY(other->waitForStarted());
    }
    ScriptMachine machine;
    QProcess scripts[2];
    for (QProcess &script : scripts)
        machine.start(script);
    const ScriptRun runs[2] = {ScriptMachine::finish(scripts[0]), ScriptMachine::finish(scripts[1])};
    other.reset();

    QStringList seen;
    for (const ScriptRun &run : runs) {
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
        seen.append(outcomeOf(run.output));
    }
    seen.sort();
    outcomes.sort();
    QCOMPARE(seen, outcomes);

    // Refused runs start nothing and leave no log: the launcher leaves before it opens one.
    if (besideAnotherLauncher) {
        for (const ScriptRun &run : runs)
            QVERIFY2(run.output.contains(summaryLine(QStringLiteral("Main tool started as"),
                                                     QStringLiteral("(no start recorded)"))),
                     qPrintable(run.output));
        QVERIFY(!QFile::exists(machine.log()));
        return;
    }
    // The run that only launched ended the other one's main tool first; both started it.
    const ScriptRun &launchOnly = runs[0].output.contains(outcomeLine(kLaunchOnly)) ? runs[0] : runs[1];
    QVERIFY2(launchOnly.output.contains(QStringLiteral("Ending what the previous run started (process ")),
             qPrintable(launchOnly.output));
    for (const ScriptRun &run : runs)
        QVERIFY2(!run.output.contains(QStringLiteral("(no start recorded)")), qPrintable(run.output));
    QCOMPARE(processesUnder(machine.path()).size(), 1);
}

void TestRunScript::launcherFaultsAreReported_data()
{
    // The build folder: none, one without a launcher, or one whose launcher is this shell script.
    QTest::addColumn<QString>("build");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    const QString noLauncher = QStringLiteral("No launcher at %1/bin/TavexLauncher: build it first "
                                              "(scripts/setup.sh %1)\n");
    const QString failed = QStringLiteral("the launcher failed (exit code %1, see its output)");
    QTest::newRow("no build folder") << QStringLiteral("missing") << 2 << noLauncher;
    QTest::newRow("no launcher in the build") << QStringLiteral("empty") << 2 << noLauncher;
    // As the sanitizer build's leak checker ends an install.
    QTest::newRow("exit 1 after an install")
        << QStringLiteral("mkdir -p \"$WINDIR/TAVEX HALVERN\"\n"
                          "echo 'INFO  [UpgradeToolThread.cpp] unZipResourceMainTool finished' "
                          "> \"$WINDIR/TAVEX HALVERN/tavex_lanuch_log.txt\"\n"
                          "exit 1")
        << 1 << outcomeLine(failed.arg(1));
    // As a second instance leaves, but no other instance runs.
    QTest::newRow("exit 1 without a log") << QStringLiteral("exit 1") << 1 << outcomeLine(failed.arg(1));
    QTest::newRow("exit 3") << QStringLiteral("exit 3") << 3 << outcomeLine(failed.arg(3));
}

void TestRunScript::launcherFaultsAreReported()
{
    QFETCH(QString, build);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    const QString buildDir = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/build");
    if (build == QLatin1String("empty")) {
        QVERIFY(QDir().mkpath(buildDir));
    } else if (build != QLatin1String("missing")) {
        QVERIFY(makeScriptBuild(buildDir, build));
    }

    ScriptMachine machine;
    const ScriptRun run = machine.run(buildDir);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
    if (exitCode == 2)
        QCOMPARE(run.output, expected.arg(buildDir));
    else
        QVERIFY2(run.output.contains(expected), qPrintable(run.output));
}

// A file where the archive has a folder: the files inside it cannot be written, and the summary
// says how many.
void TestRunScript::unwrittenFilesAreCounted()
{
    ScriptMachine machine;
    QVERIFY(QDir().mkpath(machine.installDir()));
    QFile inTheWay(machine.installDir() + QStringLiteral("/styles"));
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();

    const ScriptRun run = machine.run();
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    const QString failed = QStringLiteral("unZipResourceFiles create dest file %1/styles/").arg(machine.installDir());
    const int unwritten = logLines(machine.log()).filter(failed).size();
    QVERIFY(unwritten > 1);
    QCOMPARE(outcomeOf(run.output), QStringLiteral("%1; %2 files could not be written (see the log)")
                                        .arg(kInstalled)
                                        .arg(unwritten));
}

void TestRunScript::otherMainToolIsReportedAsLogged_data()
{
    QTest::addColumn<QString>("version");   // empty: the program has none
    QTest::addColumn<QString>("launchOnly");

    QTest::newRow("without a version")
        << QString()
        << QStringLiteral("launch only: the installed main tool has no version (the log shows mainToolVersion: \"\"), "
                          "nothing installed");
    QTest::newRow("newer than the launcher")
        << QStringLiteral("5.0.0.1")
        << QStringLiteral("launch only: the installed main tool is version 5.0.0.1, the launcher %1 (see the log), "
                          "nothing installed")
               .arg(QStringLiteral(LAUNCHER_VERSION));
}

// A Windows program installed as the main tool, as with the real payload: it is not older than
// the launcher, so nothing is installed over it; it cannot run here and notes no start. The
// summary says what the log shows, and waits for no record.
void TestRunScript::otherMainToolIsReportedAsLogged()
{
    QFETCH(QString, version);
    QFETCH(QString, launchOnly);

    ScriptMachine machine;
    QVERIFY(QDir().mkpath(machine.installDir()));
    if (version.isEmpty()) {
        QVERIFY(writeBytes(machine.mainTool(), QByteArray("MZ") + QByteArray(4094, '\0')));
    } else {
        QProcess gen;
        gen.start(binDir() + QStringLiteral("/tavex_versionblock"),
                  {machine.mainTool(), QStringLiteral("--pe32"), QStringLiteral("--file-version"), version,
                   QStringLiteral("--product-version"), version, QStringLiteral("--string"),
                   QStringLiteral("FileVersion=") + version});
        QVERIFY(gen.waitForFinished(kGenerousWaitMs) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0);
    }

    const ScriptRun run = machine.run();
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QCOMPARE(outcomeOf(run.output), launchOnly + kStartedAgain);
    QVERIFY2(run.output.contains(summaryLine(QStringLiteral("Main tool started as"),
                                             QStringLiteral("(not recorded: only the stand-in main tool notes its starts)"))),
             qPrintable(run.output));
    const QStringList log = logLines(machine.log());
    QVERIFY(!log.filter(QStringLiteral("run mainToolVersion: \"%1\" patchToolVersion: \"%2\"")
                            .arg(version, QStringLiteral(LAUNCHER_VERSION)))
                 .isEmpty());
    QVERIFY(!log.filter(QStringLiteral("run launch failed and retry")).isEmpty());
}

void TestRunScript::unwritableLogIsReported_data()
{
    QTest::addColumn<int>("installDirBytes");
    QTest::addColumn<bool>("mainToolStarts");

    // The log's path, 21 bytes longer, passes the longest path the system takes (4,095 bytes);
    // the main tool's, 17 bytes longer, does not.
    QTest::newRow("log only") << 4075 << true;
    // No file of the payload fits: nothing is installed.
    QTest::newRow("no file") << 4090 << false;
}

// The launcher cannot open its log: the summary says so and claims nothing the log would tell.
void TestRunScript::unwritableLogIsReported()
{
    QFETCH(int, installDirBytes);
    QFETCH(bool, mainToolStarts);

    ScriptMachine machine(installDirBytes);
    QCOMPARE(QFile::encodeName(machine.installDir()).size(), installDirBytes);
    const ScriptRun run = machine.run();
    QVERIFY2(run.exitCode == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("TavexLog: could not open log file ") + machine.log()),
             qPrintable(run.output));
    QCOMPARE(outcomeOf(run.output),
             QStringLiteral("the launcher could not write its log (see its output), so what it did is not known"));
    // What can be seen without the log is still told: the main tool's own record of its start.
    const QByteArray starts = machine.starts().trimmed();
    QCOMPARE(!starts.isEmpty(), mainToolStarts);
    QVERIFY2(run.output.contains(summaryLine(QStringLiteral("Main tool started as"),
                                             mainToolStarts ? QString::fromUtf8(starts)
                                                            : QStringLiteral("(no start recorded)"))),
             qPrintable(run.output));
}

// The instance that the run's launcher gave way to ends just as that launcher leaves, before the
// script looks at the processes again: the summary still names it.
void TestRunScript::secondInstanceNamedAfterTheOtherEnded()
{
    HeldLauncher other;
    QVERIFY(other.waitForStarted());
    ScriptMachine machine;
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("LD_PRELOAD"), binDir() + QStringLiteral("/libtavex_e2e_end_at_exit_preload.so"));
    extra.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    extra.insert(QStringLiteral("TAVEX_E2E_END_AT_EXIT"), QString::number(other.processId()));

    const ScriptRun run = machine.run(QStringLiteral(BUILD_DIR), extra);
    QVERIFY2(run.exitCode == 1, qPrintable(run.output));
    QCOMPARE(outcomeOf(run.output), kAnotherInstance);
    QVERIFY(!QFile::exists(machine.log()));
}

// Two runs of one build on machines of their own: the later one waits, saying for what, while
// the earlier one's launcher runs.
void TestRunScript::runsOfOneBuildTakeTurns()
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    const QString buildDir = root + QStringLiteral("/build");
    const QString go = root + QStringLiteral("/go");
    // The launcher runs until the test lets it go (bounded, should the test fail meanwhile).
    QVERIFY(makeScriptBuild(buildDir, QStringLiteral("for i in $(seq 1200); do [ -e '%1' ] && exit 0; "
                                                     "sleep 0.1; done; exit 3").arg(go)));
    ScriptMachine machines[2];
    QProcess first;
    machines[0].start(first, buildDir);
    QVERIFY(first.waitForStarted());
    // The first run holds the turn once its launcher runs: the launcher's start is noted first.
    QVERIFY(waitUntil([&] { return QFile::exists(machines[0].path() + QStringLiteral("/launcher-started")); }));
    QProcess second;
    machines[1].start(second, buildDir);
    const QString waiting = QStringLiteral("Waiting for a run of %1 (process %2) to end\n")
                                .arg(buildDir)
                                .arg(first.processId());
    QByteArray seen;
    QVERIFY(waitUntil([&] {
        second.waitForReadyRead(100);
        seen += second.readAll();
        return seen.contains(waiting.toUtf8());
    }));
    QVERIFY(!QFile::exists(machines[1].path() + QStringLiteral("/launcher-started")));

    QFile(go).open(QIODevice::WriteOnly);
    const ScriptRun runs[2] = {ScriptMachine::finish(first), ScriptMachine::finish(second)};
    for (const ScriptRun &run : runs) {
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QCOMPARE(outcomeOf(run.output), QStringLiteral("ended without starting anything (see the log)"));
    }
    QVERIFY2(!runs[0].output.contains(QStringLiteral("Waiting")), qPrintable(runs[0].output));
}

void TestRunScript::endedTestLeavesNothingOutside_data()
{
    // How a test run through the scripts as ctest runs it is ended: SIGKILL to every one of its
    // processes at once, as ctest ends a test past its time, or SIGINT, as Ctrl-C.
    QTest::addColumn<int>("signal");
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("interrupted") << int(SIGINT);
}

// Its temporaries lie in its own folder of the build folder (and of /dev/shm), which its next
// run empties; its X server ends properly, its socket in /tmp/.X11-unix going with it.
void TestRunScript::endedTestLeavesNothingOutside()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("test-temporaries/tst_example"));
    const QStringList wrapped{QStringLiteral(SCRIPTS_DIR "/test-temporaries.sh"), folder,
                              QStringLiteral(SCRIPTS_DIR "/private-display.sh")};
    QProcess test;
    // A process group of its own, which the signal reaches as a whole.
    test.start(QStringLiteral("setsid"), wrapped + QStringList{QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mktemp -d; echo \"$TAVEX_TEST_MEMORY_FOLDER\"; echo \"$DISPLAY\"; exec sleep 600")});
    QByteArray output;
    QVERIFY(waitUntil([&] {
        test.waitForReadyRead(100);
        output += test.readAllStandardOutput();
        return output.count('\n') == 3;
    }));
    const QStringList lines = QString::fromLocal8Bit(output).split(QLatin1Char('\n'));
    const QString temporary = lines.at(0);
    const QString memory = lines.at(1);
    QVERIFY2(temporary.startsWith(folder + QLatin1Char('/')), qPrintable(temporary));
    QVERIFY2(memory.isEmpty() || (memory.startsWith(QLatin1String("/dev/shm/")) && QFileInfo(memory).isDir()),
             qPrintable(memory));
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + lines.at(2).mid(1);
    struct stat before;
    QVERIFY2(::stat(QFile::encodeName(socket).constData(), &before) == 0, qPrintable(socket));

    QVERIFY(::kill(-pid_t(test.processId()), signal) == 0);
    QVERIFY(test.waitForFinished(kGenerousWaitMs));
    // Gone, or made anew by another server that took the display's number meanwhile.
    QVERIFY(waitUntil([&] {
        struct stat now;
        return ::stat(QFile::encodeName(socket).constData(), &now) != 0 || now.st_ino != before.st_ino;
    }));
    // Interrupted, the folders go with it; killed, the next run empties them.
    QCOMPARE(QFileInfo::exists(temporary), signal == SIGKILL);
    QCOMPARE(!memory.isEmpty() && QFileInfo::exists(memory), !memory.isEmpty() && signal == SIGKILL);
    QProcess next;
    next.start(wrapped.first(), {folder, QStringLiteral("true")});
    QVERIFY(next.waitForFinished(kGenerousWaitMs));
    QCOMPARE(next.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(memory.isEmpty() || !QFileInfo::exists(memory));
}

void TestRunScript::scriptsTakeTheirArguments_data()
{
    // The usage goes to standard output for --help (exit code 0), to standard error after the
    // reason for a refusal (exit code 2). Scripts by their path in the checkout.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("refusal");

    const QStringList scripts{QStringLiteral("scripts/run.sh"), QStringLiteral("scripts/test.sh"),
                              QStringLiteral("scripts/setup.sh"), QStringLiteral("scripts/run-launcher.sh"),
                              QStringLiteral("scripts/screenshots.sh"), QStringLiteral("scripts/with-display.sh"),
                              QStringLiteral("scripts/private-display.sh"), QStringLiteral("scripts/test-temporaries.sh"),
                              QStringLiteral("scripts/test-part.sh"), QStringLiteral(".ci/run")};
    for (const QString &script : scripts)
        QTest::addRow("%s --help", qPrintable(script)) << script << QStringList{QStringLiteral("--help")} << 0 << QString();
    const auto refused = [](const char *script, const QStringList &arguments, const char *refusal) {
        QTest::addRow("%s %s", script, qPrintable(arguments.join(QLatin1Char(' '))))
            << QString::fromLatin1(script) << arguments << 2 << QString::fromLatin1(refusal);
    };
    refused("scripts/run.sh", {QStringLiteral("--verbose")}, "unknown option --verbose");
    refused("scripts/run.sh", {QStringLiteral("build")}, "too many arguments: build");
    refused("scripts/test.sh", {QStringLiteral("--sanitise")}, "unknown option --sanitise");
    refused("scripts/setup.sh", {QStringLiteral("build"), QStringLiteral("--fresh")},
            "unknown option --fresh (cmake gets -D<variable>=<value> or -U<variable>)");
    refused("scripts/run-launcher.sh", {QStringLiteral("-h")}, "unknown option -h");
    refused("scripts/run-launcher.sh", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
            "too many arguments: a b c");
    refused("scripts/screenshots.sh", {QStringLiteral("-o"), QStringLiteral("shots")}, "unknown option -o");
    refused("scripts/with-display.sh", {}, "no command given");
    refused("scripts/private-display.sh", {QStringLiteral("--display"), QStringLiteral(":1")},
            "unknown option --display");
    refused(".ci/run", {QStringLiteral("--sanitize")}, "unknown option --sanitize");
    refused("scripts/test-temporaries.sh", {QStringLiteral("folder")}, "no command given");
    refused("scripts/test-part.sh", {QStringLiteral("0/2"), QStringLiteral("program")},
            "give the part as <part>/<parts>, for instance 1/3, and the program");
}

// Before any work: the scripts get a search path with nothing but the shell and dirname, so that
// one that went to work would fail at its first tool.
void TestRunScript::scriptsTakeTheirArguments()
{
    QFETCH(QString, script);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, refusal);

    QTemporaryDir bin;
    for (const char *tool : {"bash", "dirname"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(tool));
        QVERIFY(QFile::link(path, bin.filePath(QString::fromLatin1(tool))));
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin.path());
    process.setProcessEnvironment(env);
    process.start(bin.filePath(QStringLiteral("bash")), QStringList{QStringLiteral(SOURCE_DIR "/") + script} + arguments);
    const QString fault = commandLineAnswerFault(process, QFileInfo(script).fileName(), script, exitCode, refusal);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A checkout of the set-up script alone, with a project that notes each configure and the value
// of its one setting then: a run with nothing new for the cache does not configure.
void TestRunScript::setupConfiguresOnlyWhenNeeded()
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/scripts")));
    for (const char *script : {"setup.sh", "options.sh", "turns.sh"}) {
        QVERIFY(QFile::copy(QStringLiteral(SCRIPTS_DIR "/") + QLatin1String(script),
                            root + QStringLiteral("/scripts/") + QLatin1String(script)));
    }
    QVERIFY(writeBytes(root + QStringLiteral("/scripts/packages.txt"), "# nothing to install\n"));
    const QString project = root + QStringLiteral("/CMakeLists.txt");
    QVERIFY(writeBytes(project, "cmake_minimum_required(VERSION 3.18)\n"
                                "project(fixture NONE)\n"
                                "set(SETTING first CACHE STRING \"\")\n"
                                "file(APPEND \"${CMAKE_BINARY_DIR}/configures.txt\" \"${SETTING}\\n\")\n"));
    const QString build = root + QStringLiteral("/build");
    QString output;
    const auto setup = [&](const QStringList &settings) {
        QProcess process;
        process.setProcessEnvironment(environmentWithoutTurn());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral("bash"), QStringList{root + QStringLiteral("/scripts/setup.sh"), build} + settings);
        const bool done = process.waitForFinished(kGenerousWaitMs) && process.exitStatus() == QProcess::NormalExit
                          && process.exitCode() == 0;
        output = QString::fromLocal8Bit(process.readAll());
        return done;
    };
    const auto configures = [&] {
        return QString::fromUtf8(fileBytes(build + QStringLiteral("/configures.txt"))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };
    const QString setting = QStringLiteral("-DSETTING=second");

    QVERIFY2(setup({}), qPrintable(output));
    QCOMPARE(configures(), QStringList{QStringLiteral("first")});
    QVERIFY2(setup({}), qPrintable(output));
    QCOMPARE(configures(), QStringList{QStringLiteral("first")});
    // A setting the cache does not hold yet is configured, once.
    QVERIFY2(setup({setting}), qPrintable(output));
    QVERIFY2(setup({setting}), qPrintable(output));
    QVERIFY2(setup({}), qPrintable(output));
    QCOMPARE(configures(), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY2(setup({QStringLiteral("-USETTING")}), qPrintable(output));
    QCOMPARE(configures(), (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("first")}));
    // An edited CMakeLists.txt: the build configures again by itself.
    QVERIFY(writeBytes(project, fileBytes(project) + "# edited\n"));
    QVERIFY2(setup({}), qPrintable(output));
    QCOMPARE(configures().size(), 4);
}

// While the tests or a run of a build folder hold its turn, the screenshots' build into that
// folder waits, saying for what.
void TestRunScript::screenshotsTakeTheBuildFoldersTurn()
{
    QTemporaryDir dir;
    const QString build = QFileInfo(dir.path()).canonicalFilePath();
    // A build folder without a cache: once the script has the turn, its build fails at once.
    QVERIFY(writeBytes(build + QStringLiteral("/build.ninja"), QByteArray()));
    QProcess holder;
    holder.setProcessEnvironment(environmentWithoutTurn());
    holder.start(QStringLiteral("bash"), {QStringLiteral("-c"),
                                          QStringLiteral("source \"$1\"; take_turn \"$2\" \"the tests\"; echo held; read -r"),
                                          QStringLiteral("bash"), QStringLiteral(SCRIPTS_DIR "/turns.sh"), build});
    QVERIFY(waitUntil([&] {
        holder.waitForReadyRead(100);
        return holder.canReadLine();
    }));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));

    QProcess screenshots;
    QProcessEnvironment env = environmentWithoutTurn();
    env.insert(QStringLiteral("TAVEX_BUILD_DIR"), build);
    screenshots.setProcessEnvironment(env);
    screenshots.setProcessChannelMode(QProcess::MergedChannels);
    screenshots.start(QStringLiteral("bash"), {QStringLiteral(SCRIPTS_DIR "/screenshots.sh")});
    const QByteArray waiting =
        QStringLiteral("Waiting for the tests of %1 (process %2) to end\n").arg(build).arg(holder.processId()).toUtf8();
    QByteArray seen;
    QVERIFY(waitUntil([&] {
        screenshots.waitForReadyRead(100);
        seen += screenshots.readAll();
        return seen.contains(waiting) || screenshots.state() == QProcess::NotRunning;
    }));
    QVERIFY2(seen.contains(waiting), seen.constData());

    holder.write("\n");
    QVERIFY(holder.waitForFinished(kGenerousWaitMs));
    QVERIFY(screenshots.waitForFinished(kGenerousWaitMs));
    QVERIFY(screenshots.exitCode() != 0);
}

QTEST_MAIN(TestRunScript)
#include "tst_runscript.moc"
