#include "HashCheck.h"

#include "platform/Platform.h"

#include <QFile>
#include <QProcess>

namespace {

QString utf8UpToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
}

} // namespace

bool verifyFileSha1(const QString &filePath)
{
    // The launcher runs elevated, from whatever folder it was placed in (an upgrade file runs
    // from the Upgrade folder): CertUtil is started by its one fixed absolute path, never found
    // beside the launcher, through PATH or in the current folder.
    QProcess certUtil;
    certUtil.start(platform::certUtilProgram(),
                   {QStringLiteral("-hashfile"), filePath, QStringLiteral("sha1")},
                   QIODevice::ReadWrite);
    certUtil.waitForFinished(30000);   // a failed start returns at once
    const QStringList lines = utf8UpToNul(certUtil.readAllStandardOutput()).split(QStringLiteral("\r\n"));

    // "a/b.c/file.exe" -> "a/b.c/file.dat"; "a/b.c/file" -> "a/b.dat"; "file" -> "file.dat".
    const int dot = filePath.lastIndexOf(QLatin1Char('.'));
    const QString companionPath = (dot < 0 ? filePath : filePath.left(dot)) + QStringLiteral(".dat");
    QString expected;
    QFile companion(companionPath);
    if (companion.exists() && companion.open(QIODevice::ReadOnly))
        expected = utf8UpToNul(companion.readAll());   // used as stored: not trimmed

    const QString actual = lines.size() >= 2 ? lines.at(1).trimmed() : QString();
    return !expected.isEmpty() && !actual.isEmpty()
           && expected.compare(actual, Qt::CaseInsensitive) == 0;
}
