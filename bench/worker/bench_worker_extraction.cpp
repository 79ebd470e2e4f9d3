// Extraction of a ~200 MB archive of many files with the worker against unzip and bsdtar, and the
// copy of a 400 MB embedded executable against cp; one run each, side by side. Usage:
//   bench_worker_extraction [work folder]   (default: the system's temporary folder)
#include "tst_payloadextraction_access.h"

#include "ConfigPaths.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <cstdio>
#include <functional>

namespace {

// Anonymous (private) resident memory of this process in KiB; the mapped resource is not in it.
qint64 privateResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

class PeakSampler : public QThread
{
public:
    void run() override
    {
        while (!stop.loadRelaxed()) {
            peakKb = qMax(peakKb, privateResidentKb());
            QThread::msleep(2);
        }
    }
    QAtomicInt stop;
    qint64 peakKb = 0;
};

double timed(const std::function<bool()> &step, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    *ok = step();
    return timer.nsecsElapsed() / 1e9;
}

bool runTool(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

void report(const char *what, double seconds, double reference, const char *referenceName)
{
    std::printf("%-34s %8.3f s   ratio to %s %.2f\n", what, seconds, referenceName, seconds / reference);
}

// ~200 MB in 2000 entries: half text-like (compresses), half random (does not), in 40 folders.
const char *const kMakeArchive = R"(
import os, random, sys, zipfile
random.seed(7)
words = [b"tavex", b"lumora", b"halvern", b"runtime", b"library", b"config", b"data", b"\n"]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("TAVEX HALVERN/", b"")
    for d in range(40):
        folder = "TAVEX HALVERN/dir%02d/" % d
        z.writestr(folder, b"")
        for f in range(50):
            size = 100 * 1024
            if f % 2:
                data = os.urandom(size)
            else:
                data = b" ".join(random.choice(words) for _ in range(size // 6))[:size]
            z.writestr(folder + "file%03d.bin" % f, data)
)";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTemporaryDir work(base + QStringLiteral("/bench_worker_XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString zip = work.filePath(QStringLiteral("runtime.zip"));
    if (!runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kMakeArchive), zip}))
        return 1;
    std::printf("archive: %lld bytes, 2041 entries, in %s\n", QFile(zip).size(), qPrintable(work.path()));

    bool ok = false;
    UpgradeToolThread worker;
    QDir().mkpath(work.filePath(QStringLiteral("worker")));
    const double ours = timed([&] {
        PayloadExtractionAccess::unZipResourceFiles(worker, zip, work.filePath(QStringLiteral("worker")));
        return true;
    }, &ok);
    const double unzip = timed([&] {
        return runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip,
                                                 QStringLiteral("-d"), work.filePath(QStringLiteral("unzip"))});
    }, &ok);
    const bool unzipOk = ok;
    QDir().mkpath(work.filePath(QStringLiteral("bsdtar")));
    const double bsdtar = timed([&] {
        return runTool(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), zip, QStringLiteral("-C"),
                                                  work.filePath(QStringLiteral("bsdtar"))});
    }, &ok);
    std::printf("\nextraction (%s)\n", unzipOk && ok ? "all tools succeeded" : "a tool FAILED");
    report("unzip -o", unzip, unzip, "unzip");
    report("bsdtar -x", bsdtar, unzip, "unzip");
    report("unZipResourceFiles", ours, unzip, "unzip");

    // The copy: the embedded 400 MB executable to the main tool's path, against cp of the file.
    qputenv("WINDIR", QFile::encodeName(work.filePath(QStringLiteral("Windows"))));
    QDir().mkpath(installDirPath());
    const QString cpTarget = work.filePath(QStringLiteral("cp-copy.exe"));
    const double cp = timed([&] {
        return runTool(QStringLiteral("cp"), {QStringLiteral(BENCH_BIG_TOOL), cpTarget});
    }, &ok);
    // The worker's copy reaches the disk before it replaces the old file; cp alone does not.
    QFile::remove(cpTarget);
    const double cpSynced = timed([&] {
        return runTool(QStringLiteral("cp"), {QStringLiteral(BENCH_BIG_TOOL), cpTarget})
               && runTool(QStringLiteral("sync"), {cpTarget});
    }, &ok);
    // The worker's copy reads a mapped resource; how much of its time is that read alone
    // (first touch of the mapping: the pages come in here, not in the copy below).
    const double readOnly = timed([&] {
        QFile resource(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
        QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
        if (!resource.open(QIODevice::ReadOnly))
            return false;
        while (resource.read(buffer.data(), buffer.size()) > 0) {
        }
        return true;
    }, &ok);
    const qint64 before = privateResidentKb();
    PeakSampler sampler;
    sampler.start();
    const double copy = timed([&] {
        PayloadExtractionAccess::unZipResourceMainTool(worker);
        return true;
    }, &ok);
    sampler.stop.storeRelaxed(1);
    sampler.wait();
    const bool same = QFile(mainToolExePath()).size() == QFile(QStringLiteral(BENCH_BIG_TOOL)).size();
    std::printf("\nmain tool copy, %lld bytes (%s)\n", QFile(QStringLiteral(BENCH_BIG_TOOL)).size(),
                same ? "sizes match" : "SIZE MISMATCH");
    report("cp", cp, cp, "cp");
    report("cp, then sync of the copy", cpSynced, cp, "cp");
    report("reading the resource alone", readOnly, cp, "cp");
    report("unZipResourceMainTool", copy, cp, "cp");
    report("  against cp with sync", copy, cpSynced, "cp+sync");
    std::printf("private resident memory: %lld KiB before, peak %lld KiB during the copy (+%lld KiB)\n",
                before, sampler.peakKb, sampler.peakKb - before);
    return 0;
}
