// The hash check on a system without CertUtil: this executable carries its own copy of the
// check, built with a CertUtil path where no program lies.
#include "HashCheck.h"
#include "TestFiles.h"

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
    const QString upgradeFile = dir.filePath(QStringLiteral("Tavex Lumora.exe"));
    QVERIFY(writeBytes(upgradeFile, data));
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("Tavex Lumora.dat")),
                       QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex()));

    // A program that cannot be started ends the wait at once, well before CertUtil's 30 s.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!verifyFileSha1(upgradeFile));
    QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
}

QTEST_GUILESS_MAIN(TestHashCheckWithoutCertUtil)
#include "tst_hashcheck_nocertutil.moc"
