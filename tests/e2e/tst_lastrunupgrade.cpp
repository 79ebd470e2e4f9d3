// Previous-run path and the replacement of the previous launcher by the upgrade file.

#include "ConfigPaths.h"
#include "LastRunUpgrade.h"
#include "LogLines.h"
#include "TavexLog.h"
#include "TestFiles.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder in which nothing can be created or removed: its write bits taken away, or, where
// that does not stop the caller (root), a read-only bind mount of it onto itself.
class ReadOnlyFolder
{
public:
    // Saves the folder's permissions, takes every write bit away and probes; only when the probe
    // still succeeds, as it does for root, is the folder bind-mounted onto itself and remounted
    // read-only. The remount is tried only after the bind took, since the destructor unmounts just
    // when m_mounted is set.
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
    // Unmounts before restoring the permissions, since a read-only mount would refuse the
    // permission change.
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_path});
        QFile::setPermissions(m_path, m_permissions);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    // Creates a file named probe; when that works it is removed again and the folder counts as
    // writable.
    bool refusesWrites() const
    {
        QFile probe(m_path + QStringLiteral("/probe"));
        if (!probe.open(QIODevice::WriteOnly))
            return true;
        probe.remove();
        return false;
    }

private:
    // True only when mount ran to a normal end with status 0 within the wait; without the right to
    // mount it is false, and the tests that need the folder then skip.
    static bool mount(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral("mount"), arguments);
        return process.waitForFinished(kGenerousWaitMs) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
    }

    QString m_path;
    // What the folder had before, put back by the destructor.
    QFile::Permissions m_permissions;
    bool m_mounted = false;
};

// Returns a zero-filled stat when the call fails, after a warning, so comparisons then fail on
// zeros.
struct stat fileStatus(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        qWarning("cannot stat %s", qPrintable(path));
    return status;
}

} // namespace

// Each test gets a fresh WINDIR with "TAVEX HALVERN/Upgrade" in it and a log file, calls
// readLastRunPath or autoUpgradeSoftware, then checks the files, their modes and the logged lines.
class TestLastRunUpgrade : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readLastRunPath_data();
    void readLastRunPath();
    void readLastRunPathWithoutLog();

    void replacesPreviousLauncher_data();
    void replacesPreviousLauncher();
    void leavesProtectedOrMissingFilesAlone_data();
    void leavesProtectedOrMissingFilesAlone();
    void removesLeftoversOfAnInterruptedCopy_data();
    void removesLeftoversOfAnInterruptedCopy();
    void failedCopyLeavesOldLauncher_data();
    void failedCopyLeavesOldLauncher();

private:
    QString installDir() const { return m_windows->path() + QStringLiteral("/TAVEX HALVERN"); }
    QString upgradeFile() const { return installDir() + QStringLiteral("/Upgrade/Tavex Lumora.exe"); }
    // No test expects this file to remain after a call.
    QString backupFile() const { return upgradeFile() + QStringLiteral("_bak"); }
    QString writeFile(const QString &path, const QByteArray &bytes);
    QByteArray readFile(const QString &path);
    // Lines the dispatcher wrote since init(): level text and message, time stamp left out.
    QStringList loggedLines();
    // The lines of a replacement of that launcher by upgradeFile() that succeeds.
    QStringList replacedLines(const QString &oldLauncher) const;

    QScopedPointer<QTemporaryDir> m_windows;
    QString m_logPath;
};

// Creates missing parent folders and truncates; qFatal ends the whole run when the file cannot be
// opened. Returns the path so one call can both write a file and name it.
QString TestLastRunUpgrade::writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
    return path;
}

// An empty array for a file that cannot be opened, so a missing file compares equal to empty
// contents.
QByteArray TestLastRunUpgrade::readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestLastRunUpgrade::init()
{
    m_windows.reset(new QTemporaryDir);
    QVERIFY(m_windows->isValid());
    // Set before any path is built, so installDir and the code under test meet in this folder.
    qputenv("WINDIR", m_windows->path().toLocal8Bit());
    // The Upgrade folder exists in every test, even those that write no upgrade file.
    QDir().mkpath(installDir() + QStringLiteral("/Upgrade"));
    m_logPath = m_windows->path() + QStringLiteral("/test-log.txt");
    captureLog(m_logPath);
}

void TestLastRunUpgrade::cleanup()
{
    // Also covers tests that never read their log back.
    TavexLogging::LogDispatcher::destroyGlobal();
}

QStringList TestLastRunUpgrade::loggedLines()
{
    return drainedLogLines(m_logPath);
}

// The four lines in their order; removesLeftoversOfAnInterruptedCopy inserts its leftover line at
// index 2 and drops the success line when nothing is copied.
QStringList TestLastRunUpgrade::replacedLines(const QString &oldLauncher) const
{
    return {
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool"),
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool to \"%1\" from \"%2\"")
            .arg(oldLauncher, upgradeFile()),
        QStringLiteral("INFO  autoUpgradeSoftware copy to patch tool succefully!"),
        QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool end"),
    };
}

// The rows pin the parsing: only the first line of tavex_lanuch_log.txt is searched, the marker
// "[main.cpp] run from path: " must match in letter case, everything after its first occurrence up
// to the line end is taken and trimmed, then one quotation mark comes off each end; a missing
// marker or an empty file gives an empty path.
void TestLastRunUpgrade::readLastRunPath_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("expected");

    // The trailing " \r" must be trimmed before the quotation marks come off, or the closing mark
    // would not be at the end.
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
    // Global scope, since the slot of the same name would otherwise be called.
    QCOMPARE(::readLastRunPath(), expected);
}

// Without a log the path is empty, and reading creates no log file.
void TestLastRunUpgrade::readLastRunPathWithoutLog()
{
    QVERIFY(::readLastRunPath().isEmpty());
    QVERIFY(!QFile::exists(installDir() + QStringLiteral("/tavex_lanuch_log.txt")));
}

void TestLastRunUpgrade::replacesPreviousLauncher_data()
{
    // The old launcher's mode and owner; the copy keeps both and can always be run.
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("owner");   // -1: this process's
    QTest::addColumn<int>("expectedMode");
    QTest::newRow("mode 0750") << 0750 << -1 << 0750;
    // 0600 becomes 0700: the owner's execute bit is added, while 0750 already has it and stays.
    // Giving the file to user and group 4321 needs root.
    QTest::newRow("another user's, mode 0600") << 0600 << 4321 << 0700;
}

void TestLastRunUpgrade::replacesPreviousLauncher()
{
    QFETCH(int, mode);
    QFETCH(int, owner);
    QFETCH(int, expectedMode);
    const QString oldLauncher = writeFile(m_windows->path() + QStringLiteral("/Downloads/setup.exe"), "old");
    QCOMPARE(::chmod(QFile::encodeName(oldLauncher).constData(), mode_t(mode)), 0);
    if (owner >= 0 && ::chown(QFile::encodeName(oldLauncher).constData(), uid_t(owner), gid_t(owner)) != 0)
        QSKIP("only root can give a file to another user");
    writeFile(upgradeFile(), "new launcher");

    autoUpgradeSoftware(oldLauncher, upgradeFile());

    QCOMPARE(readFile(oldLauncher), QByteArray("new launcher"));
    // 07777 keeps the permission, set-id and sticky bits and drops the file type.
    QCOMPARE(int(fileStatus(oldLauncher).st_mode & 07777), expectedMode);
    if (owner >= 0) {
        QCOMPARE(int(fileStatus(oldLauncher).st_uid), owner);
        QCOMPARE(int(fileStatus(oldLauncher).st_gid), owner);
    }
    // The upgrade file is copied, not moved: it stays in place whole.
    QCOMPARE(readFile(upgradeFile()), QByteArray("new launcher"));
    // Neither folder keeps a temporary or backup file after a replacement that succeeds.
    QCOMPARE(folderEntries(QFileInfo(oldLauncher).path()), QStringList{QStringLiteral("setup.exe")});
    QCOMPARE(folderEntries(QFileInfo(upgradeFile()).path()), QStringList{QStringLiteral("Tavex Lumora.exe")});
    QCOMPARE(loggedLines(), replacedLines(oldLauncher));
}

void TestLastRunUpgrade::leavesProtectedOrMissingFilesAlone_data()
{
    QTest::addColumn<QString>("which");
    // "empty" matches no branch below, so lastRun stays empty.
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
    // The opening and closing lines always; a non-empty path adds one line between them, whose
    // text is not checked.
    QCOMPARE(lines.size(), lastRun.isEmpty() ? 2 : 3);
    QCOMPARE(lines.first(), QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool"));
    QCOMPARE(lines.last(), QStringLiteral("INFO  autoUpgradeSoftware try to copy patch tool end"));
}

void TestLastRunUpgrade::removesLeftoversOfAnInterruptedCopy_data()
{
    // What a hand-over ended half-way left: the backup that earlier launchers made beside the
    // upgrade file, or a complete copy waiting beside the old launcher for its name.
    QTest::addColumn<QString>("leftover");
    QTest::addColumn<bool>("upgradeFileRanLast");
    QTest::addColumn<bool>("removable");
    QTest::newRow("backup") << "backup" << false << true;
    // The killed hand-over's own log names the upgrade file: nothing is copied, yet it goes.
    QTest::newRow("backup, the upgrade file ran last") << "backup" << true << true;
    // The backup's folder is made read-only, so removing it fails and the ERROR line is expected.
    QTest::newRow("backup in a read-only folder") << "backup" << false << false;
    QTest::newRow("copy waiting beside the old launcher") << "copy" << false << true;
}

void TestLastRunUpgrade::removesLeftoversOfAnInterruptedCopy()
{
    QFETCH(QString, leftover);
    QFETCH(bool, upgradeFileRanLast);
    QFETCH(bool, removable);
    const QString oldLauncher = writeFile(m_windows->path() + QStringLiteral("/Downloads/setup.exe"), "old");
    writeFile(upgradeFile(), "new launcher");
    // The waiting copy carries the ".tavex-partial-" prefix and sits in the old launcher's folder.
    const QString left = leftover == QLatin1String("backup")
        ? backupFile() : m_windows->path() + QStringLiteral("/Downloads/.tavex-partial-0123456789az");
    writeFile(left, "left");
    const QString lastRun = upgradeFileRanLast ? upgradeFile() : oldLauncher;

    {
        // Inside a block, so the folder is writable again before the checks and the temporary
        // folder's removal; a QSKIP leaving the function runs the destructor as well.
        QScopedPointer<ReadOnlyFolder> readOnly;
        if (!removable) {
            readOnly.reset(new ReadOnlyFolder(QFileInfo(left).path()));
            if (!readOnly->refusesWrites())
                QSKIP("no way to make a folder read-only here (neither permissions nor a mount)");
        }
        autoUpgradeSoftware(lastRun, upgradeFile());
    }

    // When the upgrade file ran last nothing is copied, and the old launcher keeps "old".
    QCOMPARE(readFile(oldLauncher), upgradeFileRanLast ? QByteArray("old") : QByteArray("new launcher"));
    QCOMPARE(readFile(upgradeFile()), QByteArray("new launcher"));
    QCOMPARE(QFile::exists(left), !removable);
    // Built from the success lines: when the upgrade file ran last the success line at index 2
    // goes; the leftover line, matched by prefix only because the ERROR form carries more text,
    // then takes index 2. A removable backup thus gives five lines: try, try to, the WARN line,
    // success, end.
    QStringList expected = replacedLines(lastRun);
    if (upgradeFileRanLast)
        expected.removeAt(2);
    const QString noted = removable
        ? QStringLiteral("WARN  autoUpgradeSoftware removed leftover of an interrupted copy: \"%1\"").arg(left)
        : QStringLiteral("ERROR autoUpgradeSoftware remove leftover error: \"%1\" ").arg(left);
    const QStringList lines = loggedLines();
    QCOMPARE(lines.size(), expected.size() + 1);
    QVERIFY2(lines.at(2).startsWith(noted), qPrintable(lines.at(2)));
    expected.insert(2, lines.at(2));
    QCOMPARE(lines, expected);
}

void TestLastRunUpgrade::failedCopyLeavesOldLauncher_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("upgrade file vanished") << "upgrade file gone";
    QTest::newRow("old launcher's folder read-only") << "read-only folder";
}

void TestLastRunUpgrade::failedCopyLeavesOldLauncher()
{
    QFETCH(QString, fault);
    const QString folder = m_windows->path() + QStringLiteral("/Downloads");
    const QString oldLauncher = writeFile(folder + QStringLiteral("/setup.exe"), "old");
    // Held open, the old launcher's file keeps its number: a file put in its place gets another.
    QFile held(oldLauncher);
    QVERIFY(held.open(QIODevice::ReadOnly));
    struct stat before = {};
    // The inode number of the open file, compared after the call.
    QCOMPARE(::fstat(held.handle(), &before), 0);
    // The upgrade file vanished after the start-up accepted it: its copy fails.
    if (fault != QLatin1String("upgrade file gone"))
        writeFile(upgradeFile(), "new launcher");

    {
        // Released at the end of the block, before the checks, so the folder is writable again.
        QScopedPointer<ReadOnlyFolder> readOnly;
        if (fault == QLatin1String("read-only folder")) {
            readOnly.reset(new ReadOnlyFolder(folder));
            if (!readOnly->refusesWrites())
                QSKIP("no way to make a folder read-only here (neither permissions nor a mount)");
        }
        autoUpgradeSoftware(oldLauncher, upgradeFile());
    }

    // The old launcher was never taken from its place: the very same file, as it was.
    const struct stat after = fileStatus(oldLauncher);
    // Same inode and mode: the call never renamed or replaced the old launcher.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(readFile(oldLauncher), QByteArray("old"));
    QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("setup.exe")});
    QVERIFY(!QFile::exists(backupFile()));
    const QStringList lines = loggedLines();
    // Four lines, the error taking the success line's place at index 2.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.at(2).startsWith(QLatin1String("ERROR autoUpgradeSoftware copy to patch tool error: ")),
             qPrintable(lines.at(2)));
    bool numeric = false;
    // The last space-separated word of the error line must be a number other than 0.
    QVERIFY(lines.at(2).section(QLatin1Char(' '), -1).toUInt(&numeric) != 0);
    QVERIFY(numeric);

    // Nothing is left behind to block the next replacement once it can succeed.
    writeFile(upgradeFile(), "new launcher");
    // loggedLines destroyed the dispatcher, so the file is attached again before the second call
    // logs.
    captureLog(m_logPath);
    autoUpgradeSoftware(oldLauncher, upgradeFile());
    QCOMPARE(readFile(oldLauncher), QByteArray("new launcher"));
    // The second call replaces it and again leaves setup.exe alone in the folder.
    QCOMPARE(folderEntries(folder), QStringList{QStringLiteral("setup.exe")});
}

// No GUI application object: these tests use only files, processes and the log.
QTEST_GUILESS_MAIN(TestLastRunUpgrade)
#include "tst_lastrunupgrade.moc"
