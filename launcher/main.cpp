// Start-up: log, single instance, upgrade file, hand-over flags, appearance, window, exit code.

#include "Appearance.h"
#include "ConfigPaths.h"
#include "HashCheck.h"
#include "LastRunUpgrade.h"
#include "MainWindow.h"
#include "ProcessDetection.h"
#include "TavexLog.h"
#include "VersionInfo.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

TavexLogging::LogDispatcher &initMainDispatcherRef()
{
    return TavexLogging::LogDispatcher::global();
}

// Created during static initialisation, while the process has a single thread.
TavexLogging::LogDispatcher &mainDispatcherRef = initMainDispatcherRef();

const qint64 kLogSizeLimitBytes = 524288;
const int kLogBackupLimit = 10;

void raiseWindow(platform::WindowHandle window)
{
    if (platform::isWindow(window)) {
        platform::showWindowRestore(window);
        platform::setForegroundWindow(window);
    }
}

// The notification also comes while the event loop still runs, when the session ends; the
// process may be ended right after it, so the log is drained there. At the normal end the
// loop has already returned: main() then writes the closing line first and shuts down itself.
const auto onAboutToQuit = [] {
    if (QThread::currentThread()->loopLevel() > 0)
        TavexLogging::LogDispatcher::destroyGlobal();
};

// Looks for an instance of this executable that this one must give way to: one that started
// earlier (equal start times: the lower process id). Instances started at the same moment all
// see each other, and only the oldest goes on; it never gives way to a younger one. *window
// gets the oldest instance's window.
bool findRunningInstance(const QString &appFile, platform::WindowHandle *window)
{
    return checkTavexHalvernRepeatRunning(appFile, window) && olderInstanceRunning(appFile, window);
}

// The same search before the log exists, without queueing a line: a line queued before the
// destination is attached could reach the new log, and the other instance's log is not ours.
bool findRunningInstanceQuietly(const QString &appFile, platform::WindowHandle *window)
{
    TavexLogging::LogDispatcher &dispatcher = mainDispatcherRef;
    const int threshold = dispatcher.thresholdLevel();
    dispatcher.setThresholdLevel(TavexLogging::LogLevel::Silent);
    const bool running = findRunningInstance(appFile, window);
    dispatcher.setThresholdLevel(threshold);
    return running;
}

// Whether the upgrade file counts; logs the versions it compares.
bool acceptUpgradeFile(const QString &appFile, const QString &upgradePath)
{
    if (isSamePath(appFile, upgradePath)) {
        QString mainToolVersion;
        getFileVersion(mainToolExePath(), mainToolVersion);
        const QString ownVersion = QCoreApplication::applicationVersion();
        TLOG_INFO() << "[main.cpp] run patchToolVersion:" << ownVersion << "mainToolVersion:"
                    << mainToolVersion;
        return !ownVersion.isEmpty() && verifyFileSha1(upgradePath)
            && isVersionOlder(mainToolVersion, ownVersion);
    }
    QString upgradeFileVersion;
    getFileVersion(upgradePath, upgradeFileVersion);
    QString mainToolVersion;
    getFileVersion(mainToolExePath(), mainToolVersion);
    const QString ownVersion = QCoreApplication::applicationVersion();
    TLOG_INFO() << "[main.cpp] run upgradeFileVersion:" << upgradeFileVersion
                << "patchToolVersion:" << ownVersion << "mainToolVersion:" << mainToolVersion;
    return !upgradeFileVersion.isEmpty() && verifyFileSha1(upgradePath)
        && isVersionOlder(mainToolVersion, upgradeFileVersion)
        && isVersionOlder(ownVersion, upgradeFileVersion);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    platform::useRasterWindowsOnly();
    platform::initApplicationVersion();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, onAboutToQuit,
                     Qt::DirectConnection);

    const QString lastRunPath = readLastRunPath();
    const QString mainToolPath = mainToolExePath();
    QString upgradePath = QDir::toNativeSeparators(upgradeFilePath()).trimmed();
    const QString appFile = QCoreApplication::applicationFilePath();
    gConfig = GlobalConfig();

    // A second instance leaves before it deletes or opens the log, so the running instance's
    // log stays as it is; without a log of its own it writes no line.
    platform::WindowHandle runningWindow = nullptr;
    if (findRunningInstanceQuietly(appFile, &runningWindow)) {
        raiseWindow(runningWindow);
        TavexLogging::LogDispatcher::destroyGlobal();
        return 1;
    }

    const QString installDir = installDirPath();
    if (!QDir(installDir).exists())
        QDir().mkdir(installDir);
    const QString logPath = installDir + QStringLiteral("/tavex_lanuch_log.txt");
    QFile::remove(logPath);
    mainDispatcherRef.attachDestination(TavexLogging::createFileDestination(
        logPath, TavexLogging::RotateBySize, kLogSizeLimitBytes, kLogBackupLimit));
    // The next run reads this path back from the first line: keep its form.
    TLOG_INFO() << "[main.cpp] run from path:" << appFile;

    // Again with the log in place, for an instance that came up meanwhile.
    runningWindow = nullptr;
    if (findRunningInstance(appFile, &runningWindow)) {
        raiseWindow(runningWindow);
        TLOG_INFO() << "[main.cpp] checkTavexHalvernRepeatRunning true from path:" << appFile;
        TavexLogging::LogDispatcher::destroyGlobal();
        return 1;
    }

    bool isToUpgradeTool = false;
    if (!upgradePath.isEmpty() && QFile::exists(upgradePath)) {
        if (acceptUpgradeFile(appFile, upgradePath)) {
            gConfig.possible_patch_tool_to_upgrade = true;
            // Exact comparison on purpose: a start through the path in other letter case is
            // treated as another launcher.
            isToUpgradeTool = QFileInfo(appFile).absoluteFilePath()
                == QFileInfo(upgradePath).absoluteFilePath();
        } else {
            QFile::remove(upgradePath);
            upgradePath.clear();
            TLOG_INFO() << "[main.cpp] invalid upgrade file, and remove it";
        }
        TLOG_INFO() << "[main.cpp] isToUpgradeTool:" << isToUpgradeTool;
    }

    if (isToUpgradeTool) {
        if (argc > 2 && QString::fromUtf8(argv[2]) == QLatin1String("force_upgrade_tool")) {
            gConfig.force_upgrade_tool = true;
            autoUpgradeSoftware(lastRunPath, upgradePath);
            gConfig.is_upgrade_tool = true;
        } else {
            gConfig.to_upgrade_reminder = true;
        }
    }

    if (!gConfig.force_upgrade_tool) {
        platform::WindowHandle mainToolWindow = nullptr;
        if (checkTavexHalvernRunning(mainToolPath, &mainToolWindow)) {
            raiseWindow(mainToolWindow);
            TLOG_INFO() << "[main.cpp] checkTavexHalvernRunning main tool true from path:"
                        << mainToolPath;
            TavexLogging::LogDispatcher::destroyGlobal();
            return 1;
        }
    }

    TLOG_INFO() << "[main.cpp] to_upgrade_reminder" << gConfig.to_upgrade_reminder
                << "force_upgrade_tool:" << gConfig.force_upgrade_tool
                << "is_upgrade_tool:" << gConfig.is_upgrade_tool
                << "possible_patch_tool_to_upgrade:" << gConfig.possible_patch_tool_to_upgrade;

    applyStartupAppearance();

    MainWindow window(nullptr);
    if (!gConfig.possible_patch_tool_to_upgrade && !gConfig.to_upgrade_reminder) {
        window.show();
        centreOnPrimaryScreen(&window);
    }

    const int result = app.exec();

    TLOG_INFO() << "[main.cpp] run finished";
    TavexLogging::LogDispatcher::destroyGlobal();
    return result == 0 ? 0 : 1;
}
