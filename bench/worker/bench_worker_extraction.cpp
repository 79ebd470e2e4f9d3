// The worker's two payload steps against well-known tools doing the same work with the same
// durability:
//   extraction of a ~200 MB archive of 2041 entries: unZipResourceFiles (its files synced before
//   they take their names) against "unzip, then sync -f" and "bsdtar -x, then sync -f";
//   the copy of a 400 MB embedded executable: unZipResourceMainTool (synced, then renamed)
//   against "cp, then sync of the copy"; as a breakdown, the same host-layer copy from a file
//   whose bytes start on a page boundary (the build puts the resource on one too, so the two
//   should match).
// The worker's steps run in a child process on a second thread, as in the launcher, and are
// timed there (the launcher has started long before it installs); their whole-process times are
// listed too. Before every timed run the destination is fresh, the disk has nothing dirty (sync)
// and every side's source is in the page cache (read once). Rounds alternate the order; the
// medians of the times and of the ratios taken round by round are printed. Usage:
//   bench_worker_extraction [work folder] [rounds]   (default the system's temporary folder, 5)
#include "BenchArguments.h"
#include "BenchStats.h"
#include "tst_payloadextraction_access.h"

#include "ConfigPaths.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>

namespace {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Runs this program in one of its child modes; *seconds gets the time the child reports for
// the work itself, without its own start-up (the launcher has started long before it installs).
bool runSelf(const QStringList &arguments, double *seconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(), arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return false;
    bool ok = false;
    *seconds = process.readAllStandardOutput().trimmed().toDouble(&ok);
    return ok;
}

// Reads a file through once, so that its pages are in the cache for the next reader.
bool warm(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray buffer(4 * 1024 * 1024, Qt::Uninitialized);
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
    return true;
}

// One side of a comparison: what to prepare untimed, and the timed work. Work that times itself
// sets *seconds; its whole-process time is listed beside it.
struct Side
{
    const char *name;
    std::function<bool()> prepare;
    std::function<bool(double *seconds)> work;
};

// Runs every side once per round, the order reversed every other round; returns the times.
std::map<std::string, std::vector<double>> compare(std::vector<Side> sides, int rounds, bool *ok)
{
    std::map<std::string, std::vector<double>> seconds;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Side> order = sides;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (const Side &side : order) {
            *ok = side.prepare() && runTool(QStringLiteral("sync"), {}) && *ok;
            QElapsedTimer timer;
            timer.start();
            double reported = -1;
            *ok = side.work(&reported) && *ok;
            const double wall = timer.nsecsElapsed() / 1e9;
            if (reported >= 0)
                seconds[std::string(side.name) + " (whole process)"].push_back(wall);
            seconds[side.name].push_back(reported >= 0 ? reported : wall);
        }
    }
    return seconds;
}

void printTimes(const std::map<std::string, std::vector<double>> &seconds)
{
    for (const auto &side : seconds) {
        std::printf("  %-50s median %7.3f s   (", side.first.c_str(), median(side.second));
        for (double value : side.second)
            std::printf(" %.3f", value);
        std::printf(" )\n");
    }
}

// The median of the ratios a / b taken round by round (b: the faster of the listed sides).
void printRatio(const std::map<std::string, std::vector<double>> &seconds, const std::string &a,
                const std::vector<std::string> &b, const char *label)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < seconds.at(a).size(); ++round) {
        double reference = seconds.at(b.front())[round];
        for (const std::string &other : b)
            reference = std::min(reference, seconds.at(other)[round]);
        ratios.push_back(seconds.at(a)[round] / reference);
    }
    std::printf("  ratio %-44s median %.2f   (min %.2f, max %.2f)\n", label, median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
}

// Runs the work on a second thread, as in the launcher, where it has a heap arena of its own;
// prints the seconds it took.
void timeOnWorkerThread(const std::function<void()> &work)
{
    QElapsedTimer timer;
    QScopedPointer<QThread> thread(QThread::create([&] {
        timer.start();
        work();
        std::printf("%.6f\n", timer.nsecsElapsed() / 1e9);
    }));
    thread->start();
    thread->wait();
}

bool freshFolder(const QString &path)
{
    QDir(path).removeRecursively();
    return QDir().mkpath(path);
}

// ~200 MB in 2041 entries: half text-like (compresses), half random (does not), in 40 folders.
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
    const QStringList arguments = QCoreApplication::arguments();
    UpgradeToolThread worker;

    // The timed child processes.
    if (arguments.value(1) == QLatin1String("--extract")) {
        timeOnWorkerThread([&] {
            PayloadExtractionAccess::unZipResourceFiles(worker, arguments.value(2), arguments.value(3));
        });
        return 0;
    }
    if (arguments.value(1) == QLatin1String("--copy")) {
        qputenv("WINDIR", QFile::encodeName(arguments.value(2)));
        timeOnWorkerThread([&] { PayloadExtractionAccess::unZipResourceMainTool(worker); });
        return QFile(mainToolExePath()).size() == QFile(QStringLiteral(BENCH_BIG_TOOL)).size() ? 0 : 1;
    }
    if (arguments.value(1) == QLatin1String("--copy-aligned")) {
        qputenv("WINDIR", QFile::encodeName(arguments.value(2)));
        QFile big(QStringLiteral(BENCH_BIG_TOOL));
        const uchar *data = big.open(QIODevice::ReadOnly) ? big.map(0, big.size()) : nullptr;
        bool ok = false;
        timeOnWorkerThread([&] {
            ok = data && platform::copyToFile(data, big.size(), 4 * 1024 * 1024, platform::CopyMode::Runnable,
                                              mainToolExePath(),
                                              [](qint64) {}) == platform::FileWriteResult::Written;
        });
        return ok ? 0 : 1;
    }

    const BenchArguments command(argc, argv, "[work folder, default the temporary folder] [rounds, default 5]", 2);
    const QString base = QFile::decodeName(command.text(1, QFile::encodeName(QDir::tempPath())));
    const int rounds = int(command.number(2, "rounds", 5, 1, 1000));
    QTemporaryDir work(base + QStringLiteral("/bench_worker_XXXXXX"));
    if (!work.isValid())
        command.fail("cannot make a work folder in " + QFile::encodeName(base) + ": "
                     + work.errorString().toLocal8Bit());
    const QString zip = work.filePath(QStringLiteral("runtime.zip"));
    if (!runTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kMakeArchive), zip}))
        command.fail("python3 could not write the archive");
    std::printf("archive: %lld bytes, 2041 entries; %d rounds in %s\n", QFile(zip).size(), rounds,
                qPrintable(work.path()));

    bool ok = true;
    const QString ours = work.filePath(QStringLiteral("ours"));
    const QString unzip = work.filePath(QStringLiteral("unzip"));
    const QString bsdtar = work.filePath(QStringLiteral("bsdtar"));
    const auto extraction = compare(
        {{"unZipResourceFiles", [&] { return freshFolder(ours) && warm(zip); },
          [&](double *seconds) { return runSelf({QStringLiteral("--extract"), zip, ours}, seconds); }},
         {"unzip, then sync -f", [&] { return freshFolder(unzip) && warm(zip); },
          [&](double *) {
              return runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), zip,
                                                       QStringLiteral("-d"), unzip})
                     && runTool(QStringLiteral("sync"), {QStringLiteral("-f"), unzip});
          }},
         {"bsdtar -x, then sync -f", [&] { return freshFolder(bsdtar) && warm(zip); },
          [&](double *) {
              return runTool(QStringLiteral("bsdtar"), {QStringLiteral("-xf"), zip, QStringLiteral("-C"), bsdtar})
                     && runTool(QStringLiteral("sync"), {QStringLiteral("-f"), bsdtar});
          }}},
        rounds, &ok);
    std::printf("\nextraction (%s)\n", ok ? "every run succeeded" : "a run FAILED");
    printTimes(extraction);
    printRatio(extraction, "unZipResourceFiles", {"unzip, then sync -f"}, "ours / unzip");
    printRatio(extraction, "unZipResourceFiles", {"bsdtar -x, then sync -f"}, "ours / bsdtar");
    printRatio(extraction, "unZipResourceFiles", {"unzip, then sync -f", "bsdtar -x, then sync -f"},
               "ours / the faster peer");

    // The copy: the resource is read from this executable's file, cp reads the same bytes from
    // their own file; both files are warmed.
    ok = true;
    const QString windows = work.filePath(QStringLiteral("Windows"));
    const QString alignedWindows = work.filePath(QStringLiteral("aligned"));
    const QString ourTool = windows + QStringLiteral("/TAVEX HALVERN/Tavex Lumora.exe");
    const QString cpTarget = work.filePath(QStringLiteral("cp/Tavex Lumora.exe"));
    const QString self = QCoreApplication::applicationFilePath();
    const QString big = QStringLiteral(BENCH_BIG_TOOL);
    const auto copy = compare(
        {{"unZipResourceMainTool", [&] {
              return freshFolder(windows + QStringLiteral("/TAVEX HALVERN")) && warm(self) && warm(big);
          },
          [&](double *seconds) { return runSelf({QStringLiteral("--copy"), windows}, seconds); }},
         {"same copy from a page-aligned file", [&] {
              return freshFolder(alignedWindows + QStringLiteral("/TAVEX HALVERN")) && warm(self) && warm(big);
          },
          [&](double *seconds) { return runSelf({QStringLiteral("--copy-aligned"), alignedWindows}, seconds); }},
         {"cp, then sync of the copy", [&] {
              return freshFolder(QFileInfo(cpTarget).path()) && warm(self) && warm(big);
          },
          [&](double *) { return runTool(QStringLiteral("cp"), {big, cpTarget}) && runTool(QStringLiteral("sync"), {cpTarget}); }}},
        rounds, &ok);
    const bool same = ok && QFile(ourTool).size() == QFile(big).size() && QFile(cpTarget).size() == QFile(big).size();
    std::printf("\nmain tool copy, %lld bytes (%s)\n", QFile(big).size(),
                same ? "every run succeeded, sizes match" : "a run FAILED");
    printTimes(copy);
    printRatio(copy, "unZipResourceMainTool", {"cp, then sync of the copy"}, "ours / cp+sync");
    printRatio(copy, "same copy from a page-aligned file", {"cp, then sync of the copy"},
               "aligned source / cp+sync");
    return ok && same ? 0 : 1;
}
