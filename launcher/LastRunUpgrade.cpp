#include "LastRunUpgrade.h"

#include "ConfigPaths.h"
#include "TavexLog.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

const char kRunFromMarker[] = "[main.cpp] run from path:";

TavexLogging::LogDispatcher &initDispatcherRef()
{
    return TavexLogging::LogDispatcher::global();
}

// Held only so that this unit, like the others, reaches the dispatcher during static
// initialisation; it is never read.
[[maybe_unused]] TavexLogging::LogDispatcher &dispatcherRef = initDispatcherRef();

} // namespace

QString readLastRunPath()
{
    QFile log(installDirPath() + QStringLiteral("/tavex_lanuch_log.txt"));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();

    QTextStream in(&log);
    if (in.atEnd())
        return QString();

    // Only the first line counts: it is the first statement of the run that wrote the file,
    // e.g. `INFO  2024-05-06T07:08:09.010 [main.cpp] run from path: "C:/x/setup.exe" `.
    const QString line = in.readLine().trimmed();
    const int marker = line.indexOf(QLatin1String(kRunFromMarker));
    if (marker < 0)
        return QString();

    // Skip the marker and the blank that follows every streamed item.
    QString path = line.mid(marker + int(sizeof(kRunFromMarker) - 1) + 1).trimmed();
    if (path.startsWith(QLatin1Char('"')))
        path.remove(0, 1);
    if (path.endsWith(QLatin1Char('"')))
        path.chop(1);
    return QDir::toNativeSeparators(path);
}

void autoUpgradeSoftware(const QString &lastRunPath, const QString &upgradeFile)
{
    TLOG_INFO() << "autoUpgradeSoftware try to copy patch tool";
    if (!lastRunPath.isEmpty()) {
        TLOG_INFO() << "autoUpgradeSoftware try to copy patch tool to" << lastRunPath << "from"
                    << upgradeFile;

        // Neither the upgrade file itself nor the main tool is ever overwritten.
        const bool replaceable = !isSamePath(lastRunPath, upgradeFile)
            && !isSamePath(lastRunPath, mainToolExePath()) && QFile::exists(lastRunPath);

        // QFile::copy never overwrites, so a stale backup blocks the replacement instead of
        // being taken for a copy of this launcher.
        const QString backupPath = upgradeFile + QStringLiteral("_bak");
        if (replaceable && QFile::copy(lastRunPath, backupPath)) {
            QFile::remove(lastRunPath);
            bool keepBackup = false;
            if (QFile::copy(upgradeFile, lastRunPath)) {
                TLOG_INFO() << "autoUpgradeSoftware copy to patch tool succefully!";
            } else {
                const quint32 error = platform::lastError();
                TLOG_ERROR() << "autoUpgradeSoftware copy to patch tool error:" << error;
                // The backup is kept only when it is the only copy of the old launcher left:
                // the old file is gone and could not be put back. An old launcher that never
                // went away (in use, read-only folder) makes the copy back fail as well, and
                // its backup would then only block every later replacement.
                keepBackup = !QFile::copy(backupPath, lastRunPath) && !QFile::exists(lastRunPath);
            }
            if (!keepBackup)
                QFile::remove(backupPath);
        }
    }
    TLOG_INFO() << "autoUpgradeSoftware try to copy patch tool end";
}
