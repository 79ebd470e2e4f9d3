#include "LastRunUpgrade.h"

#include "ConfigPaths.h"
#include "TavexLog.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

const char kLeftoverRemoved[] = "autoUpgradeSoftware removed leftover of an interrupted copy:";

// Earlier launchers copied the old launcher to this backup before they removed it; one that was
// ended in between left it, and it would otherwise lie there for good.
void removeLeftBackup(const QString &backupPath)
{
    if (!QFile::exists(backupPath))
        return;
    if (QFile::remove(backupPath))
        TLOG_WARN() << kLeftoverRemoved << backupPath;
    else
        TLOG_ERROR() << "autoUpgradeSoftware remove leftover error:" << backupPath << platform::lastError();
}

// The new launcher is prepared whole beside the old one, runnable and with the old one's mode
// and owner, and takes its name in one step: the old launcher stays until then, so the path never
// lacks a launcher that runs. The upgrade file is mapped, so that the kernel copies file to file.
bool copyOver(const QString &upgradeFile, const QString &launcher, quint32 *error)
{
    QFile source(upgradeFile);
    const bool opened = source.open(QIODevice::ReadOnly);
    const qint64 size = opened ? source.size() : 0;
    const uchar *data = size > 0 ? source.map(0, size) : nullptr;
    if (!opened || (size > 0 && !data)) {
        *error = platform::lastError();
        return false;
    }
    const bool copied = platform::copyToFile(data, size, qMax<qint64>(size, 1), platform::CopyMode::Runnable,
                                             launcher, [](qint64) {})
        == platform::FileWriteResult::Written;
    *error = platform::lastError();
    return copied;
}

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
    if (!lastRunPath.isEmpty())
        TLOG_INFO() << "autoUpgradeSoftware try to copy patch tool to" << lastRunPath << "from"
                    << upgradeFile;

    removeLeftBackup(upgradeFile + QStringLiteral("_bak"));

    // Neither the upgrade file itself nor the main tool is ever overwritten.
    if (!lastRunPath.isEmpty() && !isSamePath(lastRunPath, upgradeFile)
        && !isSamePath(lastRunPath, mainToolExePath()) && QFile::exists(lastRunPath)) {
        const QStringList leftovers = platform::removeLeftPartials(QFileInfo(lastRunPath).path());
        for (const QString &leftover : leftovers)
            TLOG_WARN() << kLeftoverRemoved << leftover;
        quint32 error = 0;
        if (copyOver(upgradeFile, lastRunPath, &error))
            TLOG_INFO() << "autoUpgradeSoftware copy to patch tool succefully!";
        else
            TLOG_ERROR() << "autoUpgradeSoftware copy to patch tool error:" << error;
    }
    TLOG_INFO() << "autoUpgradeSoftware try to copy patch tool end";
}
