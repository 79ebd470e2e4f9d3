// The two extractors: archive entries into a folder, the embedded executable to the main tool.
#include "tst_payloadextraction_access.h"
#include "tst_upgradetoolthread_support.h"

#include "ConfigPaths.h"
#include "ProcSelf.h"
#include "TavexLog.h"
#include "TestFiles.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <private/qzipreader_p.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTop = QStringLiteral("TAVEX HALVERN/");

// Where temporaries that need a memory file system go: the folder the test runner gives the
// test there (its next run empties it, should this one be killed), else /dev/shm.
QString memoryFolder()
{
    return qEnvironmentVariable("TAVEX_TEST_MEMORY_FOLDER", QStringLiteral("/dev/shm"));
}

struct Entry
{
    QString path;       // ends in "/" (or "\") for a folder
    QByteArray data;
};

// Written by Python's zipfile, not by the toolkit that reads them; names are stored exactly as
// given, backslashes, "../" and a leading "/" included.
const char kZipScript[] = R"(
import base64, json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in json.load(sys.stdin):
        info = zipfile.ZipInfo(e["name"], (2024, 1, 1, 0, 0, 0))
        if e["name"].endswith(("/", "\\")):
            info.external_attr = (0o40755 << 16) | 0x10
            z.writestr(info, b"")
        else:
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, base64.b64decode(e["data"]))
)";

bool writeZip(const QString &zipPath, const QList<Entry> &entries)
{
    QJsonArray list;
    for (const Entry &entry : entries)
        list.append(QJsonObject{{QStringLiteral("name"), entry.path},
                                {QStringLiteral("data"), QString::fromLatin1(entry.data.toBase64())}});
    QProcess python;
    python.start(QStringLiteral(PYTHON3), {QStringLiteral("-c"), QString::fromLatin1(kZipScript), zipPath});
    python.write(QJsonDocument(list).toJson());
    python.closeWriteChannel();
    return python.waitForFinished(kGenerousWaitMs) && python.exitStatus() == QProcess::NormalExit
           && python.exitCode() == 0;
}

QList<int> reportedProgress(const QSignalSpy &spy)
{
    QList<int> values;
    for (const QList<QVariant> &call : spy) {
        if (call.at(0).toInt() != 1000)
            return {-1};
        values << call.at(1).toInt();
    }
    return values;
}

// Extracts into dest (created first) with the counter at start; returns the reported values.
QList<int> extract(const QString &zipPath, const QString &dest, double start = 0)
{
    QDir().mkpath(dest);
    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, start);
    QSignalSpy spy(&worker, &UpgradeToolThread::sendProgress);
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest);
    return reportedProgress(spy);
}

QString entryLine(const char *format, const QString &value)
{
    return line(quoted(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles %1").arg(QLatin1String(format)).arg(value)));
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

qint64 bytesReadByThisProcess()
{
    return procSelfNumber("io", "rchar");
}

// Lowers one of this process's limits while it lives.
class ResourceLimit
{
public:
    ResourceLimit(int resource, rlim_t value) : m_resource(resource)
    {
        ::getrlimit(m_resource, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = value;
        ::setrlimit(m_resource, &limit);
    }
    ~ResourceLimit() { ::setrlimit(m_resource, &m_old); }

private:
    const int m_resource;
    rlimit m_old;
};

// Lets writes beyond `bytes` fail (EFBIG) in this process while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
        : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN)), m_limit(RLIMIT_FSIZE, bytes)
    {
    }
    ~FileSizeLimit() { std::signal(SIGXFSZ, m_oldHandler); }

private:
    void (*m_oldHandler)(int);
    ResourceLimit m_limit;
};

// A runner whose process may open only `openFiles` descriptors (0: as many as this one).
class LimitedRunner : public QProcess
{
public:
    explicit LimitedRunner(rlim_t openFiles) : m_openFiles(openFiles) {}

protected:
    void setupChildProcess() override
    {
        rlimit limit;
        if (m_openFiles > 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
            limit.rlim_cur = m_openFiles;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

private:
    const rlim_t m_openFiles;
};

// What this process's descriptors have open, as the kernel names it ("... (deleted)" for a
// removed folder).
QStringList openDescriptorTargets()
{
    QStringList targets;
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &fd : descriptors) {
        char target[2 * PATH_MAX];
        const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(),
                                     target, sizeof target);
        if (n > 0)
            targets << QFile::decodeName(QByteArray(target, int(n)));
    }
    return targets;
}

// Creates an empty file in folder, however long its whole path.
bool createIn(const QString &folder, const char *name)
{
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir < 0 ? -1 : ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (dir >= 0)
        ::close(dir);
    return fd >= 0 && ::close(fd) == 0;
}

const char kStalePartial[] = ".tavex-partial-0123456789ab";

// While it lives, plays a file system that gave a folder made anew the inode number of one
// removed before it, as ext4 often does when nothing holds the removed one open any more:
// fstat, by which the install knows a folder, reports the removed folder's identity for it.
class ReusedIdentity
{
public:
    ReusedIdentity(const struct stat &made, const struct stat &removed)
    {
        QMutexLocker lock(&s_mutex);
        s_identity = {quint64(made.st_dev), quint64(made.st_ino), quint64(removed.st_ino)};
    }
    ~ReusedIdentity()
    {
        QMutexLocker lock(&s_mutex);
        s_identity = {};
    }

    static void apply(struct stat *info)
    {
        QMutexLocker lock(&s_mutex);
        if (s_identity.madeInode != 0 && quint64(info->st_dev) == s_identity.device
            && quint64(info->st_ino) == s_identity.madeInode)
            info->st_ino = ino_t(s_identity.removedInode);
    }

private:
    struct Identity
    {
        quint64 device = 0;
        quint64 madeInode = 0;
        quint64 removedInode = 0;
    };
    static QMutex s_mutex;
    static Identity s_identity;
};
QMutex ReusedIdentity::s_mutex;
ReusedIdentity::Identity ReusedIdentity::s_identity;

// The file systems this process synced as a whole, in call order: the extraction's syncs go
// through here (the test executable's own definition comes before the C library's).
QMutex syncedMutex;
QList<quint64> syncedDevices;

// Changes one 32-bit field of the first central-directory record.
bool patchCentralRecord(const QString &zipPath, int offset, quint32 value)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = zip.readAll();
    const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    if (central < 0)
        return false;
    for (int i = 0; i < 4; ++i)
        bytes[central + offset + i] = char((value >> (8 * i)) & 0xff);
    return zip.seek(0) && zip.write(bytes) == bytes.size();
}

// Moves the central directory behind the end record and lets the end record place it past
// 2 GiB: the toolkit's reader still lists the entries (its seek there fails and it reads on
// right behind the end record), but the stored names cannot be read where the archive says.
bool moveDirectoryPastEnd(const QString &zipPath)
{
    QFile zip(zipPath);
    if (!zip.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = zip.readAll();
    const int end = bytes.size() - 22;
    if (end < 0 || bytes.mid(end, 4) != QByteArray("PK\x05\x06", 4))
        return false;
    const quint32 directorySize = qFromLittleEndian<quint32>(bytes.constData() + end + 12);
    const quint32 directoryStart = qFromLittleEndian<quint32>(bytes.constData() + end + 16);
    QByteArray record = bytes.mid(end);
    qToLittleEndian<quint32>(0x80000000u | directoryStart, record.data() + 16);
    const QByteArray moved = bytes.left(int(directoryStart)) + record
                             + bytes.mid(int(directoryStart), int(directorySize));
    return zip.resize(0) && zip.seek(0) && zip.write(moved) == moved.size();
}

// A runner's environment under the fault preload. Without unnamed files, the preload refuses
// them and creates refusedMarker when it first does.
QProcessEnvironment faultEnvironment(bool unnamedFiles, const QString &refusedMarker)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_PRELOAD));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    if (!unnamedFiles)
        environment.insert(QStringLiteral("TAVEX_TEST_NO_UNNAMED_FILES"), refusedMarker);
    return environment;
}

} // namespace

extern "C" int syncfs(int fd)
{
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "syncfs"));
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        QMutexLocker lock(&syncedMutex);
        syncedDevices << quint64(info.st_dev);
    }
    return real(fd);
}

extern "C" int fstat(int fd, struct stat *info) noexcept
{
    static const auto real = reinterpret_cast<int (*)(int, struct stat *)>(dlsym(RTLD_NEXT, "fstat"));
    const int result = real(fd, info);
    if (result == 0)
        ReusedIdentity::apply(info);
    return result;
}

class TestPayloadExtraction : public QObject
{
    Q_OBJECT

private slots:
    void init() { LogCapture::start(); }
    void cleanup() { LogCapture::take(); }

    void archiveMissing_data();
    void archiveMissing();
    void progressShares_data();
    void progressShares();
    void extractsTreeAndOverwrites();
    void destinationCannotBeCreated_data();
    void destinationCannotBeCreated();
    void laterEntryForSameFileWins();
    void entryPaths_data();
    void entryPaths();
    void unreadableArchiveWritesNothing_data();
    void unreadableArchiveWritesNothing();
    void storedNamesOutOfStepWriteNothing();
    void oversizedEntryIsRefused_data();
    void oversizedEntryIsRefused();
    void everyFileSystemIsSynced();
    void oneFolderUnderTwoNames_data();
    void oneFolderUnderTwoNames();
    void folderMadeAgainIsPreparedAgain_data();
    void folderMadeAgainIsPreparedAgain();
    void longInstallPathIsInstalledWhole_data();
    void longInstallPathIsInstalledWhole();
    void entryNotDeliveredKeepsOldFile_data();
    void entryNotDeliveredKeepsOldFile();
    void mainToolIsCopiedWholeAndRunnable_data();
    void mainToolIsCopiedWholeAndRunnable();
    void mainToolDestinationFails();
    void copyToFile_data();
    void copyToFile();
    void mainToolIsRunnableOnceItHasItsName_data();
    void mainToolIsRunnableOnceItHasItsName();
    void killedInstallsLeaveNothingBehind_data();
    void killedInstallsLeaveNothingBehind();
    void largeEntriesAreNotAllHeldAtOnce();
    void extractsWhenReadingThreadsAreRefused_data();
    void extractsWhenReadingThreadsAreRefused();
};

void TestPayloadExtraction::archiveMissing_data()
{
    QTest::addColumn<QString>("zipName");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::newRow("empty path") << QString() << QStringList();
    QTest::newRow("no file") << QStringLiteral("missing.zip")
                             << QStringList{
                                    line(QStringLiteral("\"[UpgradeToolThread.cpp] start unZipResourceFiles from %1 to %2\"")),
                                    line(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles file not exists: \"%1\""))};
}

void TestPayloadExtraction::archiveMissing()
{
    QFETCH(QString, zipName);
    QFETCH(QStringList, expectedLog);
    QTemporaryDir dir;
    const QString zipPath = zipName.isEmpty() ? QString() : dir.filePath(zipName);
    const QString dest = dir.filePath(QStringLiteral("out"));

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 12.5);
    QSignalSpy spy(&worker, &UpgradeToolThread::sendProgress);
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest);

    for (QString &expected : expectedLog)
        expected.replace(QLatin1String("%1"), zipPath).replace(QLatin1String("%2"), dest);
    QCOMPARE(LogCapture::take(), expectedLog);
    QCOMPARE(spy.count(), 0);
    QCOMPARE(PayloadExtractionAccess::progress(worker), 12.5);
    QVERIFY(!QFileInfo::exists(dest));
}

void TestPayloadExtraction::progressShares_data()
{
    QTest::addColumn<int>("entryCount");
    QTest::addColumn<double>("startProgress");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("80 entries, 5 each") << 80 << 0.0 << progressRange(5, 400, 5);
    QTest::newRow("3 entries, fraction dropped") << 3 << 57.9 << QList<int>{191, 324, 457};
    QTest::newRow("7 entries end on 400") << 7 << 0.0
                                          << QList<int>{57, 114, 171, 228, 285, 342, 400};
}

void TestPayloadExtraction::progressShares()
{
    QFETCH(int, entryCount);
    QFETCH(double, startProgress);
    QFETCH(QList<int>, expected);
    QTemporaryDir dir;
    QList<Entry> entries{{kTop, {}}};
    for (int i = 1; i < entryCount; ++i)
        entries << Entry{kTop + QStringLiteral("f%1.txt").arg(i), QByteArray::number(i)};
    const QString zipPath = dir.filePath(QStringLiteral("p.zip"));
    QVERIFY(writeZip(zipPath, entries));

    QCOMPARE(extract(zipPath, dir.filePath(QStringLiteral("out")), startProgress), expected);
    QCOMPARE(filesBelow(dir.filePath(QStringLiteral("out"))).size(), entryCount - 1);
}

void TestPayloadExtraction::extractsTreeAndOverwrites()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("tree.zip"));
    const QByteArray big(300000, 'z');
    QVERIFY(writeZip(zipPath, {{kTop, {}},
                               {kTop + QStringLiteral("a.txt"), "alpha"},
                               {kTop + QStringLiteral("sub/"), {}},
                               {kTop + QStringLiteral("sub/b.bin"), big},
                               {kTop + QStringLiteral("empty.txt"), {}}}));
    const QString dest = dir.filePath(QStringLiteral("out"));
    const QString top = dest + QStringLiteral("/TAVEX HALVERN");
    QVERIFY(QDir().mkpath(dest));

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 0);
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest + QStringLiteral("/"));
    QCOMPARE(filesBelow(top), (QStringList{QStringLiteral("a.txt"), QStringLiteral("empty.txt"),
                                           QStringLiteral("sub/b.bin")}));
    QCOMPARE(readFile(top + QStringLiteral("/a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(top + QStringLiteral("/sub/b.bin")), big);
    QCOMPARE(PayloadExtractionAccess::progress(worker), 400.0);

    // A second run restores changed files, leaves foreign ones and counts its share again.
    QVERIFY(writeBytes(top + QStringLiteral("/a.txt"), "changed by the user, longer than before"));
    QVERIFY(writeBytes(top + QStringLiteral("/foreign.txt"), "keep"));
    QVERIFY(QFile::setPermissions(top + QStringLiteral("/empty.txt"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest);
    QCOMPARE(readFile(top + QStringLiteral("/a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(top + QStringLiteral("/foreign.txt")), QByteArray("keep"));
    QVERIFY(QFileInfo(top + QStringLiteral("/empty.txt")).isExecutable());   // a replacement keeps the mode
    QCOMPARE(filesBelow(dest).size(), 4);   // no temporary file left behind
    QCOMPARE(PayloadExtractionAccess::progress(worker), 800.0);

    const QStringList log = LogCapture::take();
    QCOMPARE(log.last(), line(QStringLiteral("\"[UpgradeToolThread.cpp] unZipResourceFiles from %1 to %2 finished\"")
                                  .arg(zipPath, dest)));
}

void TestPayloadExtraction::destinationCannotBeCreated_data()
{
    // The entries, the one whose file cannot be created (below the top folder), and what remains.
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QList<int>>("expectedProgress");
    QTest::addColumn<QStringList>("expectedFiles");
    QTest::newRow("folder never listed")
        << QStringList{kTop, kTop + QStringLiteral("x/y.txt"), kTop + QStringLiteral("z.txt")}
        << QStringLiteral("x/y.txt") << QList<int>{133, 266} << QStringList{QStringLiteral("z.txt")};
    // Decided at the file's own turn, when its folder does not exist yet: the same on every run.
    QTest::newRow("folder listed after the file")
        << QStringList{kTop, kTop + QStringLiteral("x/y.txt"), kTop + QStringLiteral("x/"),
                       kTop + QStringLiteral("x/z.txt")}
        << QStringLiteral("x/y.txt") << QList<int>{100, 200, 300} << QStringList{QStringLiteral("x/z.txt")};
    // Found when the file is opened, though it has no name until the whole archive is written.
    QTest::newRow("name longer than the file system holds")
        << QStringList{kTop, kTop + QString(256, QLatin1Char('n')), kTop + QStringLiteral("z.txt")}
        << QString(256, QLatin1Char('n')) << QList<int>{133, 266} << QStringList{QStringLiteral("z.txt")};
}

void TestPayloadExtraction::destinationCannotBeCreated()
{
    QFETCH(QStringList, names);
    QFETCH(QString, failing);
    QFETCH(QList<int>, expectedProgress);
    QFETCH(QStringList, expectedFiles);
    QTemporaryDir dir;
    QList<Entry> entries;
    for (const QString &name : qAsConst(names))
        entries << Entry{name, name.toUtf8()};
    const QString zipPath = dir.filePath(QStringLiteral("gap.zip"));
    QVERIFY(writeZip(zipPath, entries));
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest), expectedProgress);
    QCOMPARE(filesBelow(dest + QStringLiteral("/TAVEX HALVERN")), expectedFiles);
    const QStringList log = LogCapture::take();
    QVERIFY2(log.contains(entryLine("create dest file %1 failed", dest + QStringLiteral("/TAVEX HALVERN/") + failing)),
             qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(!log.join(QLatin1Char('\n')).contains(QLatin1String("write dest file")));
}

void TestPayloadExtraction::laterEntryForSameFileWins()
{
    // Files take their names after the whole archive is written; two entries for one file must
    // still end with the later one's content.
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("twice.zip"));
    QList<Entry> entries{{kTop, {}}, {kTop + QStringLiteral("a.txt"), QByteArray(4000000, 'a')}};
    for (int i = 0; i < 5; ++i)
        entries << Entry{kTop + QStringLiteral("other%1.txt").arg(i), QByteArray(1000, 'o')};
    entries << Entry{kTop + QStringLiteral("x/../a.txt"), "second"};
    QVERIFY(writeZip(zipPath, entries));
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest).size(), entries.size());
    QCOMPARE(readFile(dest + QStringLiteral("/TAVEX HALVERN/a.txt")), QByteArray("second"));
    QCOMPARE(filesBelow(dest).size(), 6);
}

void TestPayloadExtraction::entryPaths_data()
{
    // The entry's name as stored, and where it lands under the destination (empty: refused).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("landsAt");
    QTest::newRow("inside") << kTop + QStringLiteral("sub/a.txt") << QStringLiteral("TAVEX HALVERN/sub/a.txt");
    QTest::newRow("backslashes are separators")
        << QStringLiteral("TAVEX HALVERN\\sub\\a.txt") << QStringLiteral("TAVEX HALVERN/sub/a.txt");
    QTest::newRow("leading slash, cleaned inside")
        << QStringLiteral("/TAVEX HALVERN/sub/a.txt") << QStringLiteral("TAVEX HALVERN/sub/a.txt");
    QTest::newRow("up into the destination") << kTop + QStringLiteral("../x.txt") << QString();
    QTest::newRow("dot, then up") << kTop + QStringLiteral("./../y.txt") << QString();
    QTest::newRow("up with backslashes") << QStringLiteral("TAVEX HALVERN\\..\\z.txt") << QString();
    QTest::newRow("leading up, dropped by the reader") << QStringLiteral("../escape.txt") << QString();
    QTest::newRow("leading up into a same-named folder")
        << QStringLiteral("../TAVEX HALVERN/sub/a.txt") << QString();
    QTest::newRow("leading slash, dropped by the reader") << QStringLiteral("/abs.txt") << QString();
    QTest::newRow("beside the top folder") << QStringLiteral("other.txt") << QString();
    QTest::newRow("a file named like the top folder") << QStringLiteral("TAVEX HALVERN") << QString();
    QTest::newRow("folder two levels up") << kTop + QStringLiteral("../../elsewhere/") << QString();
    // As long as the file system allows a name: what waits for it does not make it longer.
    QTest::newRow("name of 250 bytes") << kTop + QString(250, QLatin1Char('n'))
                                       << QStringLiteral("TAVEX HALVERN/") + QString(250, QLatin1Char('n'));
}

void TestPayloadExtraction::entryPaths()
{
    QFETCH(QString, name);
    QFETCH(QString, landsAt);
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("paths.zip"));
    QVERIFY(writeZip(zipPath, {{kTop, {}}, {kTop + QStringLiteral("sub/"), {}}, {name, "payload"},
                               {kTop + QStringLiteral("after.txt"), "after"}}));
    const QString dest = dir.filePath(QStringLiteral("Windows"));

    // Four entries of 100; a refused one counts nothing.
    QCOMPARE(extract(zipPath, dest), landsAt.isEmpty() ? (QList<int>{100, 200, 300})
                                                       : (QList<int>{100, 200, 300, 400}));
    QStringList expectedFiles{QStringLiteral("Windows/TAVEX HALVERN/after.txt"), QStringLiteral("paths.zip")};
    if (!landsAt.isEmpty() && !landsAt.endsWith(QLatin1Char('/')))
        expectedFiles << QStringLiteral("Windows/") + landsAt;
    expectedFiles.sort();
    QCOMPARE(filesBelow(dir.path()), expectedFiles);
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    if (!landsAt.isEmpty())
        QCOMPARE(readFile(dest + QLatin1Char('/') + landsAt), QByteArray("payload"));

    const QStringList log = LogCapture::take();
    // The line quotes the text as the toolkit's debug output does: a backslash doubled.
    const QString refused = entryLine("refuse entry %1 outside %2", QString(name).replace(
                                          QLatin1String("\\"), QLatin1String("\\\\")))
                                .arg(dest + QStringLiteral("/TAVEX HALVERN"));
    QCOMPARE(log.contains(refused), landsAt.isEmpty());
    QCOMPARE(log.size(), landsAt.isEmpty() ? 3 : 2);   // start, refusal, finished
}

void TestPayloadExtraction::unreadableArchiveWritesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no zip archive") << QStringLiteral("garbage") << QStringLiteral("it lists no entry");
    // The reader wants an entry's header at the first byte.
    QTest::newRow("an archive behind a stub") << QStringLiteral("stub") << QStringLiteral("it lists no entry");
    QTest::newRow("an archive of no entry") << QStringLiteral("empty") << QStringLiteral("it lists no entry");
    QTest::newRow("a folder in the archive's place") << QStringLiteral("folder")
                                                     << QStringLiteral("it cannot be opened");
}

void TestPayloadExtraction::unreadableArchiveWritesNothing()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("archive.zip"));
    if (kind == QLatin1String("garbage")) {
        QVERIFY(writeBytes(zipPath, QByteArray(5000, '\x5a')));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(zipPath));
    } else {
        QVERIFY(writeZip(zipPath, kind == QLatin1String("stub") ? QList<Entry>{{kTop, {}}, {kTop + QStringLiteral("a.txt"), "a"}}
                                                               : QList<Entry>()));
        if (kind == QLatin1String("stub"))
            QVERIFY(writeBytes(zipPath, "MZ" + QByteArray(4094, '\x01') + readFile(zipPath)));
    }
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest), QList<int>());
    QVERIFY(filesBelow(dest).isEmpty());
    const QString fromTo = QStringLiteral("unZipResourceFiles from %1 to %2").arg(zipPath, dest);
    QCOMPARE(LogCapture::take(),
             (QStringList{line(quoted(QStringLiteral("[UpgradeToolThread.cpp] start ") + fromTo)),
                          entryLine("read archive %1 failed: %2", zipPath).arg(reason),
                          line(quoted(QStringLiteral("[UpgradeToolThread.cpp] ") + fromTo + QStringLiteral(" finished")))}));
}

void TestPayloadExtraction::storedNamesOutOfStepWriteNothing()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("moved.zip"));
    const QStringList names{kTop, kTop + QStringLiteral("ok.txt"),
                            QStringLiteral("../TAVEX HALVERN/victim.txt"),
                            QStringLiteral("..\\TAVEX HALVERN\\victim2.txt"),
                            QStringLiteral(".TAVEX HALVERN/victim3.txt"),
                            QStringLiteral("../TAVEX HALVERN/newdir/")};
    QList<Entry> entries;
    for (const QString &name : names)
        entries << Entry{name, name.endsWith(QLatin1Char('/')) ? QByteArray() : QByteArray("new")};
    QVERIFY(writeZip(zipPath, entries));
    QVERIFY(moveDirectoryPastEnd(zipPath));
    QZipReader reader(zipPath);
    QCOMPARE(reader.count(), names.size());   // the toolkit still lists them
    reader.close();
    const QString dest = dir.filePath(QStringLiteral("Windows"));
    const QString top = dest + QStringLiteral("/TAVEX HALVERN");
    QVERIFY(QDir().mkpath(top));
    for (const QString &victim : {QStringLiteral("victim.txt"), QStringLiteral("victim2.txt"),
                                  QStringLiteral("victim3.txt")})
        QVERIFY(writeBytes(top + QLatin1Char('/') + victim, "installed"));

    QCOMPARE(extract(zipPath, dest), QList<int>());
    QCOMPARE(filesBelow(dest), (QStringList{QStringLiteral("TAVEX HALVERN/victim.txt"),
                                            QStringLiteral("TAVEX HALVERN/victim2.txt"),
                                            QStringLiteral("TAVEX HALVERN/victim3.txt")}));
    for (const QString &file : filesBelow(dest))
        QCOMPARE(readFile(dest + QLatin1Char('/') + file), QByteArray("installed"));
    QVERIFY(!QFileInfo::exists(top + QStringLiteral("/newdir")));
    const QStringList log = LogCapture::take();
    QCOMPARE(log.size(), names.size() + 2);   // start, one refusal per entry, finished
    for (int i = 1; i <= names.size(); ++i)
        QVERIFY2(log.at(i).contains(QLatin1String("whose stored name cannot be read")), qPrintable(log.at(i)));
}

void TestPayloadExtraction::oversizedEntryIsRefused_data()
{
    // Which size of the central directory's record claims what; the reader holds neither.
    QTest::addColumn<int>("field");
    QTest::addColumn<quint32>("declared");
    QTest::newRow("content beyond the reader") << 24 << quint32(0x7ffffff0);
    QTest::newRow("compressed bytes beyond the reader") << 20 << quint32(0x7ffffff0);
    QTest::newRow("size left to a zip64 record") << 24 << quint32(0xffffffff);
}

void TestPayloadExtraction::oversizedEntryIsRefused()
{
    QFETCH(int, field);
    QFETCH(quint32, declared);
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("big.zip"));
    QVERIFY(writeZip(zipPath, {{kTop + QStringLiteral("big.bin"), randomBytes(4096)},
                               {kTop + QStringLiteral("after.txt"), "after"}}));
    QVERIFY(patchCentralRecord(zipPath, field, declared));
    const QString dest = dir.filePath(QStringLiteral("out"));
    const QString target = dest + QStringLiteral("/TAVEX HALVERN/big.bin");
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(writeBytes(target, "previous content"));

    QCOMPARE(extract(zipPath, dest), QList<int>{200});   // only the second entry's step
    QCOMPARE(readFile(target), QByteArray("previous content"));
    QCOMPARE(readFile(dest + QStringLiteral("/TAVEX HALVERN/after.txt")), QByteArray("after"));
    const QStringList log = LogCapture::take();
    QVERIFY2(log.contains(entryLine("refuse entry %1 of %2 bytes, more than the reader takes",
                                    kTop + QStringLiteral("big.bin")).arg(declared)),
             qPrintable(log.join(QLatin1Char('\n'))));
}

void TestPayloadExtraction::everyFileSystemIsSynced()
{
    // The install folder on a file system of its own: its files are synced before they take
    // their names and after, like those beside the Windows directory.
    QTemporaryDir dir;
    QTemporaryDir other(memoryFolder() + QStringLiteral("/tst_payloadextraction_XXXXXX"));
    const auto device = [](const QString &path) {
        struct stat info;
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_dev) : 0;
    };
    if (!other.isValid() || device(other.path()) == device(dir.path()))
        QSKIP("no second file system at /dev/shm");
    const QString dest = dir.filePath(QStringLiteral("Windows"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QFile::link(other.path(), dest + QStringLiteral("/TAVEX HALVERN")));
    const QString zipPath = dir.filePath(QStringLiteral("tree.zip"));
    QVERIFY(writeZip(zipPath, {{kTop, {}}, {kTop + QStringLiteral("a.txt"), "alpha"},
                               {kTop + QStringLiteral("sub/"), {}},
                               {kTop + QStringLiteral("sub/b.txt"), "beta"}}));
    {
        QMutexLocker lock(&syncedMutex);
        syncedDevices.clear();
    }

    QCOMPARE(extract(zipPath, dest).size(), 4);
    QCOMPARE(readFile(other.path() + QStringLiteral("/sub/b.txt")), QByteArray("beta"));
    QMutexLocker lock(&syncedMutex);
    QVERIFY2(syncedDevices.count(device(other.path())) >= 2,
             qPrintable(QString::number(syncedDevices.count(device(other.path())))));
}

void TestPayloadExtraction::oneFolderUnderTwoNames_data()
{
    // The install folder holds "alias", a link to its folder "data"; the archive writes into
    // the one folder under both names, in either order.
    QTest::addColumn<QStringList>("names");
    QTest::newRow("the folder's own name first")
        << QStringList{kTop + QStringLiteral("data/a.dll"), kTop + QStringLiteral("alias/b.dll")};
    QTest::newRow("the link first")
        << QStringList{kTop + QStringLiteral("alias/b.dll"), kTop + QStringLiteral("data/a.dll")};
}

void TestPayloadExtraction::oneFolderUnderTwoNames()
{
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    const QString dest = dir.filePath(QStringLiteral("Windows"));
    const QString top = dest + QStringLiteral("/TAVEX HALVERN");
    QVERIFY(QDir().mkpath(top + QStringLiteral("/data")));
    QVERIFY(QFile::link(QStringLiteral("data"), top + QStringLiteral("/alias")));
    QVERIFY(writeBytes(top + QStringLiteral("/data/a.dll"), "old a"));
    QVERIFY(writeBytes(top + QStringLiteral("/data/b.dll"), "old b"));
    QList<Entry> entries;
    for (const QString &name : qAsConst(names))
        entries << Entry{name, "new " + QFileInfo(name).fileName().toUtf8()};
    const QString zipPath = dir.filePath(QStringLiteral("alias.zip"));
    QVERIFY(writeZip(zipPath, entries));

    QCOMPARE(extract(zipPath, dest), (QList<int>{200, 400}));
    QCOMPARE(readFile(top + QStringLiteral("/data/a.dll")), QByteArray("new a.dll"));
    QCOMPARE(readFile(top + QStringLiteral("/data/b.dll")), QByteArray("new b.dll"));
    QCOMPARE(QDir(top + QStringLiteral("/data")).entryList(QDir::Files | QDir::Hidden),
             (QStringList{QStringLiteral("a.dll"), QStringLiteral("b.dll")}));
    const QStringList log = LogCapture::take();
    QCOMPARE(log.size(), 2);   // the start and the finished line
}

void TestPayloadExtraction::folderMadeAgainIsPreparedAgain_data()
{
    // Whether the install still holds the folder open when another program replaces it, or let
    // it go because it wrote to more folders than it may hold descriptors.
    QTest::addColumn<bool>("pastBudget");
    QTest::newRow("folder held open") << false;
    QTest::newRow("folder let go past the descriptor budget") << true;
}

void TestPayloadExtraction::folderMadeAgainIsPreparedAgain()
{
    // A folder removed and made again while an install writes to it is another folder, even
    // where the file system gives it the removed one's number: what an ended writer left in it
    // goes before the install writes there.
    QFETCH(bool, pastBudget);
    QTemporaryDir dir;
    const QString sub = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QDir().mkpath(sub));
    // Past the budget: more folders than the process may open descriptors.
    const int openFiles = openDescriptorTargets().size() * 2 + 32;
    QStringList others;
    for (int i = 0; i < (pastBudget ? openFiles : 1); ++i) {
        others << dir.filePath(QStringLiteral("other%1").arg(i));
        QVERIFY(QDir().mkpath(others.last()));
    }
    QScopedPointer<ResourceLimit> limit(pastBudget ? new ResourceLimit(RLIMIT_NOFILE, rlim_t(openFiles)) : nullptr);

    // The first folder of a file system stays open to watch it: sub comes second.
    platform::FileBatch batch;
    const auto writeIn = [&batch](const QString &folder, const char *name) {
        return batch.open(folder + QLatin1Char('/') + QLatin1String(name)) && batch.write(name);
    };
    QVERIFY(writeIn(others.first(), "x.txt"));
    QVERIFY(writeIn(sub, "a.txt"));
    for (const QString &other : others.mid(1))
        QVERIFY(writeIn(other, "x.txt"));

    // Another program puts a copy of the folder in its place, holding what an ended writer left.
    struct stat removed;
    QVERIFY(::stat(QFile::encodeName(sub).constData(), &removed) == 0);
    QVERIFY(QDir(sub).removeRecursively());
    const bool removedIsHeld = openDescriptorTargets().contains(sub + QStringLiteral(" (deleted)"));
    QVERIFY2(!pastBudget || !removedIsHeld, "the install still holds the folder");
    QVERIFY(QDir().mkdir(sub));
    QVERIFY(writeBytes(sub + QLatin1Char('/') + QLatin1String(kStalePartial), "left"));
    struct stat made;
    QVERIFY(::stat(QFile::encodeName(sub).constData(), &made) == 0);
    QScopedPointer<ReusedIdentity> reused(removedIsHeld ? nullptr : new ReusedIdentity(made, removed));

    QVERIFY(writeIn(sub, "b.txt"));
    // A folder let go and reached again keeps the file this install left waiting there.
    QVERIFY(writeIn(others.first(), "y.txt"));
    const QStringList failed = batch.commit();

    QCOMPARE(failed, QStringList{sub + QStringLiteral("/a.txt")});   // it went with the old folder
    QCOMPARE(QDir(sub).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("b.txt")});
    for (const QString &other : qAsConst(others)) {
        QCOMPARE(QDir(other).entryList(QDir::Files | QDir::Hidden),
                 other == others.first() ? (QStringList{QStringLiteral("x.txt"), QStringLiteral("y.txt")})
                                         : QStringList{QStringLiteral("x.txt")});
    }
    QCOMPARE(readFile(sub + QStringLiteral("/b.txt")), QByteArray("b.txt"));
}

void TestPayloadExtraction::longInstallPathIsInstalledWhole_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::addColumn<int>("openFiles");   // the runner's descriptor limit; 0: as inherited
    QTest::newRow("unnamed files") << true << 0;
    QTest::newRow("without unnamed files") << false << 0;
    QTest::newRow("more folders than descriptors held") << true << 64;
}

void TestPayloadExtraction::longInstallPathIsInstalledWhole()
{
    // An install folder of 4,075 bytes: its targets are legal paths of up to 4,095 bytes, but a
    // waiting name, longer than many targets' own, would pass the longest path the system takes.
    QFETCH(bool, unnamedFiles);
    QFETCH(int, openFiles);
    WorkerSandbox sandbox;
    const QString top = QStringLiteral("/TAVEX HALVERN");
    const QString windowsDir = pathOfLength(sandbox.root() + QStringLiteral("/w"), 4075 - top.size());
    const QString installDir = windowsDir + top;
    QCOMPARE(QFile::encodeName(installDir).size(), 4075);
    QVERIFY(QDir().mkpath(installDir + QStringLiteral("/s/t")));
    QVERIFY(createIn(installDir + QStringLiteral("/s/t"), kStalePartial));

    QMap<QString, QByteArray> files{{QStringLiteral("a"), "a"},
                                    {QStringLiteral("s/b.dll"), "b"},
                                    {QStringLiteral("s/t/") + QString(15, QLatin1Char('d')), "deepest"}};
    QList<Entry> entries{{kTop, {}}, {kTop + QStringLiteral("s/"), {}}, {kTop + QStringLiteral("s/t/"), {}}};
    for (int i = 0; i < 40; ++i) {
        const QString folder = QStringLiteral("f%1/").arg(i, 2, 10, QLatin1Char('0'));
        entries << Entry{kTop + folder, {}};
        files.insert(folder + QStringLiteral("x"), folder.toUtf8());
    }
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        entries << Entry{kTop + it.key(), it.value()};
    // Back to a folder written to long before.
    files.insert(QStringLiteral("f00/y"), "again");
    entries << Entry{kTop + QStringLiteral("f00/y"), "again"};
    QCOMPARE(QFile::encodeName(installDir + QStringLiteral("/s/t/") + QString(15, QLatin1Char('d'))).size(), 4095);
    const QString zipPath = sandbox.root() + QStringLiteral("/long.zip");
    QVERIFY(writeZip(zipPath, entries));

    const QString refused = sandbox.root() + QStringLiteral("/unnamed-files-refused");
    QProcessEnvironment environment = faultEnvironment(unnamedFiles, refused);
    environment.insert(QStringLiteral("WINDIR"), windowsDir);
    LimitedRunner runner{rlim_t(openFiles)};
    runner.setProcessEnvironment(environment);
    runner.start(QStringLiteral(WORKER_RUNNER), {QStringLiteral("install"), zipPath});
    QVERIFY(runner.waitForFinished(kGenerousWaitMs));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 0);

    const QString output = QString::fromUtf8(runner.readAllStandardOutput()).replace(installDir, QStringLiteral("<install>"));
    const QStringList failures = output.split(QLatin1Char('\n')).filter(QStringLiteral("failed"));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    QVERIFY(output.contains(QLatin1String("unZipResourceMainTool finished")));
    files.insert(QStringLiteral("Tavex Lumora.exe"), readFile(QStringLiteral(WORKER_QUICK_MAIN_TOOL)));
    QCOMPARE(filesBelow(installDir), files.keys());   // nothing waiting, nothing left
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        QVERIFY2(readFile(installDir + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(QFileInfo::exists(refused), !unnamedFiles);
}

void TestPayloadExtraction::entryNotDeliveredKeepsOldFile_data()
{
    QTest::addColumn<bool>("readerFails");
    QTest::addColumn<QString>("expectedLine");
    QTest::newRow("reader cannot deliver") << true << QStringLiteral("read entry %1 failed");
    QTest::newRow("write falls short") << false << QStringLiteral("write dest file %1 failed");
}

void TestPayloadExtraction::entryNotDeliveredKeepsOldFile()
{
    QFETCH(bool, readerFails);
    QFETCH(QString, expectedLine);
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("odd.zip"));
    QVERIFY(writeZip(zipPath, {{kTop + QStringLiteral("data.txt"), randomBytes(2 * 1024 * 1024)}}));
    if (readerFails) {
        // Mark the entry as compressed with a method the reader does not support (bzip2), in the
        // local header and in the central directory.
        QFile zip(zipPath);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QByteArray bytes = zip.readAll();
        const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
        const int central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(local >= 0 && central > local);
        bytes[local + 8] = 12;
        bytes[local + 9] = 0;
        bytes[central + 10] = 12;
        bytes[central + 11] = 0;
        zip.seek(0);
        zip.write(bytes);
    }
    const QString dest = dir.filePath(QStringLiteral("out"));
    const QString target = dest + QStringLiteral("/TAVEX HALVERN/data.txt");
    QVERIFY(QDir().mkpath(QFileInfo(target).path()));
    QVERIFY(writeBytes(target, "previous content"));

    QList<int> progress;
    {
        FileSizeLimit limit(readerFails ? RLIM_INFINITY : 1024 * 1024);
        progress = extract(zipPath, dest);
    }
    QCOMPARE(progress, QList<int>{400});   // the step is taken all the same
    QCOMPARE(readFile(target), QByteArray("previous content"));
    QCOMPARE(filesBelow(dest), QStringList{QStringLiteral("TAVEX HALVERN/data.txt")});
    const QStringList log = LogCapture::take();
    QVERIFY2(log.contains(entryLine(qPrintable(expectedLine), target)), qPrintable(log.join(QLatin1Char('\n'))));
}

void TestPayloadExtraction::mainToolIsCopiedWholeAndRunnable_data()
{
    // The old main tool's mode, and the new one's: its owner may always read and run it, the
    // others run it where they may read it.
    QTest::addColumn<uint>("oldMode");
    QTest::addColumn<uint>("newMode");
    QTest::newRow("readable, without run bits") << 0644u << 0755u;
    QTest::newRow("owner only") << 0600u << 0700u;
    QTest::newRow("group may read") << 0640u << 0750u;
    QTest::newRow("owner may only write") << 0200u << 0700u;
    QTest::newRow("nobody may read or write") << 0000u << 0500u;
}

void TestPayloadExtraction::mainToolIsCopiedWholeAndRunnable()
{
    QFETCH(uint, oldMode);
    QFETCH(uint, newMode);
    if (!(oldMode & 0200) && ::geteuid() != 0)
        QSKIP("only an administrator replaces a file its owner may not write");
    WorkerSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.installDir()));
    // Longer than the new one, so no tail may stay.
    QVERIFY(writeBytes(sandbox.mainTool(), QByteArray(10 * 1024 * 1024, 'o')));
    QVERIFY(::chmod(QFile::encodeName(sandbox.mainTool()).constData(), mode_t(oldMode)) == 0);

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 100);
    QSignalSpy spy(&worker, &UpgradeToolThread::sendProgress);
    PayloadExtractionAccess::unZipResourceMainTool(worker);

    const QByteArray payload = readFile(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
    QVERIFY(payload.size() > 0);
    QCOMPARE(readFile(sandbox.mainTool()), payload);
    struct stat installed;
    QVERIFY(::stat(QFile::encodeName(sandbox.mainTool()).constData(), &installed) == 0);
    QCOMPARE(uint(installed.st_mode & 07777), newMode);
    const QList<int> reports = reportedProgress(spy);
    QCOMPARE(reports.size(), int((payload.size() + 4194303) / 4194304));
    QCOMPARE(reports.last(), 500);
    QCOMPARE(filesBelow(sandbox.installDir()), QStringList{QStringLiteral("Tavex Lumora.exe")});
    QCOMPARE(LogCapture::take(),
             QStringList{line(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceMainTool finished"))});
}

void TestPayloadExtraction::mainToolDestinationFails()
{
    WorkerSandbox sandbox;   // no install folder: the destination cannot be opened

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 0);
    QSignalSpy spy(&worker, &UpgradeToolThread::sendProgress);
    PayloadExtractionAccess::unZipResourceMainTool(worker);

    QCOMPARE(spy.count(), 0);
    QVERIFY(!QFileInfo::exists(sandbox.mainTool()));
    QCOMPARE(LogCapture::take(),
             QStringList{line(QStringLiteral("[UpgradeToolThread.cpp] unZipResourceMainTool open dest file failed"))});
}

void TestPayloadExtraction::copyToFile_data()
{
    // Where the bytes come from, at which offset of the source file (a resource starts anywhere
    // in the executable); the file is read only where it holds the very bytes.
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("otherFileSystem");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("program");
    QTest::newRow("heap memory") << QStringLiteral("heap") << false << false << qint64(7) << true;
    QTest::newRow("read-only mapping, page offset") << QStringLiteral("mapped") << false << true << qint64(4096) << true;
    QTest::newRow("read-only mapping, odd offset") << QStringLiteral("mapped") << false << true << qint64(4103) << true;
    QTest::newRow("private mapping changed in memory")
        << QStringLiteral("changed") << false << false << qint64(4096) << true;
    QTest::newRow("page offset, to another file system") << QStringLiteral("mapped") << true << true << qint64(4096) << true;
    QTest::newRow("odd offset, to another file system") << QStringLiteral("mapped") << true << true << qint64(4103) << true;
    QTest::newRow("not a program") << QStringLiteral("heap") << false << false << qint64(7) << false;
    QTest::newRow("nothing") << QStringLiteral("empty") << false << false << qint64(7) << true;
}

void TestPayloadExtraction::copyToFile()
{
    QFETCH(QString, source);
    QFETCH(bool, otherFileSystem);
    QFETCH(bool, fromFile);
    QFETCH(qint64, offset);
    QFETCH(bool, program);
    QTemporaryDir dir;
    QScopedPointer<QTemporaryDir> other;
    QString targetDir = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(targetDir));
    if (otherFileSystem) {
        other.reset(new QTemporaryDir(memoryFolder() + QStringLiteral("/tst_payloadextraction_XXXXXX")));
        if (!other->isValid() || QStorageInfo(other->path()).device() == QStorageInfo(dir.path()).device())
            QSKIP("no second file system at /dev/shm");
        targetDir = other->path();
    }
    const int step = 1024 * 1024;
    const QByteArray bytes = randomBytes(2 * step + 4096 * 3 + 100);
    const QString sourcePath = dir.filePath(QStringLiteral("source.bin"));
    QVERIFY(writeBytes(sourcePath, bytes));

    QFile file(sourcePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray expected = source == QLatin1String("empty") ? QByteArray() : bytes.mid(offset);
    const uchar *data = reinterpret_cast<const uchar *>(bytes.constData()) + offset;
    if (source == QLatin1String("mapped")) {
        data = file.map(offset, expected.size());
    } else if (source == QLatin1String("changed")) {
        uchar *writable = file.map(offset, expected.size(), QFileDevice::MapPrivateOption);
        QVERIFY(writable);
        writable[0] = writable[0] ^ 0xff;
        writable[expected.size() - 1] = writable[expected.size() - 1] ^ 0xff;
        expected[0] = char(writable[0]);
        expected[expected.size() - 1] = char(writable[expected.size() - 1]);
        data = writable;
    }
    QVERIFY(data);

    const QString target = targetDir + QStringLiteral("/copy.exe");
    QVERIFY(writeBytes(target, "old"));
    QList<qint64> steps;
    const qint64 readBefore = bytesReadByThisProcess();
    const platform::CopyMode mode = program ? platform::CopyMode::Runnable : platform::CopyMode::Plain;
    QCOMPARE(platform::copyToFile(data, expected.size(), step, mode, target,
                                  [&steps](qint64 count) { steps << count; }),
             platform::FileWriteResult::Written);

    // Copied file to file, the kernel counts the bytes as read as well as written.
    QCOMPARE(bytesReadByThisProcess() - readBefore >= expected.size() && !expected.isEmpty(), fromFile);
    QCOMPARE(readFile(target), expected);
    QCOMPARE(QFileInfo(target).isExecutable(), program);
    QList<qint64> expectedSteps;
    for (qint64 left = expected.size(); left > 0; left -= step)
        expectedSteps << qMin<qint64>(step, left);
    QCOMPARE(steps, expectedSteps);
    QCOMPARE(QDir(targetDir).entryList(QDir::Files), QStringList{QStringLiteral("copy.exe")});
}

void TestPayloadExtraction::mainToolIsRunnableOnceItHasItsName_data()
{
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("unnamed files") << true;
    QTest::newRow("without unnamed files") << false;
}

void TestPayloadExtraction::mainToolIsRunnableOnceItHasItsName()
{
    // A first install killed right after the main tool took its name: it must be able to start.
    QFETCH(bool, unnamedFiles);
    WorkerSandbox sandbox;
    const QString refused = sandbox.root() + QStringLiteral("/unnamed-files-refused");
    QProcessEnvironment environment = faultEnvironment(unnamedFiles, refused);
    environment.insert(QStringLiteral("TAVEX_TEST_KILL_AFTER_RENAME"), sandbox.mainTool());
    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.start(QStringLiteral(WORKER_RUNNER), QStringList());
    QVERIFY(runner.waitForFinished(kGenerousWaitMs));
    QCOMPARE(runner.exitStatus(), QProcess::CrashExit);

    QCOMPARE(readFile(sandbox.mainTool()), readFile(QStringLiteral(WORKER_QUICK_MAIN_TOOL)));
    QVERIFY(QFileInfo(sandbox.mainTool()).isExecutable());
    QCOMPARE(QFileInfo::exists(refused), !unnamedFiles);
}

void TestPayloadExtraction::killedInstallsLeaveNothingBehind_data()
{
    // Without unnamed files every file has its partial name from the start.
    QTest::addColumn<bool>("olderInstall");
    QTest::addColumn<bool>("unnamedFiles");
    QTest::newRow("first install") << false << true;
    QTest::newRow("over an older install") << true << true;
    QTest::newRow("first install, without unnamed files") << false << false;
    QTest::newRow("over an older install, without unnamed files") << true << false;
}

void TestPayloadExtraction::killedInstallsLeaveNothingBehind()
{
    // Installs killed at one moment after another of their file work, each followed by the next
    // start, end with one that runs through: every file is old or new at every moment, and once
    // a run has finished nothing of the killed ones is left.
    QFETCH(bool, olderInstall);
    QFETCH(bool, unnamedFiles);
    WorkerSandbox sandbox;
    const QString mainTool = QStringLiteral("TAVEX HALVERN/Tavex Lumora.exe");
    QMap<QString, QByteArray> newFiles;
    QZipReader archive(QStringLiteral(SAMPLE_ARCHIVE));
    const QVector<QZipReader::FileInfo> entries = archive.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        if (entry.isFile)
            newFiles.insert(entry.filePath, archive.fileData(entry.filePath));
    }
    QVERIFY(newFiles.size() > 50);
    newFiles.insert(mainTool, readFile(QStringLiteral(WORKER_QUICK_MAIN_TOOL)));
    QMap<QString, QByteArray> oldFiles;
    if (olderInstall) {
        for (auto it = newFiles.cbegin(); it != newFiles.cend(); ++it) {
            oldFiles.insert(it.key(), "older " + it.key().toUtf8());
            const QString path = sandbox.windowsDir() + QLatin1Char('/') + it.key();
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QVERIFY(writeBytes(path, oldFiles.value(it.key())));
        }
        // A main tool older than the runner, so that every start installs.
        oldFiles.insert(mainTool, readFile(QStringLiteral(STANDIN_MAIN_TOOL)));
        QVERIFY(WorkerSandbox::place(QStringLiteral(STANDIN_MAIN_TOOL), sandbox.mainTool()));
    }
    const QString handOver = QStringLiteral("TAVEX HALVERN/release_version.ini");
    const QRegularExpression partial(QStringLiteral("(^|/)\\.tavex-partial-[0-9a-z]{12}$"));
    // The toolkit writes the hand-over file through a temporary of its own, named from the start
    // where there are no unnamed files and just before its rename where there are: a kill may
    // leave it, and the next complete run removes it.
    const QRegularExpression handOverTemporary(QStringLiteral("^TAVEX HALVERN/release_version\\.ini\\.[0-9A-Za-z]{6}$"));

    const QString refused = sandbox.root() + QStringLiteral("/unnamed-files-refused");
    QProcessEnvironment environment = faultEnvironment(unnamedFiles, refused);
    environment.insert(QStringLiteral("TAVEX_TEST_KILL_WITHIN"), sandbox.installDir());
    int killed = 0;
    for (int call = 1;; call += 6) {
        QVERIFY2(call < 5000, "the runs never got through");
        environment.insert(QStringLiteral("TAVEX_TEST_KILL_AT_CALL"), QString::number(call));
        QProcess runner;
        runner.setProcessEnvironment(environment);
        runner.start(QStringLiteral(WORKER_RUNNER), QStringList());
        QVERIFY(runner.waitForFinished(kGenerousWaitMs));
        if (runner.exitStatus() == QProcess::NormalExit)
            break;
        ++killed;
        const QStringList files = filesBelow(sandbox.windowsDir());
        for (const QString &file : files) {
            const QByteArray content = readFile(sandbox.windowsDir() + QLatin1Char('/') + file);
            if (newFiles.contains(file)) {
                QVERIFY2(content == newFiles.value(file) || (olderInstall && content == oldFiles.value(file)),
                         qPrintable(QStringLiteral("%1 after a kill at call %2").arg(file).arg(call)));
            } else {
                // The toolkit's lock on the hand-over file goes with the next run's write.
                QVERIFY2(file == handOver || file == handOver + QStringLiteral(".lock")
                             || partial.match(file).hasMatch() || handOverTemporary.match(file).hasMatch(),
                         qPrintable(file));
            }
        }
    }
    QVERIFY2(killed > 20, qPrintable(QString::number(killed)));
    QCOMPARE(QFileInfo::exists(refused), !unnamedFiles);

    QStringList expected = newFiles.keys();
    expected << handOver;
    expected.sort();
    QCOMPARE(filesBelow(sandbox.windowsDir()), expected);
    for (auto it = newFiles.cbegin(); it != newFiles.cend(); ++it)
        QVERIFY2(readFile(sandbox.windowsDir() + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));

    // With unnamed files that temporary has its name only between a link and a rename, which the
    // calls above may step over: one more start is ended right there, and the next one runs
    // through.
    if (!unnamedFiles)
        return;
    environment.remove(QStringLiteral("TAVEX_TEST_KILL_AT_CALL"));
    environment.insert(QStringLiteral("TAVEX_TEST_KILL_AFTER_RENAME"), sandbox.releaseIni() + QStringLiteral(".*"));
    QProcess atLink;
    atLink.setProcessEnvironment(environment);
    atLink.start(QStringLiteral(WORKER_RUNNER), QStringList());
    QVERIFY(atLink.waitForFinished(kGenerousWaitMs));
    QCOMPARE(atLink.exitStatus(), QProcess::CrashExit);
    QCOMPARE(filesBelow(sandbox.windowsDir()).filter(handOverTemporary).size(), 1);
    environment.remove(QStringLiteral("TAVEX_TEST_KILL_AFTER_RENAME"));
    QProcess complete;
    complete.setProcessEnvironment(environment);
    complete.start(QStringLiteral(WORKER_RUNNER), QStringList());
    QVERIFY(complete.waitForFinished(kGenerousWaitMs));
    QCOMPARE(complete.exitStatus(), QProcess::NormalExit);
    QCOMPARE(filesBelow(sandbox.windowsDir()), expected);
}

namespace {

// Entries of the same well-compressible content, `count` of `mib` MiB each, under the top folder:
// the deflated MiB is made once and repeated (a full flush makes each one stand alone), so
// writing the archive costs little more than its CRC.
const char kLargeZipScript[] = R"(
import struct, sys, zlib
path, count, mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
chunk = (b"tavex lumora runtime data\n" * 40330)[:1 << 20]
packer = zlib.compressobj(6, zlib.DEFLATED, -15)
block = packer.compress(chunk) + packer.flush(zlib.Z_FULL_FLUSH)
data = block * mib + packer.flush(zlib.Z_FINISH)
crc = 0
for _ in range(mib):
    crc = zlib.crc32(chunk, crc)
entries = [(b"TAVEX HALVERN/", 0, b"", 0, 0, (0o40755 << 16) | 0x10)]
entries += [(b"TAVEX HALVERN/big%d.bin" % i, 8, data, crc, mib << 20, 0o100644 << 16) for i in range(count)]
with open(path, "wb") as out:
    central = b""
    for name, method, body, crc, size, attributes in entries:
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 0x314, 20, 0, method, 0, 0x21,
                               crc, len(body), size, len(name), 0, 0, 0, 0, attributes, out.tell()) + name
        out.write(struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, method, 0, 0x21, crc, len(body),
                              size, len(name), 0) + name + body)
    start = out.tell()
    out.write(central + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries),
                                    len(central), start, 0))
)";

} // namespace

void TestPayloadExtraction::largeEntriesAreNotAllHeldAtOnce()
{
    // Entries far above the read-ahead budget: besides the one being written only the next is
    // held, however many threads read. The files go to memory that is nobody's resident size.
    const qint64 entryMib = 256;
    const int entryCount = 4;
    QTemporaryDir dir(memoryFolder() + QStringLiteral("/tst_payloadextraction_XXXXXX"));
    if (!dir.isValid())
        QSKIP("no memory file system at /dev/shm");
    // The extracted files and the archive, with room to spare.
    if (QStorageInfo(dir.path()).bytesAvailable() < (entryCount + 1) * (entryMib << 20))
        QSKIP("too little room at /dev/shm for the extracted entries");
    const QString zipPath = dir.filePath(QStringLiteral("large.zip"));
    QProcess python;
    python.start(QStringLiteral(PYTHON3), {QStringLiteral("-c"), QString::fromLatin1(kLargeZipScript),
                                           zipPath, QString::number(entryCount), QString::number(entryMib)});
    QVERIFY(python.waitForFinished(kGenerousWaitMs));
    QCOMPARE(python.exitCode(), 0);
    const QString dest = dir.filePath(QStringLiteral("Windows"));
    QVERIFY(QDir().mkpath(dest));

    // A child process of its own measures only this extraction; the sanitizer keeps no freed
    // memory there. It sees eight processors, so that the read-ahead starts its most threads
    // on any machine.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QStringList asanOptions{QStringLiteral("quarantine_size_mb=0")};
    if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
        asanOptions.prepend(environment.value(QStringLiteral("ASAN_OPTIONS")));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), asanOptions.join(QLatin1Char(':')));
    QProcess runner;
    runner.setProcessEnvironment(environment);
    runner.start(QStringLiteral(WORKER_RUNNER), {QStringLiteral("extract"), zipPath, dest, QStringLiteral("8")});
    QVERIFY(runner.waitForFinished(kGenerousWaitMs));
    QCOMPARE(runner.exitStatus(), QProcess::NormalExit);
    QCOMPARE(runner.exitCode(), 0);
    const QByteArray output = runner.readAllStandardOutput().trimmed();
    QVERIFY2(output.startsWith("peak "), output.constData());
    const qint64 peakMib = output.mid(5).toLongLong() / 1024;

    const QByteArray lastMib = QByteArray("tavex lumora runtime data\n").repeated(40330).left(1 << 20);
    for (int i = 0; i < entryCount; ++i) {
        QFile file(dest + QStringLiteral("/TAVEX HALVERN/big%1.bin").arg(i));
        QCOMPARE(file.size(), entryMib << 20);
        QVERIFY(file.open(QIODevice::ReadOnly) && file.seek(file.size() - lastMib.size()));
        QCOMPARE(file.readAll(), lastMib);
    }
    QVERIFY2(peakMib <= 2 * entryMib + 160, qPrintable(QStringLiteral("peak %1 MiB").arg(peakMib)));
}

namespace {

// While set, thread creation fails as at the process's thread limit, after the given number of
// threads were made.
std::atomic<bool> refusingThreads{false};
std::atomic<int> threadsStillMade{0};

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                              void *(*start)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (refusingThreads.load() && threadsStillMade.fetch_sub(1) <= 0)
        return EAGAIN;
    return real(thread, attributes, start, argument);
}

void TestPayloadExtraction::extractsWhenReadingThreadsAreRefused_data()
{
    QTest::addColumn<int>("threadsMade");
    QTest::newRow("no reading thread can be made") << 0;
    QTest::newRow("only the first can be made") << 1;
}

void TestPayloadExtraction::extractsWhenReadingThreadsAreRefused()
{
    QFETCH(int, threadsMade);
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("threads.zip"));
    QList<Entry> entries{{kTop, {}}, {kTop + QStringLiteral("sub/"), {}},
                         {kTop + QStringLiteral("sub/big.bin"), randomBytes(3 * 1024 * 1024)},
                         {kTop + QStringLiteral("../outside.txt"), "refused"},
                         {kTop + QStringLiteral("empty.txt"), {}}};
    for (int i = 0; i < 12; ++i)
        entries << Entry{kTop + QStringLiteral("f%1.txt").arg(i), QByteArray(1000 * i, char('a' + i))};
    QVERIFY(writeZip(zipPath, entries));
    const QString dest = dir.filePath(QStringLiteral("out"));

    // As with reading threads.
    const QList<int> expectedProgress = extract(zipPath, dest);
    const QStringList expectedLog = LogCapture::take();
    QMap<QString, QByteArray> expectedFiles;
    for (const QString &file : filesBelow(dest))
        expectedFiles.insert(file, readFile(dest + QLatin1Char('/') + file));
    QCOMPARE(expectedFiles.size(), 14);
    QVERIFY(QDir(dest).removeRecursively());

    // The logger's writer thread is made first, so that the refusals meet the reading threads.
    LogCapture::start();
    TLOG_INFO() << "before the refusal";
    if (threadsMade == 0 || QThread::idealThreadCount() > 1)
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("^QThread::start: Thread creation error")));
    threadsStillMade = threadsMade;
    refusingThreads = true;
    const QList<int> progress = extract(zipPath, dest);
    refusingThreads = false;

    QCOMPARE(progress, expectedProgress);
    QStringList log = LogCapture::take();
    QCOMPARE(log.takeFirst(), line(QStringLiteral("before the refusal")));
    QCOMPARE(log, expectedLog);
    QCOMPARE(filesBelow(dest), expectedFiles.keys());
    for (auto it = expectedFiles.cbegin(); it != expectedFiles.cend(); ++it)
        QVERIFY2(readFile(dest + QLatin1Char('/') + it.key()) == it.value(), qPrintable(it.key()));
}

QTEST_GUILESS_MAIN(TestPayloadExtraction)
#include "tst_payloadextraction.moc"
