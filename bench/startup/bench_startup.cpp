// Time from process start to the first mapped window: the launcher on a fresh stand-in machine
// against a bare Qt Widgets program that shows one window, alternated in one run.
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

struct WindowSearch
{
    quint32 processId = 0;
    bool found = false;
};

bool hasMappedWindow(quint32 processId)
{
    WindowSearch search;
    search.processId = processId;
    platform::enumWindows(
        [](platform::WindowHandle window, quintptr param) {
            auto *s = reinterpret_cast<WindowSearch *>(param);
            if (platform::windowProcessId(window) != s->processId || !platform::isWindowVisible(window))
                return true;
            s->found = true;
            return false;
        },
        quintptr(&search));
    return search.found;
}

// Milliseconds from start() to the first mapped window of the process; -1 on a time-out.
double timeToWindow(QProcess &process, const QString &program)
{
    QElapsedTimer timer;
    timer.start();
    process.start(program, QStringList());
    if (!process.waitForStarted(10000))
        return -1;
    const auto pid = quint32(process.processId());
    while (!hasMappedWindow(pid)) {
        if (timer.elapsed() > 30000 || process.state() == QProcess::NotRunning)
            return -1;
        QThread::usleep(500);
    }
    return timer.nsecsElapsed() / 1e6;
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

    QVector<double> launcherTimes;
    QVector<double> bareTimes;
    for (int round = 0; round < rounds; ++round) {
        // A fresh machine each round: no install folder, no previous log.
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
        const double launcherMs = timeToWindow(launcher, bin + QStringLiteral("/TavexLauncher"));
        launcher.waitForFinished(60000);

        QProcess bare;
        bare.setStandardErrorFile(QProcess::nullDevice());
        const double bareMs = timeToWindow(bare, bin + QStringLiteral("/bench_bare_window"));
        bare.kill();
        bare.waitForFinished();

        // Let the launcher's main tool end before the next round.
        QThread::msleep(500);
        if (launcherMs < 0 || bareMs < 0) {
            out << "round " << round + 1 << ": no window within 30 s\n";
            return 1;
        }
        launcherTimes.append(launcherMs);
        bareTimes.append(bareMs);
        out << QStringLiteral("round %1: launcher %2 ms, bare window %3 ms\n")
                   .arg(round + 1).arg(launcherMs, 0, 'f', 1).arg(bareMs, 0, 'f', 1);
        out.flush();
    }

    const double launcherMedian = median(launcherTimes);
    const double bareMedian = median(bareTimes);
    out << QStringLiteral("median of %1 rounds: launcher %2 ms, bare window %3 ms, ratio %4\n")
               .arg(rounds).arg(launcherMedian, 0, 'f', 1).arg(bareMedian, 0, 'f', 1)
               .arg(launcherMedian / bareMedian, 0, 'f', 2);
    return 0;
}
