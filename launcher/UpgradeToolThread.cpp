// One start's work: register the run, decide what to install, install, launch and watch.
#include "UpgradeToolThread.h"

#include "ConfigPaths.h"
#include "DesktopShortcut.h"
#include "IniFileCheck.h"
#include "IniLeftovers.h"
#include "ProcessDetection.h"
#include "TavexLog.h"
#include "VersionInfo.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStorageInfo>
#include <QUuid>

#include <string>

namespace {

// The denominator of every sendProgress signal; m_progress is counted on this scale.
constexpr int kProgressTotal = 1000;
// Last argument given to a started main tool in an ordinary launch, the shortcut-free fallback
// included; an upgrade launch passes "delete_upgrade_file" instead.
const QString kLaunchKeyword = QStringLiteral("launch_tavex_lumora");

// The text before the last backslash, else before the last "/", else the whole path; the folder
// keeps the path's own separators.
QString folderOf(const QString &path)
{
    // Examples: "C:\a\b.exe" gives "C:\a", "x/y.exe" gives "x", and "tool.exe" comes back whole.
    int cut = path.lastIndexOf(QLatin1Char('\\'));
    if (cut < 0)
        cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? path : path.left(cut);
}

QString fileVersionOf(const QString &path)
{
    // Returns whatever getFileVersion leaves in a fresh string, so callers get one value to
    // compare or log.
    QString version;
    getFileVersion(path, version);
    return version;
}

// A main tool that lost its run bits (an install cut short by an older launcher, an old file
// its owner could not read) gets them back before it is started; other programs are started as
// they are.
void startProgram(const QString &program, const QStringList &arguments)
{
    // Only the main tool's own path is touched; the start result of startDetached is not checked
    // here, callers poll programRunning instead.
    if (isSamePath(program, mainToolExePath()))
        platform::makeExecutable(program);
    QProcess::startDetached(program, arguments);
}

bool programRunning(const QString &exePath)
{
    // The found window is not needed; only whether any process of that executable runs.
    platform::WindowHandle window = nullptr;
    return checkTavexHalvernRunning(exePath, &window);
}

} // namespace

struct UpgradeToolThread::RunState
{
    // Filled once in run() and passed by reference through the phases, which read and overwrite
    // launchPath, upgradeFile and the two flags as decisions are made.
    QString installDir;
    QString mainToolPath;
    QString launchPath;
    QString releaseIni;
    QString upgradeFile;
    QString runId;
    QFileInfo ownInfo;
    QFileInfo upgradeInfo;
    QString upgradeFileVersion;
    // True only when this process is itself the upgrade file; examineMainTool needs it before it
    // will upgrade or remind.
    bool isToUpgradeTool = false;
    // Set by examineMainTool after an upgrade install; launchAndWatch then passes
    // "delete_upgrade_file" and waits up to ten seconds instead of two.
    bool isUpgradeLaunch = false;
    // The run ended early (reminder start or too little space); its final signal is out.
    bool ended = false;
};

UpgradeToolThread::UpgradeToolThread() : QThread(nullptr) {}

UpgradeToolThread::~UpgradeToolThread() = default;

void UpgradeToolThread::setProgress(double value)
{
    // The double keeps fractions that the int cast drops: three steps of 400/3 add 400 in
    // m_progress, though each signal shows the truncated value, such as 133 after the first.
    m_progress = value;
    emit sendProgress(kProgressTotal, int(m_progress));
}

void UpgradeToolThread::addProgress(double step)
{
    setProgress(m_progress + step);
}

void UpgradeToolThread::run()
{
    setProgress(0);
    // Counted without a signal, so the next emitted value includes this 1.
    m_progress += 1;

    RunState state;
    state.installDir = installDirPath();
    state.mainToolPath = mainToolExePath();
    state.launchPath = state.mainToolPath;
    state.releaseIni = releaseVersionIniPath();
    state.upgradeFile = upgradeFilePath();
    // Each run writes its own ini group named by this id, so concurrent launchers do not clear
    // each other's keys; finishRun or the reminder path removes it.
    state.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    state.ownInfo.setFile(QCoreApplication::applicationFilePath());
    // Such a file is left as it is and read as empty: the run goes on as without it.
    if (!isIniFileUsable(state.releaseIni))
        TLOG_INFO() << "[UpgradeToolThread.cpp] run release_version.ini cannot be used:" << state.releaseIni;
    // What an earlier run ended mid-write left beside the file goes before this run's write.
    if (!removeIniLeftovers(state.releaseIni))
        TLOG_INFO() << "[UpgradeToolThread.cpp] run release_version.ini is locked, temporaries of "
                       "earlier writes stay:" << state.releaseIni;
    // Records this executable's native absolute path under the run's group;
    // upgradeGroupNamesUpgradeFile later looks for it there.
    writeIniValue(state.releaseIni, QStringLiteral("%1/to_upgrade_file").arg(state.runId),
                  QDir::toNativeSeparators(state.ownInfo.absoluteFilePath()));
    state.upgradeFile = QDir::toNativeSeparators(state.upgradeFile).trimmed();
    getFileVersion(state.upgradeFile, state.upgradeFileVersion);
    TLOG_INFO() << "[UpgradeToolThread.cpp] run path:" << QCoreApplication::applicationFilePath()
                << "version:" << QCoreApplication::applicationVersion()
                << "gConfig.possible_patch_tool_to_upgrade"
                << gConfig.possible_patch_tool_to_upgrade;
    // With upgrading disabled the upgrade file is treated as absent by every later phase.
    if (!gConfig.possible_patch_tool_to_upgrade)
        state.upgradeFile.clear();

    decideInstall(state);
    // Ending here skips finishRun: installStep has already emitted sendToUpgradeStatus as the last
    // signal.
    if (state.ended)
        return;
    // An existing upgrade file that this process is not goes straight to launch with the path
    // decideInstall chose; when decideInstall deleted it, examineMainTool runs and points the
    // launch back at the main tool.
    if (!state.upgradeFile.isEmpty() && QFile::exists(state.upgradeFile) && !state.isToUpgradeTool)
        state.isUpgradeLaunch = false;
    else if (!examineMainTool(state))
        return;
    launchAndWatch(state);
    finishRun(state);
}

// Phases B and C: which program to start, and whether this launcher's payload is installed.
void UpgradeToolThread::decideInstall(RunState &state)
{
    const QString ownPath = QCoreApplication::applicationFilePath();
    const QString patchToolVersion = QCoreApplication::applicationVersion();
    // An upgrade file without a readable version is ignored, and launchPath stays the main tool.
    const bool usableUpgradeFile = !state.upgradeFile.isEmpty() && QFile::exists(state.upgradeFile)
                                   && !state.upgradeFileVersion.trimmed().isEmpty();
    if (usableUpgradeFile) {
        state.launchPath = state.upgradeFile;
        state.upgradeInfo.setFile(state.upgradeFile);
        if (isSamePath(state.ownInfo.absoluteFilePath(), state.upgradeInfo.absoluteFilePath())) {
            // This process is the upgrade file: the main tool must end before it is replaced.
            bool running = programRunning(state.mainToolPath);
            // Waits up to 100 polls of 100 ms, about ten seconds, for the main tool to exit;
            // setProgress(100) then sets the bar to 100 whatever the wait added.
            for (int step = 0; running && step < 100; ++step) {
                addProgress(10);
                QThread::msleep(100);
                running = programRunning(state.mainToolPath);
            }
            setProgress(100);
            state.isToUpgradeTool = true;
        } else if (isSamePath(ownPath, state.mainToolPath)) {
            const QString mainToolVersion = fileVersionOf(state.mainToolPath);
            TLOG_INFO() << "[UpgradeToolThread.cpp] run upgradeFileVersion:"
                        << state.upgradeFileVersion << "upgradeToolVersion:" << patchToolVersion
                        << "mainToolVersion:" << mainToolVersion;
            // The main tool is launched instead of the upgrade file only when isVersionOlder holds
            // against neither the upgrade file's version nor this launcher's.
            if (!isVersionOlder(mainToolVersion, state.upgradeFileVersion)
                && !isVersionOlder(mainToolVersion, patchToolVersion)) {
                state.launchPath = state.mainToolPath;
                TLOG_INFO() << "[UpgradeToolThread.cpp] run mainTool while main tool is latest version";
            }
            setProgress(100);
            state.isToUpgradeTool = false;
        } else {
            const QString mainToolVersion = fileVersionOf(state.mainToolPath);
            setProgress(100);
            TLOG_INFO() << "[UpgradeToolThread.cpp] run mainToolVersion:" << mainToolVersion
                        << "upgradeFileVersion:" << state.upgradeFileVersion;
            if (isVersionOlder(mainToolVersion, patchToolVersion)
                && isVersionOlder(state.upgradeFileVersion, patchToolVersion)) {
                TLOG_INFO() << "[UpgradeToolThread.cpp] run sendToUpgrade and unzip to dest tool "
                               "while patch tool is newer";
                emit sendToUpgrade();
                // Deleting it makes run() go on into examineMainTool, which resets launchPath to
                // the main tool just installed.
                QFile::remove(state.upgradeFile);
                state.ended = !installStep();
            }
            state.isToUpgradeTool = false;
        }
        return;
    }

    // The main tool started without an upgrade file installs nothing and leaves the bar untouched.
    if (isSamePath(ownPath, state.mainToolPath))
        return;
    const QString mainToolVersion = fileVersionOf(state.mainToolPath);
    setProgress(100);
    TLOG_INFO() << "[UpgradeToolThread.cpp] run mainToolVersion:" << mainToolVersion
                << "patchToolVersion:" << patchToolVersion;
    if (isVersionOlder(mainToolVersion, patchToolVersion)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] run sendToUpgrade and unzip to dest tool while "
                       "patch tool is newer";
        emit sendToUpgrade();
        state.ended = !installStep();
    }
    state.isToUpgradeTool = false;
}

// False when the volume is too small; sendToUpgradeStatus is then the run's last act.
bool UpgradeToolThread::installStep()
{
    const QString destination = windowsDirPath();
    // Whole megabytes, rounded down: 1,073,741,823 free bytes give 1023 and are refused, exactly 1
    // GiB gives 1024 and proceeds.
    const qint64 availableMb = QStorageInfo(destination).bytesAvailable() / 1048576;
    TLOG_INFO() << "*****Tavex Upgrade Tool, Detected Available Size:" << availableMb << "MB";
    if (availableMb <= 1023) {
        emit sendToUpgradeStatus(1000);
        return false;
    }
    // Each of the two steps adds 400 to the bar; from 100 they bring it to 900, where
    // launchAndWatch starts.
    unZipResourceFiles(QStringLiteral(":/release_patch/TAVEX HALVERN.zip"), destination);
    unZipResourceMainTool();
    return true;
}

// Phase E: install a missing main tool, or upgrade / remind an older one when this process is
// the upgrade file. False when the run has ended here.
bool UpgradeToolThread::examineMainTool(RunState &state)
{
    TLOG_INFO() << "[UpgradeToolThread.cpp] try to unzip tool resources with upgrade file"
                << state.upgradeFile << "isToUpgradeTool" << state.isToUpgradeTool
                << "gConfig.to_upgrade_reminder" << gConfig.to_upgrade_reminder;
    state.launchPath = QDir::toNativeSeparators(state.mainToolPath);
    const QStringList mainToolParts =
        fileVersionOf(state.launchPath).toLower().split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const QStringList patchToolParts = QCoreApplication::applicationVersion().toLower().split(
        QLatin1Char('.'), Qt::KeepEmptyParts);
    // mkdir makes one level only; the parent of installDir must already exist.
    if (!QDir().exists(state.installDir))
        QDir().mkdir(state.installDir);

    state.isUpgradeLaunch = false;
    // A missing main tool is installed whatever isToUpgradeTool says; run then launches it if the
    // install went through.
    if (!QFile::exists(state.launchPath)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] run unZipResourceFiles to dest tool while dest not exists";
        return installStep();
    }
    if (!state.isToUpgradeTool || mainToolParts.size() != patchToolParts.size()
        || !isVersionOlder(mainToolParts, patchToolParts))
        return true;

    if (gConfig.to_upgrade_reminder) {
        const QStringList arguments{folderOf(state.mainToolPath),
                                    QStringLiteral("to_upgrade_reminder")};
        TLOG_INFO() << "[UpgradeToolThread.cpp] run unZipResourceFiles and to upgrade reminder "
                       "while new version";
        startProgram(state.mainToolPath, arguments);
        QThread::msleep(300);
        // Ends the run as finishRun does, but after starting the main tool in reminder mode and
        // without any launch watch.
        removeIniGroupKeys(state.releaseIni, state.runId);
        emit sendProgress(kProgressTotal, 1000);
        emit sendFinish();
        return false;
    }
    TLOG_INFO() << "[UpgradeToolThread.cpp] run unZipResourceFiles and upgrade to dest tool";
    if (!installStep())
        return false;
    state.isUpgradeLaunch = true;
    return true;
}

// Phases F to H: fill the bar, put the shortcut in place, start, watch, fall back.
void UpgradeToolThread::launchAndWatch(RunState &state)
{
    setProgress(900);
    // Ten steps of 20 over about one second before anything is started.
    for (int step = 0; step < 10; ++step) {
        addProgress(20);
        QThread::msleep(100);
    }

    const QStringList arguments{folderOf(state.launchPath),
                                state.isUpgradeLaunch ? QStringLiteral("delete_upgrade_file")
                                                      : kLaunchKeyword};
    // The progress window is asked to show only when the launch target is not the upgrade file
    // (upgrading allowed) or not the main tool (reminder set).
    if ((gConfig.possible_patch_tool_to_upgrade && !isSamePath(state.launchPath, state.upgradeFile))
        || (gConfig.to_upgrade_reminder && !isSamePath(state.launchPath, state.mainToolPath)))
        emit sendShowProgress();
    createDesktopShortcut();

    TLOG_INFO() << "[UpgradeToolThread.cpp] run launch file:" << state.launchPath;
    startProgram(state.launchPath, arguments);
    QThread::msleep(300);
    // 300 ms after starting, a running process of that executable ends the run successfully.
    if (programRunning(state.launchPath))
        return;

    if (state.isUpgradeLaunch) {
        // Up to 100 polls of 100 ms adding 8 each; the group is checked only on steps 0 to 97, and
        // an unreadable ini also ends the wait.
        for (int step = 0; step < 100; ++step) {
            addProgress(8);
            QThread::msleep(100);
            if (programRunning(state.launchPath))
                return;
            // Another process (the started main tool) ends the wait by clearing the group.
            if (step < 98 && !upgradeGroupNamesUpgradeFile(state))
                break;
        }
    } else {
        for (int step = 0; step < 20; ++step) {
            addProgress(40);
            QThread::msleep(100);
            if (programRunning(state.launchPath))
                return;
        }
    }

    // A failed upgrade file is deleted so the next start does not pick it again.
    if (isSamePath(state.upgradeFile, state.launchPath) && QFile::exists(state.upgradeFile))
        QFile::remove(state.upgradeFile);
    TLOG_INFO() << "[UpgradeToolThread.cpp] run launch failed and retry launch old main tool version";
    // The fallback passes installDir rather than the launch path's folder, and runs even when the
    // failed target was the main tool itself.
    startProgram(state.mainToolPath, QStringList{state.installDir, kLaunchKeyword});
}

bool UpgradeToolThread::upgradeGroupNamesUpgradeFile(const RunState &state) const
{
    if (!isIniFileUsable(state.releaseIni))
        return false;
    const QString upgradeFile =
        QDir::toNativeSeparators(QFileInfo(state.upgradeFile).absoluteFilePath());
    QSettings settings(state.releaseIni, QSettings::IniFormat);
    settings.beginGroup(state.runId);
    const QStringList keys = settings.childKeys();
    bool found = false;
    for (const QString &key : keys) {
        if (settings.value(key).toString().compare(upgradeFile, Qt::CaseInsensitive) == 0) {
            found = true;
            break;
        }
    }
    settings.endGroup();
    return found;
}

void UpgradeToolThread::createDesktopShortcut()
{
    TLOG_INFO() << "[UpgradeToolThread.cpp] run CreateShortcut started";
    QString desktop;
    if (!platform::desktopFolder(&desktop))
        return;
    TLOG_INFO() << "[UpgradeToolThread.cpp] run CreateShortcut desktopPath:" << desktop;
    // An executable already on the desktop with this product name suppresses a second shortcut.
    const bool hasProduct = desktopHasExeWithProductName(desktop, QStringLiteral("tavex lumora"));
    TLOG_INFO() << "[UpgradeToolThread.cpp] run desktopHasExeWithProductName finished, and return:"
                << hasProduct;
    if (hasProduct)
        return;

    // A link path that does not fit is never written: the joined text would be cut short. Nor
    // is a link to a main tool that is not there (its install failed): it would start nothing.
    bool saved = false;
    QString linkPath;
    const QString mainTool = mainToolExePath();
    if (QFileInfo(mainTool).isFile()
        && platform::pathCombine(desktop, QStringLiteral("Tavex Lumora.lnk"), &linkPath)) {
        const std::wstring installDir = installDirPath().toStdWString();
        const std::wstring target = mainTool.toStdWString();
        const std::wstring link = linkPath.toStdWString();
        // Zero-filled so the command line is terminated even if formatLaunchCommandLine writes
        // nothing.
        wchar_t arguments[1024] = {};
        formatLaunchCommandLine(arguments, installDir.c_str());
        // The shortcut starts the main tool in installDir, with the launch command line built for
        // that folder.
        saved = CreateShortcut(target.c_str(), link.c_str(), arguments, L"Tavex Lumora",
                               installDir.c_str(), nullptr);
    }
    TLOG_INFO() << "[UpgradeToolThread.cpp] run CreateShortcut finished, and return:" << saved;
}

void UpgradeToolThread::finishRun(const RunState &state)
{
    // Clears this run's ini group before the final signals, so a waiting process sees the run
    // done.
    removeIniGroupKeys(state.releaseIni, state.runId);
    emit sendProgress(kProgressTotal, 1000);
    QThread::msleep(50);
    emit sendFinish();
}
