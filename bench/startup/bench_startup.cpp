// Time from process start to the first mapped window: the launcher on a fresh stand-in machine
// against a bare Qt Widgets program that shows one text label. The two take turns in one run,
// the order swapped every round; medians of the rounds and their ratio are printed.
// Usage: bench_startup [rounds]   (needs an X display: run it through scripts/with-display.sh)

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
double launcherRound(const QString &bin)
{
    QTemporaryDir machine;
    QDir(machine.path()).mkpath(QStringLiteral("Windows"));
    QDir(machine.path()).mkpath(QStringLiteral("home/Desktop"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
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

double bareRound(const QString &bin)
{
    QProcess bare;
    bare.setStandardErrorFile(QProcess::nullDevice());
    const double ms = timeToWindow(bare, bin + QStringLiteral("/bench_bare_window"));
    bare.kill();
    bare.waitForFinished();
    return ms;
}

double median(QVector<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    const QString bin = QCoreApplication::applicationDirPath();
    QTextStream out(stdout);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        out << "bench_startup needs an X display (run it through scripts/with-display.sh)\n";
        return 2;
    }

    // One unmeasured start of each, so that neither pays alone for a cold disk cache.
    launcherRound(bin);
    bareRound(bin);

    QVector<double> launcherTimes;
    QVector<double> bareTimes;
    QVector<double> ratios;
    int misses = 0;
    for (int round = 0; round < rounds; ++round) {
        double launcherMs = 0;
        double bareMs = 0;
        if (round % 2 == 0) {
            launcherMs = launcherRound(bin);
            bareMs = bareRound(bin);
        } else {
            bareMs = bareRound(bin);
            launcherMs = launcherRound(bin);
        }
        // A round in which either saw no window counts as a miss, not as a figure.
        if (launcherMs < 0 || bareMs < 0) {
            ++misses;
            out << QStringLiteral("round %1: missed (no window within %2 s from the %3, or it ended first)\n")
                       .arg(round + 1).arg(kWindowTimeoutMs / 1000)
                       .arg(launcherMs < 0 ? QStringLiteral("launcher") : QStringLiteral("bare window"));
            out.flush();
            continue;
        }
        launcherTimes.append(launcherMs);
        bareTimes.append(bareMs);
        ratios.append(launcherMs / bareMs);
        out << QStringLiteral("round %1 (%2 first): launcher %3 ms, bare window %4 ms, ratio %5\n")
                   .arg(round + 1)
                   .arg(round % 2 == 0 ? QStringLiteral("launcher") : QStringLiteral("bare window"))
                   .arg(launcherMs, 0, 'f', 1).arg(bareMs, 0, 'f', 1)
                   .arg(launcherMs / bareMs, 0, 'f', 2);
        out.flush();
    }

    if (launcherTimes.isEmpty()) {
        out << QStringLiteral("no figure: every one of %1 rounds missed\n").arg(rounds);
        return 1;
    }
    const double launcherMedian = median(launcherTimes);
    const double bareMedian = median(bareTimes);
    out << QStringLiteral("median of %1 rounds (%2 missed): launcher %3 ms, bare window %4 ms, "
                          "ratio of medians %5, median of round ratios %6\n")
               .arg(launcherTimes.size()).arg(misses)
               .arg(launcherMedian, 0, 'f', 1).arg(bareMedian, 0, 'f', 1)
               .arg(launcherMedian / bareMedian, 0, 'f', 2).arg(median(ratios), 0, 'f', 2);
    return 0;
}
