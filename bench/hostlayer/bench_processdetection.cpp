// checkTavexHalvernRunning calls per second against the machine's running processes:
//   absent   a path no process runs from: one full process snapshot per call
//   self     this benchmark's own path: the snapshot, one module snapshot and, with a display,
//            one walk over the top-level windows
// The statements go to the logger as in the launcher (no destination attached).
//
//   bench_processdetection [seconds per case]      (default 2)
//   xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bench_processdetection
// Each call opens its own X connection; an Xvfb without -noreset resets whenever its last
// client leaves, which would dominate "self" when the benchmark is its only client.

#include "ProcessDetection.h"

#include <TavexLog.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

double callsPerSecond(const QString &exePath, double seconds, bool expected, bool *allAsExpected)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 budget = qint64(seconds * 1e9);
    qint64 calls = 0;
    while (timer.nsecsElapsed() < budget) {
        platform::WindowHandle window = nullptr;
        if (checkTavexHalvernRunning(exePath, &window) != expected)
            *allAsExpected = false;
        ++calls;
    }
    return calls / (double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 2.0;

    QVector<platform::ProcessEntry> processes;
    platform::processSnapshot(&processes);
    platform::ScreenMetrics metrics;
    const bool display = platform::desktopScreenMetrics(&metrics);
    std::printf("processes visible to this user: %d, display: %s\n", int(processes.size()),
                display ? "yes" : "no");

    bool ok = true;
    const QString absent = QCoreApplication::applicationDirPath() + QStringLiteral("/Absent Tool.exe");
    const double absentRate = callsPerSecond(absent, seconds, false, &ok);
    const double selfRate = callsPerSecond(QCoreApplication::applicationFilePath(), seconds, true, &ok);
    std::printf("absent: %.0f calls/s (%.1f us per call)\n", absentRate, 1e6 / absentRate);
    std::printf("self:   %.0f calls/s (%.1f us per call)\n", selfRate, 1e6 / selfRate);

    TavexLogging::LogDispatcher::destroyGlobal();
    if (!ok) {
        std::printf("unexpected result from checkTavexHalvernRunning\n");
        return 1;
    }
    return 0;
}
