// Time from process start to the first mapped window: the launcher on a fresh stand-in machine
// against a bare Qt Widgets program that shows one text label, started as any Qt program starts
// and again with the launcher's own window-system setting (raster only, no OpenGL driver). The
// three take turns in one run, the order rotated every round; medians of the rounds and the
// launcher's ratios to each peer are printed.
// Usage: bench_startup [rounds]   (needs an X display: run it through scripts/with-display.sh)

#include "BenchArguments.h"
#include "BenchStats.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QVector>

#include <algorithm>

namespace {

const int kWindowTimeoutMs = 30000;
// Each look asks the X server for its window list; looking more often would slow the server
// that both programs are waiting on.
const int kPollMicroseconds = 1000;

bool hasMappedWindow(quint32 processId)
{
    struct Search
    {
        quint32 processId;
        bool found;
    } search{processId, false};
    platform::enumWindows(
        [](platform::WindowHandle window, quintptr param) {
            auto *s = reinterpret_cast<Search *>(param);
            if (platform::windowProcessId(window) != s->processId || !platform::isWindowVisible(window))
                return true;
            s->found = true;
            return false;
        },
        quintptr(&search));
    return search.found;
}

// Milliseconds from start() to the first mapped window of the process; -1 when none came within
// the time-out or the process ended first. The process is left running.
double timeToWindow(QProcess &process, const QString &program)
{
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    if (!process.waitForStarted(10000))
        return -1;
    const auto pid = quint32(process.processId());
    while (!hasMappedWindow(pid)) {
        if (timer.elapsed() > kWindowTimeoutMs || process.state() == QProcess::NotRunning)
            return -1;
        QThread::usleep(kPollMicroseconds);
    }
    return timer.nsecsElapsed() / 1e6;
}

// One start of the launcher on a fresh machine (no install folder, no previous log); it runs to
// its end, so the next start finds nothing of it.
double launcherRound(const QString &bin, QProcessEnvironment env)
{
    QTemporaryDir machine;
    QDir(machine.path()).mkpath(QStringLiteral("Windows"));
    QDir(machine.path()).mkpath(QStringLiteral("home/Desktop"));
    env.insert(QStringLiteral("WINDIR"), machine.path() + QStringLiteral("/Windows"));
    env.insert(QStringLiteral("HOME"), machine.path() + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), machine.path() + QStringLiteral("/home/.config"));
    env.insert(QStringLiteral("TAVEX_STANDIN_NO_WINDOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("300"));

    QProcess launcher;
    launcher.setProcessEnvironment(env);
    launcher.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    launcher.setStandardErrorFile(QProcess::nullDevice());
    const double ms = timeToWindow(launcher, bin + QStringLiteral("/TavexLauncher"));
    if (!launcher.waitForFinished(60000)) {
        launcher.kill();
        launcher.waitForFinished();
    }
    // Let the main tool that the launcher started end before the next start.
    QThread::msleep(500);
    return ms;
}

// The bare window as any Qt program starts, or with the window-system setting the launcher makes
// for itself (windows drawn by the raster engine only, no OpenGL driver loaded).
double bareRound(const QString &bin, bool rasterOnly, QProcessEnvironment env)
{
    QProcess bare;
    if (rasterOnly)
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    bare.setProcessEnvironment(env);
    bare.setStandardErrorFile(QProcess::nullDevice());
    const double ms = timeToWindow(bare, bin + QStringLiteral("/bench_bare_window"));
    bare.kill();
    bare.waitForFinished();
    return ms;
}

} // namespace

int main(int argc, char *argv[])
{
    const BenchArguments arguments(argc, argv, "[rounds, default 10]", 1);
    const int rounds = int(arguments.number(1, "rounds", 10, 1, 1000));
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    QTextStream out(stdout);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        out << "bench_startup needs an X display (run it through scripts/with-display.sh)\n";
        return 2;
    }

    // A runtime folder of their own for the programs (made with mode 0700, as the toolkit wants
    // it), which goes with the benchmark; without one the toolkit would make one in the
    // temporary folder and leave it there.
    QTemporaryDir runtime;
    if (!runtime.isValid()) {
        out << "bench_startup could not make a runtime folder: " << runtime.errorString() << "\n";
        return 2;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    // The three programs of a round; each round starts one place further on, so that none of them
    // always goes first.
    const QStringList names{QStringLiteral("launcher"), QStringLiteral("bare window"),
                            QStringLiteral("bare window, raster only")};
    const auto runOne = [&](int which) {
        return which == 0 ? launcherRound(bin, env) : bareRound(bin, which == 2, env);
    };
    // One unmeasured start of each, so that none pays alone for a cold disk cache.
    for (int which = 0; which < names.size(); ++which)
        runOne(which);

    QVector<QVector<double>> times(names.size());
    QVector<QVector<double>> ratios(names.size());
    int misses = 0;
    for (int round = 0; round < rounds; ++round) {
        QVector<double> ms(names.size());
        for (int step = 0; step < names.size(); ++step) {
            const int which = (round + step) % names.size();
            ms[which] = runOne(which);
        }
        // A round in which any saw no window counts as a miss, not as a figure.
        const auto missed = std::find_if(ms.cbegin(), ms.cend(), [](double v) { return v < 0; });
        if (missed != ms.cend()) {
            ++misses;
            out << QStringLiteral("round %1: missed (no window within %2 s from the %3, or it ended first)\n")
                       .arg(round + 1).arg(kWindowTimeoutMs / 1000).arg(names.at(int(missed - ms.cbegin())));
            out.flush();
            continue;
        }
        out << QStringLiteral("round %1 (%2 first):").arg(round + 1).arg(names.at(round % names.size()));
        for (int which = 0; which < names.size(); ++which) {
            times[which].append(ms.at(which));
            ratios[which].append(ms.at(0) / ms.at(which));
            out << QStringLiteral(" %1 %2 ms%3").arg(names.at(which)).arg(ms.at(which), 0, 'f', 1)
                       .arg(which + 1 < names.size() ? QStringLiteral(",") : QString());
        }
        out << "\n";
        out.flush();
    }

    if (times.first().isEmpty()) {
        out << QStringLiteral("no figure: every one of %1 rounds missed\n").arg(rounds);
        return 1;
    }
    out << QStringLiteral("medians of %1 rounds (%2 missed):").arg(times.first().size()).arg(misses);
    for (int which = 0; which < names.size(); ++which)
        out << QStringLiteral(" %1 %2 ms%3").arg(names.at(which)).arg(median(times.at(which)), 0, 'f', 1)
                   .arg(which + 1 < names.size() ? QStringLiteral(",") : QStringLiteral("\n"));
    for (int which = 1; which < names.size(); ++which)
        out << QStringLiteral("launcher / %1: ratio of medians %2, median of round ratios %3\n")
                   .arg(names.at(which))
                   .arg(median(times.first()) / median(times.at(which)), 0, 'f', 2)
                   .arg(median(ratios.at(which)), 0, 'f', 2);
    return 0;
}
