// The run command's run half (scripts/run-launcher.sh, which scripts/run.sh calls after the
// build) on a stand-in machine folder of its own, with this build's launcher.

#include "LauncherMachine.h"

#include <QtTest>

#include <algorithm>
#include <memory>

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
    ScriptMachine() : m_path(QFileInfo(m_dir.path()).canonicalFilePath()) {}
    ~ScriptMachine() { endProcessesUnder(m_path); }
    ScriptMachine(const ScriptMachine &) = delete;
    ScriptMachine &operator=(const ScriptMachine &) = delete;

    QString path() const { return m_path; }
    QString installDir() const { return m_path + QStringLiteral("/Windows/TAVEX HALVERN"); }
    QString mainTool() const { return installDir() + QStringLiteral("/Tavex Lumora.exe"); }
    QString log() const { return installDir() + QStringLiteral("/tavex_lanuch_log.txt"); }
    QByteArray starts() const { return fileBytes(m_path + QStringLiteral("/main-tool-starts.txt")); }

    void start(QProcess &script, const QString &build = QStringLiteral(BUILD_DIR)) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The main tool outlives the launcher for as long as a test could take.
        env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("600000"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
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

    ScriptRun run(const QString &build = QStringLiteral(BUILD_DIR)) const
    {
        QProcess script;
        start(script, build);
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

QVector<quint32> idsIn(const QString &text)
{
    QVector<quint32> ids;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        ids.append(word.toUInt());
    std::sort(ids.begin(), ids.end());
    return ids;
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
    const ScriptRun first = machine.run();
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
        QVERIFY(QDir().mkpath(buildDir + QStringLiteral("/bin")));
        QFile launcher(buildDir + QStringLiteral("/bin/TavexLauncher"));
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        QVERIFY(launcher.write(QStringLiteral("#!/bin/sh\n%1\n").arg(build).toUtf8()) > 0);
        launcher.close();
        QVERIFY(launcher.setPermissions(launcher.permissions() | QFile::ExeOwner));
    }

    ScriptMachine machine;
    const ScriptRun run = machine.run(buildDir);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.output));
    if (exitCode == 2)
        QCOMPARE(run.output, expected.arg(buildDir));
    else
        QVERIFY2(run.output.contains(expected), qPrintable(run.output));
}

QTEST_MAIN(TestRunScript)
#include "tst_runscript.moc"
