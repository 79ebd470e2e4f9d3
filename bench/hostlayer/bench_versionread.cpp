// Reads the version of a 400 MB executable whose block sits at its end, and compares that with
// reading the whole file (plain, and with SHA-1 as the hash check does). The file is made in a
// temporary folder and removed afterwards.
//
//   bench_versionread [megabytes]      (default 400)

#include "BenchArguments.h"
#include "VersionInfo.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Average microseconds per call of `run` over `rounds` calls.
template <typename F>
double averageMicroseconds(int rounds, F run)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        run();
    return double(timer.nsecsElapsed()) / 1000.0 / rounds;
}

bool readWhole(const QString &path, QCryptographicHash *hash)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (qint64 n; (n = file.read(chunk.data(), chunk.size())) > 0;) {
        if (hash)
            hash->addData(chunk.constData(), int(n));
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const BenchArguments arguments(argc, argv, "[MB, default 400]", 1);
    const qint64 megabytes = arguments.number(1, "MB", 400, 1, 2000);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        arguments.fail("no temporary folder: " + dir.errorString().toLocal8Bit());
    const QString path = dir.filePath(QStringLiteral("Tavex Lumora.exe"));
    QProcess gen;
    gen.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tavex_versionblock"),
              {path, "--pe32", "--pe-padding", QString::number(megabytes << 20), "--file-version", "5.0.0.1",
               "--product-version", "5.0.0.1", "--string", "FileVersion=5.0.0.1", "--string", "ProductName=Tavex Lumora"});
    if (!gen.waitForFinished(600000) || gen.exitCode() != 0) {
        std::fprintf(stderr, "could not write the test file: %s\n", gen.readAllStandardError().constData());
        return 1;
    }
    std::printf("file: %lld bytes, version block in its last KB\n", QFile(path).size());

    QString version;
    if (!getFileVersion(path, version) || version != QLatin1String("5.0.0.1")) {
        std::fprintf(stderr, "version not read\n");
        return 1;
    }
    const double versionUs = averageMicroseconds(2000, [&] { QString v; getFileVersion(path, v); });
    const double nameUs = averageMicroseconds(2000, [&] { getExeProductName(path); });
    // The whole file, warm in the page cache like the version reads above (first pass warms it).
    readWhole(path, nullptr);
    const double plainUs = averageMicroseconds(3, [&] { readWhole(path, nullptr); });
    const double sha1Us = averageMicroseconds(3, [&] {
        QCryptographicHash hash(QCryptographicHash::Sha1);
        readWhole(path, &hash);
    });

    std::printf("getFileVersion:           %10.1f us per call\n", versionUs);
    std::printf("getExeProductName:        %10.1f us per call\n", nameUs);
    std::printf("read whole file:          %10.1f us  (%.0fx the version read)\n", plainUs, plainUs / versionUs);
    std::printf("read whole file + SHA-1:  %10.1f us  (%.0fx the version read)\n", sha1Us, sha1Us / versionUs);
    return 0;
}
