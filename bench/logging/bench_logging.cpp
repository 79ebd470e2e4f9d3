// Measures, in one run on one machine, for the TavexLogging library and for spdlog's async
// logger, both writing the same bytes per line (level text, local time stamp, the two items,
// CR LF) to a size-rotated file (524288 bytes, 10 files) flushed after every line, and to a
// destination that counts the lines:
//  (a) the caller's cost of one Info statement with two items (a text and a path), timed over
//      bursts of lines that the writer drains between bursts, so the figure is what a caller
//      pays in normal operation and not the cost of an ever-growing queue;
//  (b) end-to-end throughput: one long burst, timed from the first statement until the last
//      line is written.
// Each round measures both libraries, in alternating order; the medians of the rounds are
// printed, with the range of the rounds' ratios.
//
//   bench_logging [rounds, default 7] [burst lines, default 1000] [bursts, default 100]
//                 [throughput lines, default 50000]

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
    std::atomic<long> count{0};
    std::atomic<long> target{-1};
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

// Runs bursts through log(i), waiting for the writer between bursts; then one long burst.
// The caller's cost is the median burst's, so that a burst in which another process took the
// core does not count.
template <typename Log>
Figures measure(LineCounter &counter, const Log &log, int burst, int bursts, int longBurst)
{
    long written = 0;
    std::vector<double> burstNs;
    for (int b = 0; b < bursts; ++b) {
        counter.expect(written + burst);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < burst; ++i)
            log(i);
        burstNs.push_back(nanoseconds(Clock::now() - start));
        counter.wait();
        written += burst;
    }
    counter.expect(written + longBurst);
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < longBurst; ++i)
        log(i);
    counter.wait();
    const double seconds = nanoseconds(Clock::now() - start) / 1e9;
    return {median(burstNs) / burst, longBurst / seconds};
}

Figures measureTavex(const QString &folder, int burst, int bursts, int longBurst)
{
    using namespace TavexLogging;
    LineCounter counter;
    LogDispatcher::global().attachDestination(
        createFileDestination(folder + QStringLiteral("/tavex_lanuch_log.txt"), RotateBySize, sizeLimit, backupLimit));
    LogDispatcher::global().attachDestination(QSharedPointer<Destination>(new CountingDestination(counter)));
    const QString path = QString::fromLatin1(pathText);
    const Figures figures = measure(
        counter, [&path](int) { TLOG_INFO() << "[main.cpp] run from path:" << path; }, burst, bursts, longBurst);
    LogDispatcher::destroyGlobal();
    return figures;
}

Figures measureSpdlog(const QString &folder, int burst, int bursts, int longBurst)
{
    LineCounter counter;
    spdlog::init_thread_pool(8192, 1);
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (folder + QStringLiteral("/spdlog_log.txt")).toStdString(), size_t(sizeLimit), size_t(backupLimit));
    auto counting = std::make_shared<CountingSink>(counter);
    auto logger = std::make_shared<spdlog::async_logger>("bench", spdlog::sinks_init_list{file, counting},
                                                         spdlog::thread_pool(), spdlog::async_overflow_policy::block);
    // The line TavexLogging writes: "INFO ", blank, time stamp, blank, each item and a blank, CR LF.
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "INFO  %Y-%m-%dT%H:%M:%S.%e %v", spdlog::pattern_time_type::local, "\r\n"));
    logger->flush_on(spdlog::level::info);
    const std::string path = pathText;
    const Figures figures = measure(
        counter, [&logger, &path](int) { logger->info("{} \"{}\" ", "[main.cpp] run from path:", path); },
        burst, bursts, longBurst);
    logger.reset();
    spdlog::shutdown();
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const auto argument = [&](int index, int fallback) {
        return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
    };
    const int rounds = argument(1, 7);
    const int burst = argument(2, 1000);
    const int bursts = argument(3, 100);
    const int longBurst = argument(4, 50000);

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
    // A short warm-up of each, then the measured rounds.
    measureTavex(tavexDir.path(), 100, 5, 1000);
    measureSpdlog(spdlogDir.path(), 100, 5, 1000);
    std::vector<double> tavexCaller, tavexRate, spdlogCaller, spdlogRate, callerRatio, rateRatio;
    for (int round = 0; round < rounds; ++round) {
        Figures tavex{};
        Figures spd{};
        if (round % 2 == 0) {
            tavex = measureTavex(tavexDir.path(), burst, bursts, longBurst);
            spd = measureSpdlog(spdlogDir.path(), burst, bursts, longBurst);
        } else {
            spd = measureSpdlog(spdlogDir.path(), burst, bursts, longBurst);
            tavex = measureTavex(tavexDir.path(), burst, bursts, longBurst);
        }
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
    std::printf("caller cost ratio (TavexLogging / spdlog): %.2f, rounds %.2f to %.2f (target <= 1.5)\n",
                tc / sc, *callerLow, *callerHigh);
    std::printf("throughput ratio (TavexLogging / spdlog):  %.2f, rounds %.2f to %.2f (target >= 1 in every round)\n",
                tr / sr, *rateLow, *rateHigh);
    return 0;
}
