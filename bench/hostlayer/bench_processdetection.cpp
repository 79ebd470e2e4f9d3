// checkTavexHalvernRunning against the machine's running processes, and the same search done
// with procps' process library (libproc2): list every process with its executable, keep those
// whose file name matches, compare the full path.
//
//   absent   a path no process runs from: one full process snapshot per call; paired with the
//            library's search, rounds alternated, medians and their ratio
//   self     this benchmark's own path: the snapshot, the module snapshot and, with a display,
//            one walk over the top-level windows (the library has no windows: not paired)
// The statements go to the logger as in the launcher (no destination attached).
//
//   bench_processdetection [rounds] [milliseconds per round]      (default 15, 200)
//   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bench_processdetection
// Each call opens its own X connection; an Xvfb without -noreset resets whenever its last
// client leaves, which would dominate "self" when the benchmark is its only client.

#include "BenchArguments.h"
#include "BenchStats.h"
#include "ProcessDetection.h"

#include <TavexLog.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <libproc2/pids.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Microseconds per call of `call` over one round of `millis`.
double microsecondsPerCall(int millis, const std::function<bool()> &call, bool expected, bool *ok)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 budget = qint64(millis) * 1000000;
    qint64 calls = 0;
    while (timer.nsecsElapsed() < budget) {
        if (call() != expected)
            *ok = false;
        ++calls;
    }
    return double(timer.nsecsElapsed()) / 1000.0 / double(calls);
}

// The library's answer to "does a process run from this path": a fresh listing of every
// process with its executable, as each launcher call takes a fresh snapshot.
class LibraryProcessSearch
{
public:
    LibraryProcessSearch()
    {
        enum pids_item items[] = {PIDS_ID_PID, PIDS_EXE};
        if (procps_pids_new(&m_info, items, 2) < 0)
            m_info = nullptr;
    }
    ~LibraryProcessSearch() { procps_pids_unref(&m_info); }
    bool isValid() const { return m_info; }

    // Processes listed, and whether one runs from exePath.
    bool running(const QByteArray &exePath, const QByteArray &fileName, int *listed = nullptr)
    {
        const pids_fetch *fetch = procps_pids_reap(m_info, PIDS_FETCH_TASKS_ONLY);
        if (!fetch)
            return false;
        if (listed)
            *listed = fetch->counts->total;
        for (int i = 0; i < fetch->counts->total; ++i) {
            const char *exe = PIDS_VAL(1, str, fetch->stacks[i], m_info);
            if (!exe || !*exe)
                continue;
            const char *slash = std::strrchr(exe, '/');
            if (qstricmp(slash ? slash + 1 : exe, fileName.constData()) == 0
                && qstricmp(exe, exePath.constData()) == 0)
                return true;
        }
        return false;
    }

private:
    pids_info *m_info = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    const BenchArguments arguments(argc, argv, "[rounds, default 15] [ms per round, default 200]", 2);
    const int rounds = int(arguments.number(1, "rounds", 15, 1, 10000));
    const int millis = int(arguments.number(2, "ms per round", 200, 10, 60000));
    QCoreApplication app(argc, argv);

    LibraryProcessSearch library;
    if (!library.isValid()) {
        std::printf("the process library could not be set up\n");
        return 1;
    }
    QVector<platform::ProcessEntry> processes;
    platform::processSnapshot(&processes);
    int libraryListed = 0;
    const QString absent = QCoreApplication::applicationDirPath() + QStringLiteral("/Absent Tool.exe");
    const QByteArray absentBytes = absent.toLocal8Bit();
    const QByteArray absentName = QFileInfo(absent).fileName().toLocal8Bit();
    library.running(absentBytes, absentName, &libraryListed);
    platform::ScreenMetrics metrics;
    const bool display = platform::desktopScreenMetrics(&metrics);
    std::printf("processes seen: %d by the launcher's snapshot (those whose executable can be read), "
                "%d listed by the library; display: %s\n",
                int(processes.size()), libraryListed, display ? "yes" : "no");

    bool ok = true;
    const auto ours = [&] {
        platform::WindowHandle window = nullptr;
        return checkTavexHalvernRunning(absent, &window);
    };
    const auto theirs = [&] { return library.running(absentBytes, absentName); };
    std::vector<double> oursUs, theirsUs, ratios;
    for (int round = 0; round < rounds; ++round) {
        // Alternate which side goes first, so drift on a busy machine hits both alike.
        double a, b;
        if (round % 2 == 0) {
            a = microsecondsPerCall(millis, ours, false, &ok);
            b = microsecondsPerCall(millis, theirs, false, &ok);
        } else {
            b = microsecondsPerCall(millis, theirs, false, &ok);
            a = microsecondsPerCall(millis, ours, false, &ok);
        }
        oursUs.push_back(a);
        theirsUs.push_back(b);
        ratios.push_back(a / b);
    }
    std::printf("absent, %d rounds of %d ms, medians: launcher %.1f us per call, library %.1f us "
                "per call, ratio launcher/library %.2f (range %.2f-%.2f)\n",
                rounds, millis, median(oursUs), median(theirsUs), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));

    std::vector<double> selfUs;
    const QString self = QCoreApplication::applicationFilePath();
    const auto selfCall = [&] {
        platform::WindowHandle window = nullptr;
        return checkTavexHalvernRunning(self, &window);
    };
    for (int round = 0; round < rounds; ++round)
        selfUs.push_back(microsecondsPerCall(millis, selfCall, true, &ok));
    std::printf("self (with the window walk, not paired): median %.1f us per call\n", median(selfUs));

    TavexLogging::LogDispatcher::destroyGlobal();
    if (!ok) {
        std::printf("unexpected result from a search\n");
        return 1;
    }
    return 0;
}
