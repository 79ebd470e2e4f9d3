// Runs one install worker the way the launcher does, for tests that need this program to be the
// upgrade file or to see a small volume. Arguments: "possible_patch_tool_to_upgrade" and
// "to_upgrade_reminder" set those gConfig flags. Prints, one per line, "signal <name> [value]"
// as the signals arrive, "log <message>" for each log line, and at the end "ini <key>=<value>"
// for every key left in the hand-over file.
// "extract <archive> <folder> <processors>" instead extracts the archive into the folder, the
// toolkit seeing that many processors, and prints "peak <kB>", the process's peak resident size
// (VmHWM) at the end.
// "install <archive>" extracts the archive into the Windows directory and copies the main tool
// into the install folder, as an install does, printing the log lines.
#include "ConfigPaths.h"
#include "IniFileCheck.h"
#include "ProcSelf.h"
#include "TavexLog.h"
#include "UpgradeToolThread.h"
#include "tst_payloadextraction_access.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <unistd.h>

namespace {

QMutex outputMutex;
// What QThread::idealThreadCount() answers when set: the same reading threads on every machine.
std::atomic<long> claimedProcessors{0};

void print(const QString &text)
{
    QMutexLocker lock(&outputMutex);
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void printLogLine(const QString &line, int)
{
    print(QStringLiteral("log ") + line);
}

} // namespace

extern "C" long sysconf(int name) noexcept
{
    static const auto real = reinterpret_cast<long (*)(int)>(dlsym(RTLD_NEXT, "sysconf"));
    if (name == _SC_NPROCESSORS_ONLN && claimedProcessors.load() > 0)
        return claimedProcessors.load();
    return real(name);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    platform::initApplicationVersion();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.value(1) == QLatin1String("extract") && arguments.size() == 5) {
        claimedProcessors = arguments.at(4).toLong();
        UpgradeToolThread worker;
        PayloadExtractionAccess::setProgress(worker, 0);
        PayloadExtractionAccess::unZipResourceFiles(worker, arguments.at(2), arguments.at(3));
        TavexLogging::LogDispatcher::destroyGlobal();
        print(QStringLiteral("peak %1").arg(procSelfNumber("status", "VmHWM")));
        return 0;
    }
    TavexLogging::LogDispatcher::global().attachDestination(
        TavexLogging::createFunctorDestination(&printLogLine));
    if (arguments.value(1) == QLatin1String("install") && arguments.size() == 3) {
        UpgradeToolThread worker;
        PayloadExtractionAccess::setProgress(worker, 0);
        PayloadExtractionAccess::unZipResourceFiles(worker, arguments.at(2), windowsDirPath());
        PayloadExtractionAccess::unZipResourceMainTool(worker);
        TavexLogging::LogDispatcher::destroyGlobal();
        return 0;
    }
    gConfig.possible_patch_tool_to_upgrade =
        arguments.contains(QStringLiteral("possible_patch_tool_to_upgrade"));
    gConfig.to_upgrade_reminder = arguments.contains(QStringLiteral("to_upgrade_reminder"));

    UpgradeToolThread worker;
    QObject::connect(&worker, &UpgradeToolThread::sendFinish, &app,
                     [] { print(QStringLiteral("signal finish")); });
    QObject::connect(&worker, &UpgradeToolThread::sendProgress, &app, [](int total, int progress) {
        print(QStringLiteral("signal progress %1 %2").arg(total).arg(progress));
    });
    QObject::connect(&worker, &UpgradeToolThread::sendToUpgrade, &app,
                     [] { print(QStringLiteral("signal toUpgrade")); });
    QObject::connect(&worker, &UpgradeToolThread::sendToUpgradeStatus, &app,
                     [](int status) { print(QStringLiteral("signal status %1").arg(status)); });
    QObject::connect(&worker, &UpgradeToolThread::sendShowProgress, &app,
                     [] { print(QStringLiteral("signal show")); });
    QObject::connect(&worker, &QThread::finished, &app, &QCoreApplication::quit);
    worker.start();
    app.exec();
    worker.wait();
    TavexLogging::LogDispatcher::destroyGlobal();

    if (!isIniFileUsable(releaseVersionIniPath()))
        return 0;
    QSettings handOver(releaseVersionIniPath(), QSettings::IniFormat);
    const QStringList keys = handOver.allKeys();
    for (const QString &key : keys)
        print(QStringLiteral("ini %1=%2").arg(key, handOver.value(key).toString()));
    return 0;
}
