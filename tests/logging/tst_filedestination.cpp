/*
 * Tests the file destination and its size rotation, each case in a fresh folder under the
 * temporary folder, which initTestCase makes current so the folder is reached by a relative path.
 * Tests call writeLine on a destination directly, or go through the global dispatcher and destroy
 * it before reading the files. Whole file contents are compared against the CR LF bytes that
 * diskBytes builds. Diagnostics are caught through StandardErrorCapture. One test instead reruns
 * this executable in a child mode, which main selects by an environment variable, so that the real
 * standard error is checked.
 */
#include "StandardErrorCapture.h"
#include "TavexLog.h"
#include "TestWaits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TavexLogging;

namespace {

// Size limit paired with the launcher log name; the resume rows create files at this size and one
// or two bytes under it to probe the boundary.
const qint64 launcherLimit = 524288;
// Its last underscore part, "log", is what the first rotation replaces with a number, giving
// tavex_lanuch_1.txt.
const QString launcherLog = QStringLiteral("tavex_lanuch_log.txt");

// A folder in the temporary folder, given to the code under test by its path from there (the
// tests' working folder): a path that holds no "_" and no ".", so only the file names steer
// the rotation, wherever the temporary folder lies.
class LogFolder
{
public:
    // The X characters of the template are replaced to make a unique folder; m_name keeps only its
    // last path part, which is relative to the current folder set in initTestCase.
    LogFolder() : dir(QDir::tempPath() + QStringLiteral("/tavexlog-XXXXXX")), m_name(QFileInfo(dir.path()).fileName()) {}
    bool usable() const
    {
        // Fails when the created name holds '_' or '.', either of which would steer how the
        // rotation parses names, or when the relative name does not resolve to the created folder,
        // for example if the current folder is not the temporary folder.
        return dir.isValid() && !m_name.contains(QLatin1Char('_')) && !m_name.contains(QLatin1Char('.'))
            && QFileInfo(m_name).canonicalFilePath() == QFileInfo(dir.path()).canonicalFilePath();
    }
    // Relative path given to the code under test; expected paths in diagnostics and comparisons
    // are built the same way, so they match byte for byte.
    QString path(const QString &name) const { return m_name + QLatin1Char('/') + name; }
    // Sorted by name and including folders, so a folder left behind or an unexpected rotated file
    // shows up when compared with a sorted list of expected names.
    QStringList names() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); }

    QTemporaryDir dir;

private:
    const QString m_name;
};

// Stops the test, with the folder's real path as the message, when the folder cannot be used.
#define REQUIRE_FOLDER(folder) QVERIFY2((folder).usable(), qPrintable((folder).dir.path()))

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty array, so a missing file never compares equal to an expected
    // empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Growing an empty file with resize gives a file of exactly size bytes; only the size matters
    // to the rotation tests, not the content.
    QVERIFY(file.resize(size));
}

// The bytes a line leaves on disk: local 8-bit, every line break as CR LF.
QByteArray diskBytes(const QString &message)
{
    // Example: "a\nb" becomes "a\nb\n" and then "a\r\nb\r\n"; a CR already in the message stays,
    // so "\r\n" inside turns into "\r\r\n".
    QByteArray bytes = message.toLocal8Bit() + '\n';
    bytes.replace('\n', "\r\n");
    return bytes;
}

// Feeds messages straight to a destination and records which file each one must land in.
struct ExpectedFiles
{
    // Expected bytes per file name; QMap keeps its keys sorted, matching the order of
    // LogFolder::names().
    QMap<QString, QByteArray> content;
    void wrote(const QString &name, const QString &message) { content[name] += diskBytes(message); }
    // Makes the name present with no bytes, for a file that must exist but stay empty, such as the
    // start path when the first line already rotates.
    void emptied(const QString &name) { content[name].clear(); }
};

// A strategy that notes the open mode of every file the destination opens.
template <typename Strategy>
class ModeRecorder : public Strategy
{
public:
    // The list is owned by the test and must outlive the strategy.
    explicit ModeRecorder(QList<int> *modes) : modes(modes) {}
    void recordOpenedFile(const QFile &file) override
    {
        // Recorded as the int value of the flags, before the base strategy sees the file.
        modes->append(int(file.openMode()));
        Strategy::recordOpenedFile(file);
    }

private:
    QList<int> *modes;
};

} // namespace

class TestFileDestination : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nextFileName_data();
    void nextFileName();
    void startUpResume_data();
    void startUpResume();
    void countingAndBoundary_data();
    void countingAndBoundary();
    void launcherLogCycle();
    void backupLimits_data();
    void backupLimits();
    void firstOpenFailureNeverRotates();
    void failedReopenRetriesNextLine();
    void failedBackupDeleteAppends();
    void diagnosticsOnRealStandardError();
    void lineBytesOnDisk_data();
    void lineBytesOnDisk();
    void noRotationEmptiesFileOnce();
    void filesOpenedInBinaryMode();
};

void TestFileDestination::initTestCase()
{
    // Lets each LogFolder be addressed by its bare relative name.
    QVERIFY(QDir::setCurrent(QDir::tempPath()));
}

void TestFileDestination::nextFileName_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<int>("backupLimit");
    QTest::addColumn<QString>("next");

    // The part after the last underscore is the number slot: it is replaced by the next number,
    // and a non-number such as "log" or "lanuch" acts as 0. When the next number would equal the
    // backup limit, the underscore part is dropped, so lanuch 9 becomes tavex_lanuch.txt, and the
    // step after that replaces "lanuch" itself.
    QTest::newRow("launcher log") << launcherLog << 10 << "tavex_lanuch_1.txt";
    QTest::newRow("lanuch 1") << "tavex_lanuch_1.txt" << 10 << "tavex_lanuch_2.txt";
    QTest::newRow("lanuch 8") << "tavex_lanuch_8.txt" << 10 << "tavex_lanuch_9.txt";
    QTest::newRow("lanuch 9 wraps") << "tavex_lanuch_9.txt" << 10 << "tavex_lanuch.txt";
    QTest::newRow("lanuch drifts") << "tavex_lanuch.txt" << 10 << "tavex_1.txt";
    QTest::newRow("tavex 9 wraps") << "tavex_9.txt" << 10 << "tavex.txt";
    QTest::newRow("no underscore") << "tavex.txt" << 10 << "tavex_1.txt";
    // Only reaching the limit exactly wraps: a resumed number at or above it keeps counting, and a
    // negative limit never wraps, even past the int range.
    QTest::newRow("resumed limit number") << "x_10.log" << 10 << "x_11.log";
    QTest::newRow("never wraps below 0") << "x_10.log" << -1 << "x_11.log";
    QTest::newRow("largest number") << "x_2147483647.log" << -1 << "x_2147483648.log";
    QTest::newRow("no dot") << "logfile" << 10 << "logfile_1";
    QTest::newRow("no dot numbered") << "logfile_4" << 10 << "logfile_5";
    QTest::newRow("no dot wraps") << "logfile_9" << 10 << "logfile";
    // The last underscore anywhere in the path counts, even one in a folder name, which is why
    // LogFolder rejects names holding '_' or '.'.
    QTest::newRow("underscore in folder") << "app_data/x.log" << 10 << "app_1.log";
    // Percent signs in the path come through unchanged.
    QTest::newRow("percent in folder") << "p%1q%2/x.log" << 10 << "p%1q%2/x_1.log";
}

void TestFileDestination::nextFileName()
{
    QFETCH(QString, current);
    QFETCH(int, backupLimit);
    QFETCH(QString, next);

    LogFolder folder;
    REQUIRE_FOLDER(folder);
    // Creates the folder part of the current name, which the subfolder rows need.
    QDir().mkpath(QFileInfo(folder.path(current)).path());
    writeFile(folder.path(next), 3); // a leftover of the next name is removed
    SizeRotationStrategy strategy;
    strategy.setBackupLimit(backupLimit);
    QFile file(folder.path(current));
    // The strategy learns the current name only from the file it is told was opened; the file is
    // never opened here.
    strategy.recordOpenedFile(file);
    QCOMPARE(strategy.advanceToNextFile(), folder.path(next));
    QVERIFY(!QFile::exists(folder.path(next)));
}

void TestFileDestination::startUpResume_data()
{
    QTest::addColumn<QString>("logName");
    QTest::addColumn<int>("backupLimit");
    QTest::addColumn<QStringList>("existing"); // "name=size"
    QTest::addColumn<QString>("firstLineFile");

    const QString log = launcherLog;
    // Each existing file is created at the given size; firstLineFile names the file that must
    // receive the first line, appended after that file's old bytes.
    QTest::newRow("nothing to resume") << log << 10 << QStringList() << log;
    QTest::newRow("small numbered file") << log << 10 << QStringList{"tavex_lanuch_3.txt=100"} << "tavex_lanuch_3.txt";
    QTest::newRow("highest number wins") << log << 10 << QStringList{"tavex_lanuch_3.txt=100", "tavex_lanuch_7.txt=9"} << "tavex_lanuch_7.txt";
    QTest::newRow("number 10 is searched") << log << 10 << QStringList{"tavex_lanuch_10.txt=5", "tavex_lanuch_9.txt=5"} << "tavex_lanuch_10.txt";
    // A file already at the limit is skipped, and the search goes on to lower numbers.
    QTest::newRow("at the limit is skipped") << log << 10 << QStringList{"tavex_lanuch_7.txt=524288", "tavex_lanuch_2.txt=1"} << "tavex_lanuch_2.txt";
    // The resumed count starts from the file size: 524286 plus the two bytes of "ab" equals
    // 524288, which does not exceed the limit; 524287 plus 2 does, so that line rotates to number
    // 8.
    QTest::newRow("just below the limit: equal count stays") << log << 10 << QStringList{"tavex_lanuch_7.txt=524286"} << "tavex_lanuch_7.txt";
    QTest::newRow("just below the limit: next line rotates") << log << 10 << QStringList{"tavex_lanuch_7.txt=524287"} << "tavex_lanuch_8.txt";
    // Only the numbered names of the given path are searched, so files of the later tavex_N cycle
    // are ignored.
    QTest::newRow("steady cycle not resumed") << log << 10 << QStringList{"tavex_1.txt=5", "tavex.txt=5"} << log;
    // With a backup limit of 0 or below, nothing is searched.
    QTest::newRow("backup 0 uses the path") << log << 0 << QStringList{"tavex_lanuch_1.txt=5"} << log;
    QTest::newRow("backup -1 uses the path") << log << -1 << QStringList{"tavex_lanuch_1.txt=5"} << log;
    // The search starts at number 10 even with a larger limit, so number 11 is not found.
    QTest::newRow("backup 25 searches from 10") << log << 25 << QStringList{"tavex_lanuch_11.txt=5", "tavex_lanuch_10.txt=5"} << "tavex_lanuch_10.txt";
    // Numbered names are formed as in nextFileName, here from the underscore in the folder name.
    QTest::newRow("underscore in folder") << "app_data/x.log" << 10 << QStringList{"app_4.log=5"} << "app_4.log";
    QTest::newRow("percent in folder") << "p%1q/x.log" << 10 << QStringList{"p%1q/x_2.log=5"} << "p%1q/x_2.log";
}

void TestFileDestination::startUpResume()
{
    QFETCH(QString, logName);
    QFETCH(int, backupLimit);
    QFETCH(QStringList, existing);
    QFETCH(QString, firstLineFile);

    LogFolder folder;
    REQUIRE_FOLDER(folder);
    QDir().mkpath(QFileInfo(folder.path(logName)).path());
    QMap<QString, QByteArray> before;
    // Records each file's bytes before the destination runs, so the check can demand that the new
    // line was appended rather than written over them.
    for (const QString &entry : qAsConst(existing)) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        QDir().mkpath(QFileInfo(folder.path(name)).path());
        writeFile(folder.path(name), entry.section(QLatin1Char('='), 1).toLongLong());
        before[name] = readFile(folder.path(name));
    }

    {
        // Scoped so that the destination is destroyed before the file is read.
        const QSharedPointer<Destination> destination =
            createFileDestination(folder.path(logName), RotateBySize, launcherLimit, backupLimit);
        QVERIFY(destination->isUsable());
        destination->writeLine(QStringLiteral("ab"), 2);
    }
    QCOMPARE(readFile(folder.path(firstLineFile)), before.value(firstLineFile) + diskBytes(QStringLiteral("ab")));
}

void TestFileDestination::countingAndBoundary_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("files"); // where each message must land

    // é takes two bytes in UTF-8; counts are in bytes, not characters.
    const QString e = QStringLiteral("\u00e9");
    // A line rotates only when the running count plus its UTF-8 length exceeds the limit; the
    // rotating line goes to the new file and is not added to that file's count.
    QTest::newRow("equal does not rotate") << qint64(10) << QStringList{"0123456789", "a"} << QStringList{"x.log", "x_1.log"};
    QTest::newRow("launcher limit") << launcherLimit << QStringList{QString(int(launcherLimit), 'a'), "b"} << QStringList{"x.log", "x_1.log"};
    QTest::newRow("one over rotates first") << qint64(10) << QStringList{"01234567890"} << QStringList{"x_1.log"};
    // 30 bytes rotate at once; "abcdefghij" then fits into x_1.log because the count restarted at
    // 0, and "k" makes 11.
    QTest::newRow("long line whole, next counted from 0")
        << qint64(10) << QStringList{QString(30, 'z'), "abcdefghij", "k"} << QStringList{"x_1.log", "x_1.log", "x_2.log"};
    // With limit 0, an empty line adds nothing and stays, while each non-empty one rotates.
    QTest::newRow("limit 0 skips empty messages") << qint64(0) << QStringList{"a", "", "b"} << QStringList{"x_1.log", "x_1.log", "x_2.log"};
    QTest::newRow("utf-8 length counted") << qint64(10) << QStringList{e.repeated(5), e} << QStringList{"x.log", "x_1.log"};
    QTest::newRow("utf-8 over the limit") << qint64(10) << QStringList{e.repeated(6)} << QStringList{"x_1.log"};
    const QString emoji = QStringLiteral("\U0001F600");
    // Each emoji is one surrogate pair in QString but four UTF-8 bytes, so two of them fill the
    // limit of 8 exactly.
    QTest::newRow("surrogate pairs count 4") << qint64(8) << QStringList{emoji + emoji, "a"} << QStringList{"x.log", "x_1.log"};
    // The line counts as five bytes, with one byte per LF, although each break is stored as CR LF.
    QTest::newRow("line breaks counted once") << qint64(5) << QStringList{"a\nb\nc", "d"} << QStringList{"x.log", "x_1.log"};
}

void TestFileDestination::countingAndBoundary()
{
    QFETCH(qint64, limit);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, files);

    LogFolder folder;
    REQUIRE_FOLDER(folder);
    ExpectedFiles expected;
    // The start path must exist even when it stays empty, as in the rows whose first line rotates.
    expected.emptied(QStringLiteral("x.log"));
    {
        const QSharedPointer<Destination> destination = createFileDestination(folder.path("x.log"), RotateBySize, limit, 10);
        for (int i = 0; i < messages.size(); ++i) {
            destination->writeLine(messages[i], 2);
            expected.wrote(files[i], messages[i]);
        }
    }
    // Also proves that no file beyond the expected ones was created.
    QCOMPARE(folder.names(), expected.content.keys());
    for (auto it = expected.content.cbegin(); it != expected.content.cend(); ++it)
        QVERIFY2(readFile(folder.path(it.key())) == it.value(), qPrintable(it.key()));
}

void TestFileDestination::launcherLogCycle()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    // Two lines of 300000 bytes pass 524288, so each file takes the line that rotated to it
    // plus one more.
    QStringList cycle{launcherLog};
    // Expected order: the start path, its numbered names up to 9, the wrap to tavex_lanuch.txt,
    // whose underscore part is replaced next, then the plain tavex_N names and their own wrap.
    for (int i = 1; i <= 9; ++i)
        cycle << QStringLiteral("tavex_lanuch_%1.txt").arg(i);
    cycle << QStringLiteral("tavex_lanuch.txt");
    for (int i = 1; i <= 9; ++i)
        cycle << QStringLiteral("tavex_%1.txt").arg(i);
    // tavex_1.txt is reached a second time; its leftover is removed, so it must hold only that
    // round's two lines.
    cycle << QStringLiteral("tavex.txt") << QStringLiteral("tavex_1.txt");

    const QSharedPointer<Destination> destination =
        createFileDestination(folder.path(launcherLog), RotateBySize, launcherLimit, 10);
    // Each message is 300000 characters: a four-character prefix such as "L07 " numbers it, and m
    // characters pad the rest.
    const auto message = [](int n) { return QStringLiteral("L%1 ").arg(n, 2, 10, QLatin1Char('0')) + QString(300000 - 4, 'm'); };
    // Message 0 fits in the start path; every later odd-numbered message rotates.
    destination->writeLine(message(0), 2);
    for (int file = 1; file < cycle.size(); ++file) {
        destination->writeLine(message(2 * file - 1), 2);
        destination->writeLine(message(2 * file), 2);
        QVERIFY(destination->isUsable());
        // Read right after the writes, so each line must be on disk once writeLine returns.
        QCOMPARE(readFile(folder.path(cycle[file])), diskBytes(message(2 * file - 1)) + diskBytes(message(2 * file)));
    }
    // The cycle never comes back to the start path, so it keeps only message 0.
    QCOMPARE(readFile(folder.path(launcherLog)), diskBytes(message(0)));
    QVERIFY(!QFile::exists(folder.path("tavex_lanuch_10.txt")));
    // Twenty-one distinct names: the start path plus twenty rotated ones, with tavex_1.txt reused.
    QCOMPARE(folder.names().size(), 21);

    // The steady cycle is not resumed: a new run starts at the path again.
    QVERIFY(QFile::remove(folder.path(launcherLog)));
    // The tavex_lanuch files left behind each hold two 300000-byte lines, over the limit, so none
    // is resumed and the first line goes to the start path.
    const QSharedPointer<Destination> nextRun =
        createFileDestination(folder.path(launcherLog), RotateBySize, launcherLimit, 10);
    nextRun->writeLine(QStringLiteral("next run"), 2);
    QCOMPARE(readFile(folder.path(launcherLog)), diskBytes(QStringLiteral("next run")));
}

void TestFileDestination::backupLimits_data()
{
    QTest::addColumn<int>("backupLimit");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QStringList>("files"); // "name=last line number", or "name=" for empty

    QStringList ten{"x.log=9", "x_1.log=10"};
    for (int i = 2; i <= 9; ++i)
        ten << QStringLiteral("x_%1.log=%2").arg(i).arg(i - 1);
    QTest::newRow("25 stores 10") << 25 << 11 << ten;
    // A negative limit keeps numbering, so x.log stays empty and line i lands in x_(i+1).
    QStringList endless{"x.log="};
    for (int i = 1; i <= 12; ++i)
        endless << QStringLiteral("x_%1.log=%2").arg(i).arg(i - 1);
    QTest::newRow("-1 never wraps") << -1 << 12 << endless;
    // With limit 0, each rotation empties and reuses x.log, leaving only the last line.
    QTest::newRow("0 restarts the same file") << 0 << 4 << QStringList{"x.log=3"};
}

void TestFileDestination::backupLimits()
{
    QFETCH(int, backupLimit);
    QFETCH(int, lines);
    QFETCH(QStringList, files);

    LogFolder folder;
    REQUIRE_FOLDER(folder);
    StandardErrorCapture diagnostics;
    {
        // Limit 0: every non-empty line rotates.
        const QSharedPointer<Destination> destination = createFileDestination(folder.path("x.log"), RotateBySize, 0, backupLimit);
        for (int i = 0; i < lines; ++i)
            destination->writeLine(QString::number(i), 2);
    }
    // Rotation through these cycles must report nothing on standard error.
    QCOMPARE(StandardErrorCapture::text(), QByteArray());
    QStringList names;
    for (const QString &entry : qAsConst(files)) {
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString line = entry.section(QLatin1Char('='), 1);
        names << name;
        QCOMPARE(readFile(folder.path(name)), line.isEmpty() ? QByteArray() : diskBytes(line));
    }
    names.sort();
    QCOMPARE(folder.names(), names);
}

void TestFileDestination::firstOpenFailureNeverRotates()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    const QString previous = QDir::currentPath();
    // The relative path then points to a subfolder that does not exist inside the test folder.
    QVERIFY(QDir::setCurrent(folder.dir.path()));
    StandardErrorCapture diagnostics;
    const QString path = folder.path("missing/x.log");
    {
        const QSharedPointer<Destination> destination = createFileDestination(path, RotateBySize, 0, 10);
        QVERIFY(!destination->isUsable());
        // With limit 0, each line would rotate if the file had opened; instead the destination
        // drops them.
        for (int i = 0; i < 3; ++i)
            destination->writeLine(QStringLiteral("lost"), 2);
        QVERIFY(!destination->isUsable());
    }
    QVERIFY(QDir::setCurrent(previous));
    // A single diagnostic with no line break: neither the lost lines nor any rotation add more.
    QCOMPARE(StandardErrorCapture::text(), "TavexLog: could not open log file " + path.toLocal8Bit());
    // Nothing was created, not even the missing folder.
    QCOMPARE(folder.names(), QStringList());
}

void TestFileDestination::failedReopenRetriesNextLine()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    StandardErrorCapture diagnostics;
    // A folder of the next name can be neither removed nor opened as a file.
    QVERIFY(QDir().mkdir(folder.path("x_1.log")));
    const QSharedPointer<Destination> destination = createFileDestination(folder.path("x.log"), RotateBySize, 0, 10);
    // With limit 0, line a triggers the rotation to x_1.log, which fails, and the destination then
    // reports itself unusable.
    destination->writeLine(QStringLiteral("a"), 2);
    QVERIFY(!destination->isUsable());
    // Each later line retries the reopen and repeats the diagnostic.
    destination->writeLine(QStringLiteral("b"), 2);
    const QByteArray once = "TavexLog: could not reopen log file " + folder.path("x_1.log").toLocal8Bit();
    QCOMPARE(StandardErrorCapture::text(), once + once);

    QVERIFY(QDir().rmdir(folder.path("x_1.log")));
    // Once the folder is gone, the retry succeeds: c lands in x_1.log, x.log stays empty since a
    // was never written, and no diagnostic is added.
    destination->writeLine(QStringLiteral("c"), 2);
    QVERIFY(destination->isUsable());
    QCOMPARE(readFile(folder.path("x_1.log")), diskBytes(QStringLiteral("c")));
    QCOMPARE(readFile(folder.path("x.log")), QByteArray());
    QCOMPARE(StandardErrorCapture::text(), once + once);
}

void TestFileDestination::failedBackupDeleteAppends()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    StandardErrorCapture diagnostics;
    const QString path = folder.path("x.log");
    // Backup limit 0 makes each rotation delete the path and reopen the same name.
    const QSharedPointer<Destination> destination = createFileDestination(path, RotateBySize, 0, 0);
    QVERIFY(QFile::remove(path)); // gone under the writer: the rotation's delete fails
    destination->writeLine(QStringLiteral("a"), 2);
    // The failed delete is reported, yet the line is still written to a file newly created at the
    // path.
    QCOMPARE(StandardErrorCapture::text(), "TavexLog: backup delete failed " + path.toLocal8Bit());
    QCOMPARE(readFile(path), diskBytes(QStringLiteral("a")));
    destination->writeLine(QStringLiteral("b"), 2);
    // The next rotation finds the file and replaces its content, without a new diagnostic.
    QCOMPARE(readFile(path), diskBytes(QStringLiteral("b")));
    QCOMPARE(StandardErrorCapture::text(), "TavexLog: backup delete failed " + path.toLocal8Bit());
}

// Child mode: two failed opens and one debug output on the real standard error.
static int runStandardErrorChild(const QString &folder)
{
    // Runs with no QCoreApplication; each returned destination is discarded at once.
    createFileDestination(folder + QStringLiteral("/missing/a.log"), RotateBySize, 10, 10);
    createFileDestination(folder + QStringLiteral("/missing/b.log"), NoRotation, 0, 0);
    // Debug output ends its line with a line feed, unlike the diagnostics.
    outputDebugLine(QStringLiteral("debug line"));
    return 0;
}

void TestFileDestination::diagnosticsOnRealStandardError()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The folder's absolute path reaches the child through the variable that main checks before
    // creating the application.
    environment.insert(QStringLiteral("TAVEX_LOG_STDERR_CHILD"), folder.dir.path());
    child.setProcessEnvironment(environment);
    // Reruns this same test executable with no arguments.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(kGenerousWaitMs));
    QCOMPARE(child.exitCode(), 0);
    const QByteArray base = folder.dir.path().toLocal8Bit();
    // The two diagnostics run together with no separator; only the debug line ends with a line
    // feed.
    QCOMPARE(child.readAllStandardError(),
             "TavexLog: could not open log file " + base + "/missing/a.log"
             + "TavexLog: could not open log file " + base + "/missing/b.log" + "debug line\n");
}

void TestFileDestination::lineBytesOnDisk_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringLiteral("INFO  text ") << QByteArray("INFO  text \r\n");
    QTest::newRow("empty") << QString() << QByteArray("\r\n");
    // Every LF becomes CR LF, a trailing one included, and the line end adds one more pair.
    QTest::newRow("break inside") << QStringLiteral("a\nb\n") << QByteArray("a\r\nb\r\n\r\n");
    // A CR already in the message is kept, so the stored bytes hold CR CR LF.
    QTest::newRow("CR LF inside, as text mode stores it") << QStringLiteral("a\r\nb") << QByteArray("a\r\r\nb\r\n");
}

void TestFileDestination::lineBytesOnDisk()
{
    QFETCH(QString, message);
    QFETCH(QByteArray, bytes);

    LogFolder folder;
    REQUIRE_FOLDER(folder);
    const QString path = folder.path(launcherLog);
    LogDispatcher::global().attachDestination(createFileDestination(path, RotateBySize, launcherLimit, 10));
    LogDispatcher::global().setShowLevelName(false);
    LogDispatcher::global().setShowTimestamp(false);
    // noquote and nospace make the statement emit the message exactly, with no quotes and no
    // trailing space.
    LogStatement(2).writer().noquote().nospace() << message;
    // A default statement adds a space after its text, and its embedded LF is converted like any
    // other.
    TLOG_INFO() << "next\nline";
    // Destroying the dispatcher drains its queue, so the file is complete before it is read.
    LogDispatcher::destroyGlobal();
    QCOMPARE(readFile(path), bytes + "next\r\nline \r\n");
}

void TestFileDestination::noRotationEmptiesFileOnce()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    const QString path = folder.path("x.log");
    writeFile(path, 1000);
    {
        // NoRotation empties the 1000-byte leftover once, at open; both lines are then appended,
        // and no numbered file appears despite limits of 0.
        const QSharedPointer<Destination> destination = createFileDestination(path, NoRotation, 0, 0);
        QVERIFY(destination->isUsable());
        destination->writeLine(QStringLiteral("one"), 2);
        destination->writeLine(QString(100, 'x'), 2);
    }
    QCOMPARE(folder.names(), QStringList{"x.log"});
    QCOMPARE(readFile(path), diskBytes(QStringLiteral("one")) + diskBytes(QString(100, 'x')));
}

// The destination writes CR LF itself; a file in text mode would store "\r\r\n" on Windows.
void TestFileDestination::filesOpenedInBinaryMode()
{
    LogFolder folder;
    REQUIRE_FOLDER(folder);
    QList<int> modes;
    // Built by hand and passed straight to FileDestination, so every file the destination opens
    // goes through recordOpenedFile.
    const auto size = QSharedPointer<ModeRecorder<SizeRotationStrategy>>::create(&modes);
    size->setBackupLimit(10);   // limit 0: the line rotates
    {
        FileDestination destination(folder.path("x.log"), size);
        destination.writeLine(QStringLiteral("a"), 2);
    }
    {
        // Constructing the destination alone opens y.log; no line is written.
        const FileDestination emptied(folder.path("y.log"),
                                      QSharedPointer<ModeRecorder<NullRotationStrategy>>::create(&modes));
    }
    const int append = QIODevice::WriteOnly | QIODevice::Append;
    // x.log and x_1.log open for appending and y.log with truncation; none carries the Text flag,
    // so no line-end translation happens.
    QCOMPARE(modes, (QList<int>{append, append, QIODevice::WriteOnly | QIODevice::Truncate}));
    QCOMPARE(folder.names(), (QStringList{"x.log", "x_1.log", "y.log"}));
}

int main(int argc, char **argv)
{
    // Checked before QCoreApplication exists, so the child runs without an application object and
    // writes to the real standard error.
    if (qEnvironmentVariableIsSet("TAVEX_LOG_STDERR_CHILD"))
        return runStandardErrorChild(qEnvironmentVariable("TAVEX_LOG_STDERR_CHILD"));
    QCoreApplication app(argc, argv);
    TestFileDestination test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_filedestination.moc"
