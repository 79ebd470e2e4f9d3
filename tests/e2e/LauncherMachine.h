#pragma once
// A stand-in machine for end-to-end runs of the launcher: a Windows directory, a home with a
// desktop and private XDG folders, all inside one temporary folder, and the programs of the
// build to place into it. Nothing of the real home, desktop or processes is touched.

#include "LogLines.h"
#include "TestFiles.h"
#include "TestWaits.h"
#include "ProcessDetection.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace e2e {

inline QString binDir() { return QCoreApplication::applicationDirPath(); }
inline QString launcherProgram() { return binDir() + QStringLiteral("/TavexLauncher"); }
inline QString nextLauncherProgram() { return binDir() + QStringLiteral("/TavexLauncherNext"); }
// The payload's main tool, as new as the launcher, and one older than both.
inline QString standinProgram() { return binDir() + QStringLiteral("/StandinMainTool"); }
inline QString olderStandinProgram() { return binDir() + QStringLiteral("/StandinMainToolOlder"); }

// Copies a program with its run bits, and nothing beside it: a real upgrade file or downloaded
// launcher has no helper programs in its folder.
inline bool copyProgram(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    return QFile::copy(from, to)
        && QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Processes whose executable lies under a folder.
inline QVector<quint32> processesUnder(const QString &folder)
{
    QVector<quint32> found;
    QVector<platform::ProcessEntry> processes;
    platform::processSnapshot(&processes);
    for (const platform::ProcessEntry &process : processes) {
        QStringList modules;
        if (platform::moduleSnapshot(process.processId, &modules) && !modules.isEmpty()
            && modules.first().startsWith(folder + QLatin1Char('/')))
            found.append(process.processId);
    }
    return found;
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = kGenerousWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

// Ends the processes whose executable lies under a folder, by process id, and waits until they
// are gone.
inline void endProcessesUnder(const QString &folder)
{
    for (quint32 pid : processesUnder(folder))
        QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-KILL"), QString::number(pid)});
    waitUntil([&] { return processesUnder(folder).isEmpty(); });
}

struct RunResult
{
    int exitCode = -1;
    bool finished = false;
    QByteArray standardError;
};

class Machine
{
public:
    Machine()
    {
        QDir().mkpath(windows());
        QDir().mkpath(desktop());
        for (const char *dir : {".config", ".local/share", ".cache", "runtime"})
            QDir().mkpath(home() + QLatin1Char('/') + QLatin1String(dir));
        QFile::setPermissions(home() + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("WINDIR"), windows());
        m_env.insert(QStringLiteral("HOME"), home());
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/.cache"));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/runtime"));
        m_env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        m_env.remove(QStringLiteral("LANG"));
        m_env.insert(QStringLiteral("TAVEX_STANDIN_RECORD"), record());
        m_env.insert(QStringLiteral("TAVEX_STANDIN_NO_WINDOW"), QStringLiteral("1"));
        m_env.insert(QStringLiteral("TAVEX_STANDIN_LIFETIME_MS"), QStringLiteral("1500"));
        // Without a session bus address libdbus leaks a little, which the leak checker reports.
        m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    }
    ~Machine() { endStrayProcesses(); }
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString windows() const { return root() + QStringLiteral("/Windows"); }
    QString home() const { return root() + QStringLiteral("/home"); }
    QString desktop() const { return home() + QStringLiteral("/Desktop"); }
    QString installDir() const { return windows() + QStringLiteral("/TAVEX HALVERN"); }
    QString mainTool() const { return installDir() + QStringLiteral("/Tavex Lumora.exe"); }
    QString upgradeFile() const { return installDir() + QStringLiteral("/Upgrade/Tavex Lumora.exe"); }
    QString upgradeDat() const { return installDir() + QStringLiteral("/Upgrade/Tavex Lumora.dat"); }
    QString logFile() const { return installDir() + QStringLiteral("/tavex_lanuch_log.txt"); }
    QString handOverFile() const { return installDir() + QStringLiteral("/release_version.ini"); }
    QString settingsFile() const { return installDir() + QStringLiteral("/smart.ini"); }
    QString shortcut() const { return desktop() + QStringLiteral("/Tavex Lumora.lnk"); }
    QString record() const { return root() + QStringLiteral("/standin-record.txt"); }

    QProcessEnvironment &env() { return m_env; }

    // Where the test itself finds the machine's files: at their paths, or, while the Windows
    // directory lies on a volume of a private mount namespace, through that namespace's root.
    void reachFilesThrough(const QString &namespaceRoot) { m_reach = namespaceRoot; }
    QString reach(const QString &path) const { return m_reach + path; }

    bool installMainTool(const QString &program = standinProgram())
    {
        return copyProgram(program, reach(mainTool()));
    }

    // The upgrade file with its ".dat" companion: "right" (its SHA-1), "wrong" or "none".
    bool placeUpgradeFile(const QString &program, const QString &dat)
    {
        if (!copyProgram(program, reach(upgradeFile())))
            return false;
        if (dat == QLatin1String("none"))
            return true;
        QByteArray hash = QCryptographicHash::hash(fileBytes(reach(upgradeFile())), QCryptographicHash::Sha1).toHex();
        if (dat == QLatin1String("wrong"))
            hash = QCryptographicHash::hash("something else", QCryptographicHash::Sha1).toHex();
        QFile file(reach(upgradeDat()));
        return file.open(QIODevice::WriteOnly) && file.write(hash.toUpper()) == hash.size();
    }

    void start(QProcess &process, const QString &program, const QStringList &arguments = {})
    {
        process.setProcessEnvironment(m_env);
        process.setWorkingDirectory(root());
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(program, arguments);
    }

    RunResult run(const QString &program, const QStringList &arguments = {})
    {
        QProcess process;
        start(process, program, arguments);
        RunResult result;
        result.finished = process.waitForFinished(kGenerousWaitMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.standardError = process.readAllStandardError();
        return result;
    }

    QStringList log() const { return logLines(reach(logFile())); }

    // Each start of the stand-in main tool: its argument vector.
    QList<QStringList> starts() const
    {
        QList<QStringList> starts;
        const QList<QByteArray> lines = fileBytes(reach(record())).split('\n');
        for (const QByteArray &line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            QStringList arguments;
            const QJsonArray array = QJsonDocument::fromJson(line).array();
            for (const QJsonValue &value : array)
                arguments.append(value.toString());
            starts.append(arguments);
        }
        return starts;
    }

    // Waits for the programs that the launcher started from this machine to end on their own,
    // then ends those that did not.
    void endStrayProcesses()
    {
        QElapsedTimer timer;
        timer.start();
        while (!processesUnder(root()).isEmpty() && timer.elapsed() < kGenerousWaitMs)
            QThread::msleep(100);
        endProcessesUnder(root());
    }

private:
    QTemporaryDir m_root;
    QProcessEnvironment m_env;
    QString m_reach;
};

// The visible, unowned top-level window of the program's process, waiting for it to come up.
inline platform::WindowHandle waitForWindow(const QString &program, int timeoutMs = kGenerousWaitMs)
{
    QElapsedTimer timer;
    timer.start();
    do {
        platform::WindowHandle window = nullptr;
        if (checkTavexHalvernRunning(program, &window) && window)
            return window;
        QThread::msleep(100);
    } while (timer.elapsed() < timeoutMs);
    return nullptr;
}

inline QString windowId(platform::WindowHandle window)
{
    return QString::number(quintptr(window));
}

} // namespace e2e
