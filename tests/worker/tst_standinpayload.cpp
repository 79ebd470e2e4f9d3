// The payload the launcher carries (the main tool and its runtime archive, as embedded resources)
// and the stand-in main tool that is its default main tool.

#include "TestWaits.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QResource>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <private/qzipreader_p.h>

class TestStandinPayload : public QObject
{
    Q_OBJECT

private slots:
    void standinRecordsArgumentsAndEnds();
    void payloadExecutableStoredWhole();
    void payloadExecutableOnPageBoundary();
    void payloadArchiveLayout();
};

namespace {

QByteArray sha1(QIODevice *device)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(device);
    return hash.result();
}

// The mapping of this process that holds address: its file and the file offset of address;
// an empty path when no file mapping holds it. Lines of /proc/self/maps read
// "start-end perms offset major:minor inode path".
QString mappedFile(const void *address, qint64 *offset)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    const quint64 at = quintptr(address);
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> range = fields.value(0).split('-');
        if (fields.size() < 6 || range.size() != 2)
            continue;
        const quint64 start = range.at(0).toULongLong(nullptr, 16);
        if (at < start || at >= range.at(1).toULongLong(nullptr, 16))
            continue;
        *offset = qint64(fields.at(2).toULongLong(nullptr, 16) + (at - start));
        return QString::fromLocal8Bit(line.mid(line.indexOf('/')));
    }
    return QString();
}

} // namespace

void TestStandinPayload::standinRecordsArgumentsAndEnds()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString record = dir.filePath(QStringLiteral("record.jsonl"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    env.insert(QStringLiteral("TAVEX_STANDIN_RECORD"), record);
    env.insert(QStringLiteral("TAVEX_STANDIN_NO_WINDOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("200"));

    const QList<QStringList> starts = {
        {QStringLiteral("C:/Windows/TAVEX HALVERN"), QStringLiteral("launch_tavex_lumora")},
        {QStringLiteral("/opt/目录 \"quoted\""), QStringLiteral("to_upgrade_reminder")},
    };
    for (const QStringList &arguments : starts) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(STANDIN_TOOL), arguments);
        // It must end by itself: the lifetime is far shorter than this wait.
        QVERIFY(process.waitForFinished(kGenerousWaitMs));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), starts.size() + 1);   // every line ends in a line feed
    QVERIFY(lines.constLast().isEmpty());
    for (int i = 0; i < starts.size(); ++i) {
        QStringList recorded;
        const QJsonArray array = QJsonDocument::fromJson(lines.at(i)).array();
        for (const QJsonValue &value : array)
            recorded << value.toString();
        QCOMPARE(recorded.mid(1), starts.at(i));
        QCOMPARE(recorded.value(0), QStringLiteral(STANDIN_TOOL));
    }
}

void TestStandinPayload::payloadExecutableStoredWhole()
{
    const QString path = QStringLiteral(":/release_patch/Tavex Lumora.exe");
    QResource resource(path);
    QVERIFY(resource.isValid());
    // Stored, not compressed: the launcher streams it out in chunks.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QFile embedded(path);
    QFile original(QStringLiteral(PAYLOAD_EXE));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(embedded.size(), original.size());
    QCOMPARE(sha1(&embedded), sha1(&original));
}

// The main tool's bytes start a page in memory and in this executable's file, so the kernel can
// copy them out in whole pages; the file holds exactly the embedded executable there.
void TestStandinPayload::payloadExecutableOnPageBoundary()
{
    constexpr quintptr kPage = 4096;
    QFile embedded(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
    QVERIFY(embedded.open(QIODevice::ReadOnly));
    const qint64 size = embedded.size();
    const uchar *data = embedded.map(0, size);
    QVERIFY(data);
    QCOMPARE(quintptr(data) % kPage, quintptr(0));

    qint64 offset = -1;
    const QString file = mappedFile(data, &offset);
    QCOMPARE(QFileInfo(file).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    QCOMPARE(quint64(offset) % kPage, quint64(0));

    QFile executable(file);
    QFile original(QStringLiteral(PAYLOAD_EXE));
    QVERIFY(executable.open(QIODevice::ReadOnly));
    QVERIFY(original.open(QIODevice::ReadOnly));
    QVERIFY(executable.seek(offset));
    QCOMPARE(executable.read(size), original.readAll());
}

void TestStandinPayload::payloadArchiveLayout()
{
    const QString path = QStringLiteral(":/release_patch/TAVEX HALVERN.zip");
    QVERIFY(QFileInfo::exists(path));
    QZipReader reader(path);
    QCOMPARE(reader.status(), QZipReader::NoError);

    // Every entry under the top folder, and each folder listed before what it holds, since the
    // launcher creates one folder level at a time.
    QSet<QString> folders;
    int fileCount = 0;
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    for (const QZipReader::FileInfo &entry : entries) {
        // The reader gives folder entries without their trailing "/".
        QString path = entry.filePath;
        if (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        QVERIFY2(path == QLatin1String("TAVEX HALVERN") || path.startsWith(QLatin1String("TAVEX HALVERN/")),
                 qPrintable(entry.filePath));
        const QString parent = path.section(QLatin1Char('/'), 0, -2);
        if (path != QLatin1String("TAVEX HALVERN"))
            QVERIFY2(folders.contains(parent), qPrintable(entry.filePath));
        if (entry.isDir)
            folders.insert(path);
        else if (entry.isFile)
            ++fileCount;
        else
            QFAIL(qPrintable(QStringLiteral("entry neither folder nor file: ") + entry.filePath));
    }
    if (QByteArray(PAYLOAD_ZIP_IS_SAMPLE) == "1") {
        // The sample's 80 entries each carry an even share of the extraction progress.
        QCOMPARE(entries.size(), 80);
        QCOMPARE(folders.size(), 9);
        QCOMPARE(fileCount, 71);
    }
}

QTEST_GUILESS_MAIN(TestStandinPayload)
#include "tst_standinpayload.moc"
