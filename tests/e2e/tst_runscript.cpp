// The run command's run half (scripts/run-launcher.sh, which scripts/run.sh calls after the
// build) on a stand-in machine folder of its own, with this build's launcher.

#include "LauncherMachine.h"

#include <QtTest>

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

    ScriptRun run() const
    {
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The main tool outlives the launcher for as long as a test could take.
        env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("600000"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"), {QStringLiteral(RUN_SCRIPT), QStringLiteral(BUILD_DIR), m_path});
        ScriptRun result;
        if (!script.waitForFinished(kGenerousWaitMs)) {
            script.kill();
            script.waitForFinished();
        }
        result.exitCode = script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1;
        result.output = QString::fromLocal8Bit(script.readAll());
        return result;
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QString summaryLine(const QString &label, const QString &value)
{
    return QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -21).arg(value);
}

} // namespace

class TestRunScript : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void repeatedAtOnceOnlyLaunches();
    void refusalIsExplained();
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
    QVERIFY2(first.output.contains(summaryLine(QStringLiteral("This run"),
                                               QStringLiteral("installed the payload and started the main tool"))),
             qPrintable(first.output));
    // The first run's main tool still runs from the machine when the second run begins.
    const QVector<quint32> firstMainTool = processesUnder(machine.path());
    QCOMPARE(firstMainTool.size(), 1);
    const QDateTime installed = QFileInfo(machine.mainTool()).lastModified();

    const ScriptRun second = machine.run();
    QVERIFY2(second.exitCode == 0, qPrintable(second.output));
    QVERIFY2(second.output.startsWith(QStringLiteral("Ending what the previous run started (process %1)\n")
                                          .arg(firstMainTool.first())),
             qPrintable(second.output));
    QVERIFY2(second.output.contains(summaryLine(
                 QStringLiteral("This run"),
                 QStringLiteral("launch only: the installed main tool is as new as the launcher, nothing installed"))),
             qPrintable(second.output));
    QVERIFY(!processesUnder(machine.path()).contains(firstMainTool.first()));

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

void TestRunScript::refusalIsExplained()
{
    // Another instance of the same launcher, on a machine of its own, stays up (its event loop
    // never ends): the script's launcher leaves as a second instance, without a log line.
    Machine other;
    other.env().insert(QStringLiteral("LD_PRELOAD"), binDir() + QStringLiteral("/libtavex_e2e_exit_preload.so"));
    other.env().insert(QStringLiteral("TAVEX_E2E_EXIT"), QStringLiteral("stay"));
    other.env().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    QProcess staying;
    other.start(staying, launcherProgram());
    QVERIFY(staying.waitForStarted());

    ScriptMachine machine;
    const ScriptRun run = machine.run();
    staying.kill();
    staying.waitForFinished();
    // The main tool it started stays as well: the preloaded library is inherited.
    endProcessesUnder(other.root());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.output.contains(summaryLine(
                 QStringLiteral("This run"),
                 QStringLiteral("refused to run: another instance of this launcher runs (%1)")
                     .arg(QStringLiteral(BUILD_DIR "/bin/TavexLauncher")))),
             qPrintable(run.output));
    QVERIFY(run.output.contains(summaryLine(QStringLiteral("Main tool started as"),
                                            QStringLiteral("(no start recorded)"))));
    QVERIFY(!QFile::exists(machine.log()));
}

QTEST_MAIN(TestRunScript)
#include "tst_runscript.moc"
