// Previous-run path and the replacement of the previous launcher by the upgrade file.

#include "ConfigPaths.h"
#include "LastRunUpgrade.h"
#include "LogLines.h"
#include "TavexLog.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

// Fault injection: copies into a listed target fail, as on a volume that refuses new files.
// Every other copy behaves like the toolkit's (never overwrites an existing file).
static QStringList failingCopyTargets;
// Removals of listed files fail, as for a file in use.
static QStringList failingRemovals;

bool QFile::copy(const QString &fileName, const QString &newName)
{
    if (failingCopyTargets.contains(newName) || QFile::exists(newName))
        return false;
    QFile in(fileName);
    QFile out(newName);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    const QByteArray bytes = in.readAll();
    return out.write(bytes) == bytes.size();
}

bool QFile::remove(const QString &fileName)
{
    return !failingRemovals.contains(fileName) && QFile(fileName).remove();
}

namespace {

// A folder in which nothing can be created or removed: its write bits taken away, or, where
// that does not stop the caller (root), a read-only bind mount of it onto itself.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path) : m_path(path)
    {
        m_permissions = QFile::permissions(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        if (refusesWrites())
            return;
        m_mounted = mount({QStringLiteral("--bind"), path, path});
        if (m_mounted)
            mount({QStringLiteral("-o"), QStringLiteral("remount,bind,ro"), path});
    }
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
        QFile::setPermissions(m_path, m_permissions);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool refusesWrites() const
    {
        QFile probe(m_path + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    static bool mount(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("mount"), arguments);
        return process.waitForFinished(kGenerousWaitMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_path;
    QFile::Permissions m_permissions;
    bool m_mounted = false;
};

} // namespace

class TestLastRunUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readLastRunPath_data();
    void readLastRunPath();
    void readLastRunPathWithoutLog();

    void replacesPreviousLauncher();
    void leavesProtectedOrMissingFilesAlone_data();
    void leavesProtectedOrMissingFilesAlone();
    void staleBackupBlocksReplacement();
    void failedCopyLeavesOldLauncher_data();
    void failedCopyLeavesOldLauncher();
    void keepsBackupWhenRestoreFails();

private:
    QString installDir() const { return m_windows->path() + QStringLiteral("/TAVEX HALVERN"); }
    QString upgradeFile() const { return installDir() + QStringLiteral("/Upgrade/Tavex Lumora.exe"); }
    QString backupFile() const { return upgradeFile() + QStringLiteral("_bak"); }
    QString writeFile(const QString &path, const QByteArray &bytes);
    QByteArray readFile(const QString &path);
    // Lines the dispatcher wrote since init(): level text and message, time stamp left out.
    QStringList loggedLines();

    QScopedPointer<QTemporaryDir> m_windows;
    QString m_logPath;
};

QString TestLastRunUpgrade::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

QByteArray TestLastRunUpgrade::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestLastRunUpgrade::init()
{
    m_windows.reset(new QTemporaryDir);
    QVERIFY(m_windows->isValid());
    qputenv("WINDIR", m_windows->path().toLocal8Bit());
    QDir().mkpath(installDir() + QStringLiteral("/Upgrade"));
    m_logPath = m_windows->path() + QStringLiteral("/test-log.txt");
    captureLog(m_logPath);
    failingCopyTargets.clear();
    failingRemovals.clear();
}

void TestLastRunUpgrade::cleanup()
{
    TavexLogging::LogDispatcher::destroyGlobal();
    failingCopyTargets.clear();
    failingRemovals.clear();
}

QStringList TestLastRunUpgrade::loggedLines()
{
    return drainedLogLines(m_logPath);
}

void TestLastRunUpgrade::readLastRunPath_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("expected");

    QTest::newRow("quoted path after a log prefix")
        << "INFO  2024-05-06T07:08:09.010 [main.cpp] run from path: "
           "\"C:/Users/u/Downloads/setup.exe\" \r\nINFO  later line\r\n"
        << QDir::toNativeSeparators(QStringLiteral("C:/Users/u/Downloads/setup.exe"));
    QTest::newRow("marker anywhere, first occurrence counts")
        << "garbage [main.cpp] run from path: \"/a/b.exe\" [main.cpp] run from path: \"/c\"\n"
        << QStringLiteral("/a/b.exe\" [main.cpp] run from path: \"/c");
    QTest::newRow("marker in other letter case")
        << "INFO  x [MAIN.cpp] run from path: \"/a/b.exe\"\n" << QString();
    QTest::newRow("unquoted path") << "[main.cpp] run from path: /opt/x/run.exe\n"
                                   << QStringLiteral("/opt/x/run.exe");
    QTest::newRow("only one quotation mark removed at each end")
        << "[main.cpp] run from path: \"\"/x\"\"\n" << QStringLiteral("\"/x\"");
    QTest::newRow("marker only on the second line")
        << "INFO  first line\n[main.cpp] run from path: \"/a/b.exe\"\n" << QString();
    QTest::newRow("empty file") << QString() << QString();
}

void TestLastRunUpgrade::readLastRunPath()
{
    QFETCH(QString, log);
    QFETCH(QString, expected);
    writeFile(installDir() + QStringLiteral("/tavex_lanuch_log.txt"), log.toLocal8Bit());
    QCOMPARE(::readLastRunPath(), expected);
}

void TestLastRunUpgrade::readLastRunPathWithoutLog()
{
    QVERIFY(::readLastRunPath().isEmpty());
    QVERIFY(!QFile::exists(installDir() + QStringLiteral("/tavex_lanuch_log.txt")));
}

void TestLastRunUpgrade::replacesPreviousLauncher()
{
    const QString oldLauncher = writeFile(m_windows->path() + QStringLiteral("/Downloads/setup.exe"), "old");
    writeFile(upgradeFile(), "new launcher");

    autoUpgradeSoftware(oldLauncher, upgradeFile());

    QCOMPARE(readFile(oldLauncher), QByteArray("new launcher"));
    QCOMPARE(readFile(upgradeFile()), QByteArray("new launcher"));
    QVERIFY(!QFile::exists(backupFile()));
    const QStringList expected = {
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool"),
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool to \"%1\" from \"%2\"")
            .arg(oldLauncher, upgradeFile()),
        QStringLiteral("INFO  autoUpgradeSoftware copy to patch tool succefully!"),
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool end"),
    };
    QCOMPARE(loggedLines(), expected);
}

void TestLastRunUpgrade::leavesProtectedOrMissingFilesAlone_data()
{
    QTest::addColumn<QString>("which");
    QTest::newRow("no previous run") << "empty";
    QTest::newRow("the upgrade file itself, other letter case") << "upgrade";
    QTest::newRow("the main tool") << "maintool";
    QTest::newRow("previous launcher gone") << "missing";
}

void TestLastRunUpgrade::leavesProtectedOrMissingFilesAlone()
{
    QFETCH(QString, which);
    writeFile(upgradeFile(), "new launcher");
    const QString mainTool = writeFile(installDir() + QStringLiteral("/Tavex Lumora.exe"), "main tool");
    QString lastRun;
    if (which == QLatin1String("upgrade"))
        lastRun = upgradeFile().toUpper();
    else if (which == QLatin1String("maintool"))
        lastRun = mainTool;
    else if (which == QLatin1String("missing"))
        lastRun = m_windows->path() + QStringLiteral("/gone.exe");

    autoUpgradeSoftware(lastRun, upgradeFile());

    QCOMPARE(readFile(mainTool), QByteArray("main tool"));
    QCOMPARE(readFile(upgradeFile()), QByteArray("new launcher"));
    QVERIFY(!QFile::exists(backupFile()));
    if (which == QLatin1String("missing"))
        QVERIFY(!QFile::exists(lastRun));
    const QStringList lines = loggedLines();
    QCOMPARE(lines.size(), lastRun.isEmpty() ? 2 : 3);
    QCOMPARE(lines.first(), QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool"));
    QCOMPARE(lines.last(), QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool end"));
}

void TestLastRunUpgrade::staleBackupBlocksReplacement()
{
    const QString oldLauncher = writeFile(m_windows->path() + QStringLiteral("/setup.exe"), "old");
    writeFile(upgradeFile(), "new launcher");
    writeFile(backupFile(), "stale");

    autoUpgradeSoftware(oldLauncher, upgradeFile());

    QCOMPARE(readFile(oldLauncher), QByteArray("old"));
    QCOMPARE(readFile(backupFile()), QByteArray("stale"));
    QCOMPARE(loggedLines().size(), 3);
}

void TestLastRunUpgrade::failedCopyLeavesOldLauncher_data()
{
    QTest::addColumn<QString>("fault");
    // The old launcher is removed, the copy fails, the backup is copied back.
    QTest::newRow("upgrade file vanished") << "upgrade file gone";
    // The old launcher never goes away: the copy over it and the copy back both fail.
    QTest::newRow("old launcher's folder read-only") << "read-only folder";
    QTest::newRow("old launcher cannot be removed") << "removal refused";
}

void TestLastRunUpgrade::failedCopyLeavesOldLauncher()
{
    QFETCH(QString, fault);
    const QString folder = m_windows->path() + QStringLiteral("/Downloads");
    const QString oldLauncher = writeFile(folder + QStringLiteral("/setup.exe"), "old");
    // The upgrade file vanished after the start-up accepted it: its copy fails.
    if (fault != QLatin1String("upgrade file gone"))
        writeFile(upgradeFile(), "new launcher");

    {
        QScopedPointer<ReadOnlyFolder> readOnly;
        if (fault == QLatin1String("read-only folder")) {
            readOnly.reset(new ReadOnlyFolder(folder));
            if (!readOnly->refusesWrites())
                QSKIP("no way to make a folder read-only here (neither permissions nor a mount)");
        } else if (fault == QLatin1String("removal refused")) {
            failingRemovals << oldLauncher;
        }
        autoUpgradeSoftware(oldLauncher, upgradeFile());
    }

    // The old launcher is there as it was, so the backup is no copy worth keeping: it goes.
    QCOMPARE(readFile(oldLauncher), QByteArray("old"));
    QVERIFY(!QFile::exists(backupFile()));
    const QStringList lines = loggedLines();
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(2).startsWith(QLatin1String("ERROR autoUpgradeSoftware copy to patch tool error: ")),
             qPrintable(lines.at(2)));
    bool numeric = false;
    lines.at(2).section(QLatin1Char(' '), -1).toUInt(&numeric);
    QVERIFY(numeric);

    // Nothing is left behind to block the next replacement once it can succeed.
    failingRemovals.clear();
    writeFile(upgradeFile(), "new launcher");
    captureLog(m_logPath);
    autoUpgradeSoftware(oldLauncher, upgradeFile());
    QCOMPARE(readFile(oldLauncher), QByteArray("new launcher"));
    QVERIFY(!QFile::exists(backupFile()));
}

void TestLastRunUpgrade::keepsBackupWhenRestoreFails()
{
    const QString oldLauncher = writeFile(m_windows->path() + QStringLiteral("/setup.exe"), "old");
    writeFile(upgradeFile(), "new launcher");
    failingCopyTargets << oldLauncher;

    autoUpgradeSoftware(oldLauncher, upgradeFile());

    // The old launcher is gone from its place; the backup is the only copy left of it.
    QVERIFY(!QFile::exists(oldLauncher));
    QCOMPARE(readFile(backupFile()), QByteArray("old"));
    QVERIFY(loggedLines().at(2).startsWith(QLatin1String("ERROR ")));
}

QTEST_GUILESS_MAIN(TestLastRunUpgrade)
#include "tst_lastrunupgrade.moc"
