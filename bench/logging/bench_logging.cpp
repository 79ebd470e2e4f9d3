// Measures, in one run on one machine, for the TavexLogging library and for spdlog's async
// logger, both writing the same bytes per line (level text, local time stamp, the two items,
// CR LF) to a size-rotated file (524288 bytes, 10 files) flushed after every line, and to a
// destination that counts the lines:
//  (a) the caller's cost of one Info statement with two items (a text and a path), timed over
//      bursts of lines that the writer drains between bursts, so the figure is what a caller
//      pays in normal operation and not the cost of an ever-growing queue;
//  (b) end-to-end throughput: one long burst, timed from the first statement until the last
//      line is written.
// Each round sets up both libraries and runs their bursts in blocks, the two in turn, so that
// both meet the same state of the machine within a few tens of milliseconds (a core slowed by
// a neighbour, a writer placed on a far core). The first bursts of a block are not timed: the
// other library's bursts have just replaced what caller and writer had in their caches, and a
// library is back in its steady state only once its queue has been reused (spdlog's 8192
// entries, two a line with its flush, take four bursts of 1000 lines). A round's caller cost is its median timed burst;
// the long bursts follow, in alternating order from round to round. The medians of the rounds
// are printed, with the range of the rounds' ratios.
//
//   bench_logging [rounds, default 7] [burst lines, default 1000] [bursts, default 100]
//                 [throughput lines, default 50000]

#include "BenchArguments.h"
#include "BenchStats.h"
#include "TavexLog.h"

#include <spdlog/async.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 sizeLimit = 524288;
constexpr int backupLimit = 10;
const char *const pathText = "C:/Windows/TAVEX HALVERN/Tavex Lumora.exe";

// Tells the measuring thread when the writer has handled a given number of lines.
class LineCounter
{
public:
    void expect(long total) { target.store(total); }
    void counted()
    {
        if (++count == target.load())
            reached.release();
    }
    void wait() { reached.acquire(); }

private:
    // The writer changes it for every line: on a cache line of its own, so that it does not
    // take the measuring thread's data with it.
    alignas(64) std::atomic<long> count{0};
    alignas(64) std::atomic<long> target{-1};
    QSemaphore reached;
};

class CountingDestination : public TavexLogging::Destination
{
public:
    explicit CountingDestination(LineCounter &counter) : counter(counter) {}
    void writeLine(const QString &, int) override { counter.counted(); }
    bool isUsable() override { return true; }

private:
    LineCounter &counter;
};

class CountingSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    explicit CountingSink(LineCounter &counter) : counter(counter) {}

protected:
    void sink_it_(const spdlog::details::log_msg &) override { counter.counted(); }
    void flush_() override {}

private:
    LineCounter &counter;
};

double nanoseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::nano>(d).count();
}

struct Figures
{
    double callerNs;
    double linesPerSecond;
};

// The process-wide dispatcher with the two destinations, for one round.
class TavexSide
{
public:
    explicit TavexSide(const QString &folder) : path(QString::fromLatin1(pathText))
    {
        using namespace TavexLogging;
        LogDispatcher::global().attachDestination(createFileDestination(
            folder + QStringLiteral("/tavex_lanuch_log.txt"), RotateBySize, sizeLimit, backupLimit));
        LogDispatcher::global().attachDestination(QSharedPointer<Destination>(new CountingDestination(counter)));
    }
    ~TavexSide() { TavexLogging::LogDispatcher::destroyGlobal(); }
    void log() const { TLOG_INFO() << "[main.cpp] run from path:" << path; }

    LineCounter counter;

private:
    const QString path;
};

// An async logger on a thread pool of its own, for one round.
class SpdlogSide
{
public:
    explicit SpdlogSide(const QString &folder) : path(pathText)
    {
        spdlog::init_thread_pool(8192, 1);
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
            (folder + QStringLiteral("/spdlog_log.txt")).toStdString(), size_t(sizeLimit), size_t(backupLimit));
        auto counting = std::make_shared<CountingSink>(counter);
        logger = std::make_shared<spdlog::async_logger>("bench", spdlog::sinks_init_list{file, counting},
                                                        spdlog::thread_pool(), spdlog::async_overflow_policy::block);
        // The line TavexLogging writes: "INFO ", blank, time stamp, blank, each item and a blank, CR LF.
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "INFO  %Y-%m-%dT%H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\r\n"));
        logger->flush_on(spdlog::level::info);
    }
    ~SpdlogSide()
    {
        logger.reset();
        spdlog::shutdown();
    }
    void log() const { logger->info("{} \"{}\" ", "[main.cpp] run from path:", path); }

    LineCounter counter;

private:
    const std::string path;
    std::shared_ptr<spdlog::async_logger> logger;
};

// Logs `lines` lines and waits until the writer has handled them. Returns the nanoseconds the
// caller spent in the statements; `handled`, if given, receives those until the last line was
// handled.
template <typename Side>
double runBurst(Side &side, long &written, int lines, double *handled = nullptr)
{
    written += lines;
    side.counter.expect(written);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < lines; ++i)
        side.log();
    const Clock::time_point logged = Clock::now();
    side.counter.wait();
    if (handled)
        *handled = nanoseconds(Clock::now() - start);
    return nanoseconds(logged - start);
}

// Lines per second of one long burst, from the first statement until the last line was handled.
template <typename Side>
double linesPerSecond(Side &side, long &written, int lines)
{
    double handled = 0;
    runBurst(side, written, lines, &handled);
    return lines / (handled / 1e9);
}

// Bursts of a block before the timed ones, and timed bursts per block.
constexpr int SettlingBursts = 6;
constexpr int TimedBursts = 10;

// One block of one library: the settling bursts, then `timed` bursts whose times go to `ns`.
template <typename Side>
void runBlock(Side &side, long &written, int burst, int timed, std::vector<double> &ns)
{
    for (int b = 0; b < SettlingBursts; ++b)
        runBurst(side, written, burst);
    for (int b = 0; b < timed; ++b)
        ns.push_back(runBurst(side, written, burst));
}

// One round: blocks of both in turn, the one that goes first alternating, then the long
// bursts, `tavexFirst` deciding their order. The caller's cost is the median burst's, so that a
// burst in which another process took the core does not count.
void measureRound(const QString &tavexFolder, const QString &spdlogFolder, int burst, int bursts, int longBurst,
                  bool tavexFirst, Figures &tavex, Figures &spd)
{
    TavexSide tavexSide(tavexFolder);
    SpdlogSide spdlogSide(spdlogFolder);
    long tavexWritten = 0;
    long spdlogWritten = 0;
    std::vector<double> tavexNs;
    std::vector<double> spdlogNs;
    for (int block = 0; block * TimedBursts < bursts; ++block) {
        const int timed = std::min(TimedBursts, bursts - block * TimedBursts);
        if ((block % 2 == 0) == tavexFirst) {
            runBlock(tavexSide, tavexWritten, burst, timed, tavexNs);
            runBlock(spdlogSide, spdlogWritten, burst, timed, spdlogNs);
        } else {
            runBlock(spdlogSide, spdlogWritten, burst, timed, spdlogNs);
            runBlock(tavexSide, tavexWritten, burst, timed, tavexNs);
        }
    }
    tavex.callerNs = median(tavexNs) / burst;
    spd.callerNs = median(spdlogNs) / burst;
    if (tavexFirst) {
        tavex.linesPerSecond = linesPerSecond(tavexSide, tavexWritten, longBurst);
        spd.linesPerSecond = linesPerSecond(spdlogSide, spdlogWritten, longBurst);
    } else {
        spd.linesPerSecond = linesPerSecond(spdlogSide, spdlogWritten, longBurst);
        tavex.linesPerSecond = linesPerSecond(tavexSide, tavexWritten, longBurst);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const BenchArguments arguments(
        argc, argv,
        "[rounds, default 7] [statements per burst, default 1000] [bursts, default 100] "
        "[statements in the throughput burst, default 50000]",
        4);
    const int rounds = int(arguments.number(1, "rounds", 7, 1, 1000));
    const int burst = int(arguments.number(2, "statements per burst", 1000, 1, 1000000));
    const int bursts = int(arguments.number(3, "bursts", 100, 1, 100000));
    const int longBurst = int(arguments.number(4, "statements in the throughput burst", 50000, 1, 10000000));
    QCoreApplication app(argc, argv);

    // The rotation cuts a name at the last "_" of the whole path: once the names have drifted
    // to "tavex.txt" an "_" in a folder name would move the files out of their folder. Both
    // folders are removed, with every file in them, when the run ends.
    const QString folderTemplate = QDir::tempPath() + QStringLiteral("/tavexlogbench-XXXXXX");
    if (folderTemplate.contains(QLatin1Char('_'))) {
        std::fprintf(stderr, "the temporary folder's path holds \"_\"; set TMPDIR to a plain folder\n");
        return 1;
    }
    QTemporaryDir tavexDir(folderTemplate);
    QTemporaryDir spdlogDir(folderTemplate);
    if (!tavexDir.isValid() || !spdlogDir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    // A short warm-up, then the measured rounds.
    Figures tavex{};
    Figures spd{};
    measureRound(tavexDir.path(), spdlogDir.path(), 100, 1, 1000, true, tavex, spd);
    std::vector<double> tavexCaller, tavexRate, spdlogCaller, spdlogRate, callerRatio, rateRatio;
    for (int round = 0; round < rounds; ++round) {
        measureRound(tavexDir.path(), spdlogDir.path(), burst, bursts, longBurst, round % 2 == 0, tavex, spd);
        tavexCaller.push_back(tavex.callerNs);
        tavexRate.push_back(tavex.linesPerSecond);
        spdlogCaller.push_back(spd.callerNs);
        spdlogRate.push_back(spd.linesPerSecond);
        callerRatio.push_back(tavex.callerNs / spd.callerNs);
        rateRatio.push_back(tavex.linesPerSecond / spd.linesPerSecond);
    }
    const auto [callerLow, callerHigh] = std::minmax_element(callerRatio.begin(), callerRatio.end());
    const auto [rateLow, rateHigh] = std::minmax_element(rateRatio.begin(), rateRatio.end());

    const double tc = median(tavexCaller), tr = median(tavexRate);
    const double sc = median(spdlogCaller), sr = median(spdlogRate);
    std::printf("%d rounds (medians); caller cost: %d bursts of %d lines; throughput: %d lines\n", rounds,
                bursts, burst, longBurst);
    std::printf("%-14s %16s %22s\n", "", "caller ns/line", "end-to-end lines/s");
    std::printf("%-14s %16.1f %22.0f\n", "TavexLogging", tc, tr);
    std::printf("%-14s %16.1f %22.0f\n", "spdlog async", sc, sr);
    std::printf("caller cost ratio (TavexLogging / spdlog): %.2f, rounds %.2f to %.2f (target <= 1)\n",
                tc / sc, *callerLow, *callerHigh);
    std::printf("throughput ratio (TavexLogging / spdlog):  %.2f, rounds %.2f to %.2f (target >= 1.2)\n",
                tr / sr, *rateLow, *rateHigh);
    return 0;
}
