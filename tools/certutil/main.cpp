// CertUtil -hashfile FILE sha1: prints the file's SHA-1 in CertUtil's layout, lines ended by CRLF.
// Errors go to standard output as one error line, with a non-zero exit code.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

void print(const QString &text)
{
    const QByteArray bytes = text.toUtf8() + "\r\n";
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// One error line with the Windows code. One line only: callers read the second output line as
// the digest and ignore the exit code, so an error must leave that line empty.
int fail(const QString &verb, quint32 code, const char *name, const char *message)
{
    print(QStringLiteral("CertUtil: %1 command FAILED: 0x%2 (WIN32: %3 %4) %5")
              .arg(verb)
              .arg(0x80070000u | code, 8, 16, QLatin1Char('0'))
              .arg(code)
              .arg(QLatin1String(name), QLatin1String(message)));
    return int(code);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString verb = args.value(1);
    if (args.size() != 4 || verb.compare(QLatin1String("-hashfile"), Qt::CaseInsensitive) != 0
        || args[3].compare(QLatin1String("sha1"), Qt::CaseInsensitive) != 0) {
        return fail(verb.isEmpty() ? QStringLiteral("-hashfile") : verb, 87,
                    "ERROR_INVALID_PARAMETER", "The parameter is incorrect.");
    }

    const QString path = args[2];
    QFile file(path);
    if (!QFileInfo::exists(path))
        return fail(verb, 2, "ERROR_FILE_NOT_FOUND", "The system cannot find the file specified.");
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        return fail(verb, 5, "ERROR_ACCESS_DENIED", "Access is denied.");

    // Streamed: upgrade files can be hundreds of MB.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(chunk.data(), chunk.size());
        if (n < 0)
            return fail(verb, 30, "ERROR_READ_FAULT", "The system cannot read from the specified device.");
        if (n == 0)
            break;
        sha1.addData(chunk.constData(), int(n));
    }

    print(QStringLiteral("SHA1 hash of %1:").arg(path));
    print(QString::fromLatin1(sha1.result().toHex()));
    print(QStringLiteral("CertUtil: -hashfile command completed successfully."));
    return std::fflush(stdout) == 0 ? 0 : 1;
}
