// The two extractors: archive entries into a folder, the embedded executable to the main tool.
#include "tst_payloadextraction_access.h"
#include "tst_upgradetoolthread_support.h"

#include "ConfigPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <private/qzipwriter_p.h>

namespace {

struct Entry
{
    QString path;       // ends in "/" for a folder
    QByteArray data;
};

bool writeZip(const QString &zipPath, const QList<Entry> &entries)
{
    QZipWriter writer(zipPath);
    for (const Entry &entry : entries) {
        if (entry.path.endsWith(QLatin1Char('/')))
            writer.addDirectory(entry.path);
        else
            writer.addFile(entry.path, entry.data);
    }
    writer.close();
    return writer.status() == QZipWriter::NoError;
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

} // namespace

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
    void fileWithoutFolderEntryIsSkipped();
    void laterEntryForSameFileWins();
    void entriesLeavingDestinationAreRefused();
    void unreadableArchiveWritesNothing();
    void undeliverableEntryKeepsOldFile();
    void mainToolIsCopiedWholeAndRunnable();
    void mainToolDestinationFails();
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
        expected = expected.arg(zipPath, dest);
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
    QList<Entry> entries{{QStringLiteral("T/"), {}}};
    for (int i = 1; i < entryCount; ++i)
        entries << Entry{QStringLiteral("T/f%1.txt").arg(i), QByteArray::number(i)};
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
    QVERIFY(writeZip(zipPath, {{QStringLiteral("T/"), {}},
                               {QStringLiteral("T/a.txt"), "alpha"},
                               {QStringLiteral("T/sub/"), {}},
                               {QStringLiteral("T/sub/b.bin"), big},
                               {QStringLiteral("T/empty.txt"), {}}}));
    const QString dest = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 0);
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest + QStringLiteral("/"));
    QCOMPARE(filesBelow(dest), (QStringList{QStringLiteral("T/a.txt"), QStringLiteral("T/empty.txt"),
                                            QStringLiteral("T/sub/b.bin")}));
    QCOMPARE(readFile(dest + QStringLiteral("/T/a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(dest + QStringLiteral("/T/sub/b.bin")), big);
    QCOMPARE(PayloadExtractionAccess::progress(worker), 400.0);

    // A second run restores changed files, leaves foreign ones and counts its share again.
    {
        QFile changed(dest + QStringLiteral("/T/a.txt"));
        QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        changed.write("changed by the user, longer than before");
        QFile foreign(dest + QStringLiteral("/T/foreign.txt"));
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        foreign.write("keep");
    }
    PayloadExtractionAccess::unZipResourceFiles(worker, zipPath, dest);
    QCOMPARE(readFile(dest + QStringLiteral("/T/a.txt")), QByteArray("alpha"));
    QCOMPARE(readFile(dest + QStringLiteral("/T/foreign.txt")), QByteArray("keep"));
    QCOMPARE(filesBelow(dest).size(), 4);   // no temporary file left behind
    QCOMPARE(PayloadExtractionAccess::progress(worker), 800.0);

    const QStringList log = LogCapture::take();
    QCOMPARE(log.last(), line(QStringLiteral("\"[UpgradeToolThread.cpp] unZipResourceFiles from %1 to %2 finished\"")
                                  .arg(zipPath, dest)));
}

void TestPayloadExtraction::fileWithoutFolderEntryIsSkipped()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("gap.zip"));
    QVERIFY(writeZip(zipPath, {{QStringLiteral("x/y.txt"), "lost"}, {QStringLiteral("z.txt"), "kept"}}));
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest), QList<int>{200});
    QCOMPARE(filesBelow(dest), QStringList{QStringLiteral("z.txt")});
    QVERIFY(LogCapture::take().contains(
        line(QStringLiteral("\"[UpgradeToolThread.cpp] unZipResourceFiles create dest file %1 failed\"")
                 .arg(dest + QStringLiteral("/x/y.txt")))));
}

void TestPayloadExtraction::laterEntryForSameFileWins()
{
    // Files are written by several writers at once; two entries for one file must still land
    // in archive order.
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("twice.zip"));
    QList<Entry> entries{{QStringLiteral("T/"), {}}, {QStringLiteral("T/a.txt"), QByteArray(4000000, 'a')}};
    for (int i = 0; i < 5; ++i)
        entries << Entry{QStringLiteral("T/other%1.txt").arg(i), QByteArray(1000, 'o')};
    entries << Entry{QStringLiteral("T/x/../a.txt"), "second"};
    QVERIFY(writeZip(zipPath, entries));
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest).size(), entries.size());
    QCOMPARE(readFile(dest + QStringLiteral("/T/a.txt")), QByteArray("second"));
}

void TestPayloadExtraction::entriesLeavingDestinationAreRefused()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("hostile.zip"));
    QVERIFY(writeZip(zipPath, {{QStringLiteral("../escape.txt"), "bad"},
                               {QStringLiteral("T/"), {}},
                               {QStringLiteral("T/../../escape2.txt"), "bad"},
                               {QStringLiteral("T/../../elsewhere/"), {}},
                               {QStringLiteral("T/ok.txt"), "good"}}));
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest), (QList<int>{80, 160}));   // only "T/" and "T/ok.txt" count
    QCOMPARE(filesBelow(dir.path()), (QStringList{QStringLiteral("hostile.zip"),
                                                  QStringLiteral("out/T/ok.txt")}));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("elsewhere"))));
    const QStringList log = LogCapture::take();
    // The reader itself drops a leading "../"; the entries that climb out later are refused.
    for (const QString &entry : {QStringLiteral("T/../../escape2.txt"),
                                 QStringLiteral("T/../../elsewhere")}) {
        QVERIFY2(log.contains(line(QStringLiteral("\"[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2\"")
                                       .arg(entry, dest))),
                 qPrintable(log.join(QLatin1Char('\n'))));
    }
}

void TestPayloadExtraction::unreadableArchiveWritesNothing()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("garbage.zip"));
    {
        QFile garbage(zipPath);
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(5000, '\x5a'));
    }
    const QString dest = dir.filePath(QStringLiteral("out"));

    QCOMPARE(extract(zipPath, dest), QList<int>());
    QVERIFY(filesBelow(dest).isEmpty());
    QCOMPARE(LogCapture::take().size(), 2);   // the start and the finished line
}

void TestPayloadExtraction::undeliverableEntryKeepsOldFile()
{
    QTemporaryDir dir;
    const QString zipPath = dir.filePath(QStringLiteral("odd.zip"));
    QVERIFY(writeZip(zipPath, {{QStringLiteral("data.txt"), QByteArray(2000, 'n')}}));
    // Mark the entry as compressed with a method the reader does not support (bzip2), in the
    // local header and in the central directory.
    {
        QFile zip(zipPath);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QByteArray bytes = zip.readAll();
        const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
        const int central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
        QVERIFY(local >= 0 && central > local);
        bytes[local + 8] = 12;
        bytes[local + 9] = 0;
        bytes[central + 10] = 12;
        bytes[central + 11] = 0;
        zip.seek(0);
        zip.write(bytes);
    }
    const QString dest = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    {
        QFile old(dest + QStringLiteral("/data.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous content");
    }

    QCOMPARE(extract(zipPath, dest), QList<int>());
    QCOMPARE(readFile(dest + QStringLiteral("/data.txt")), QByteArray("previous content"));
    QVERIFY(LogCapture::take().contains(
        line(QStringLiteral("\"[UpgradeToolThread.cpp] unZipResourceFiles read entry %1 failed\"")
                 .arg(dest + QStringLiteral("/data.txt")))));
}

void TestPayloadExtraction::mainToolIsCopiedWholeAndRunnable()
{
    WorkerSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.installDir()));
    {
        QFile old(sandbox.mainTool());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10 * 1024 * 1024, 'o'));   // longer than the new one: no tail may stay
    }

    UpgradeToolThread worker;
    PayloadExtractionAccess::setProgress(worker, 100);
    QSignalSpy spy(&worker, &UpgradeToolThread::sendProgress);
    PayloadExtractionAccess::unZipResourceMainTool(worker);

    const QByteArray payload = readFile(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
    QVERIFY(payload.size() > 0);
    QCOMPARE(readFile(sandbox.mainTool()), payload);
    QVERIFY(QFileInfo(sandbox.mainTool()).isExecutable());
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

QTEST_GUILESS_MAIN(TestPayloadExtraction)
#include "tst_payloadextraction.moc"
