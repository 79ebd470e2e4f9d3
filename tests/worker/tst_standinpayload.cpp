// The payload the launcher carries (the main tool and its runtime archive, as embedded resources)
// and the stand-in main tool that is its default main tool.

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
    void payloadArchiveLayout();
};

namespace {

QByteArray sha1(QIODevice *device)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(device);
    return hash.result();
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
        QVERIFY(process.waitForFinished(30000));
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
