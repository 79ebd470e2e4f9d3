// Forced hand-overs of the real launcher ended by a kill in the middle of replacing the launcher
// that ran last time.

#include "LauncherMachine.h"

#include <QtTest>

using namespace e2e;

class TestKilledHandOver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void killedHandOverLeavesALauncherThatRuns_data();
    void killedHandOverLeavesALauncherThatRuns();
};

void TestKilledHandOver::initTestCase()
{
    for (const QString &program : {launcherProgram(), nextLauncherProgram(), olderStandinProgram()})
        QVERIFY2(QFileInfo::exists(program), qPrintable(program));
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (run through scripts/with-display.sh)");
}

void TestKilledHandOver::killedHandOverLeavesALauncherThatRuns_data()
{
    // Without unnamed files the new launcher has a temporary name beside the old one from the
    // start.
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("unnamed files") << true;
    QTest::newRow("without unnamed files") << false;
}

void TestKilledHandOver::killedHandOverLeavesALauncherThatRuns()
{
    // Forced hand-overs killed at one call after another of their file work beside the old
    // launcher, each followed by a hand-over that runs through: the old launcher's path holds
    // the old launcher or the new one, whole and runnable, at every moment, and once a hand-over
    // has run through nothing else lies beside it or beside the upgrade file.
    QFETCH(bool, unnamedFiles);
    Machine machine;
    QVERIFY(machine.installMainTool(olderStandinProgram()));
    QVERIFY(machine.placeUpgradeFile(nextLauncherProgram(), QStringLiteral("right")));
    const QString folder = machine.root() + QStringLiteral("/Downloads");
    const QString previous = folder + QStringLiteral("/setup.exe");
    const QByteArray oldLauncher = fileBytes(launcherProgram());
    const QByteArray newLauncher = fileBytes(nextLauncherProgram());
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
        | QFile::ReadGroup | QFile::ExeGroup;
    const QFile::Permissions modeBits = mode | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther
        | QFile::ExeOther;
    const QStringList upgradeFolder = {QStringLiteral("Tavex Lumora.dat"), QStringLiteral("Tavex Lumora.exe")};
    // The previous run's log names the launcher in the downloads folder, as its run would.
    const auto handOver = [&] {
        const QByteArray firstLine = "INFO  2024-05-06T07:08:09.010 [main.cpp] run from path: \""
            + QFile::encodeName(previous) + "\" \r\n";
        return writeBytes(machine.logFile(), firstLine)
            ? machine.run(machine.upgradeFile(), {QStringLiteral("any"), QStringLiteral("force_upgrade_tool")})
            : RunResult();
    };

    const QString refused = machine.root() + QStringLiteral("/unnamed-files-refused");
    machine.env().insert(QStringLiteral("LD_PRELOAD"), binDir() + QStringLiteral("/libtavex_test_fault_preload.so"));
    machine.env().insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    machine.env().insert(QStringLiteral("TAVEX_TEST_KILL_WITHIN"), folder);
    if (!unnamedFiles)
        machine.env().insert(QStringLiteral("TAVEX_TEST_NO_UNNAMED_FILES"), refused);
    bool keptOld = false;
    bool gotNew = false;
    for (int call = 1;; ++call) {
        QVERIFY2(call < 50, "the hand-overs never got through");
        QVERIFY(copyProgram(launcherProgram(), previous) && QFile::setPermissions(previous, mode));
        machine.env().insert(QStringLiteral("TAVEX_TEST_KILL_AT_CALL"), QString::number(call));
        const RunResult killed = handOver();
        machine.env().remove(QStringLiteral("TAVEX_TEST_KILL_AT_CALL"));
        QVERIFY(killed.finished);
        if (killed.exitCode == 0) {
            QCOMPARE(fileBytes(previous), newLauncher);
            break;
        }
        QCOMPARE(killed.exitCode, -1);
        const QString at = QStringLiteral("after a kill at call %1").arg(call);
        const QByteArray bytes = fileBytes(previous);
        QVERIFY2(bytes == oldLauncher || bytes == newLauncher, qPrintable(at));
        QVERIFY2((QFile::permissions(previous) & modeBits) == mode, qPrintable(at));
        keptOld = keptOld || bytes == oldLauncher;
        gotNew = gotNew || bytes == newLauncher;

        // The next hand-over removes what the killed one left, says so, and runs through.
        QStringList leftovers = folderEntries(folder);
        leftovers.removeOne(QStringLiteral("setup.exe"));
        QCOMPARE(handOver().exitCode, 0);
        QCOMPARE(fileBytes(previous), newLauncher);
        QVERIFY2((QFile::permissions(previous) & modeBits) == mode, qPrintable(at));
        QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("setup.exe")});
        QCOMPARE(folderEntries(QFileInfo(machine.upgradeFile()).path()), upgradeFolder);
        const QStringList log = machine.log();
        QVERIFY(log.contains(QStringLiteral("INFO  autoUpgradeSoftware copy to patch tool succefully!")));
        for (const QString &leftover : qAsConst(leftovers))
            QVERIFY2(log.contains(QStringLiteral("WARN  autoUpgradeSoftware removed leftover of an interrupted copy: \"%1/%2\"")
                                      .arg(folder, leftover)),
                     qPrintable(leftover));
    }
    // The kills fell on both sides of the moment the new launcher took the old one's name.
    QVERIFY(keptOld);
    QVERIFY(gotNew);
    QCOMPARE(QFileInfo::exists(refused), !unnamedFiles);
    QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("setup.exe")});
}

QTEST_GUILESS_MAIN(TestKilledHandOver)
#include "tst_killedhandover.moc"
