// The hash check on a system without CertUtil: this executable carries its own copy of the
// check, built with a CertUtil path where no program lies.
#include "HashCheck.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestHashCheckWithoutCertUtil : public QObject
{
    Q_OBJECT

private slots:
    void missingCertUtilFailsAtOnce();
};

void TestHashCheckWithoutCertUtil::missingCertUtilFailsAtOnce()
{
    QVERIFY(!QFile::exists(QStringLiteral(TAVEX_CERTUTIL_PATH)));
    QTemporaryDir dir;
    const QByteArray data("some upgrade file");
    QFile file(dir.filePath(QStringLiteral("Tavex Lumora.exe")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(data) == data.size());
    file.close();
    QFile companion(dir.filePath(QStringLiteral("Tavex Lumora.dat")));
    const QByteArray digest = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    QVERIFY(companion.open(QIODevice::WriteOnly) && companion.write(digest) == digest.size());
    companion.close();

    // A program that cannot be started ends the wait at once, well before CertUtil's 30 s.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!verifyFileSha1(file.fileName()));
    QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestHashCheckWithoutCertUtil)
#include "tst_hashcheck_nocertutil.moc"
