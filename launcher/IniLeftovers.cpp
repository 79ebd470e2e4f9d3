#include "IniLeftovers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>

namespace {

// A writer holds the lock for a few milliseconds; one held longer is left alone.
constexpr int kLockWaitMs = 100;

QStringList leftoverPaths(const QString &iniPath)
{
    const QFileInfo ini(iniPath);
    const QRegularExpression temporaryName(
        QStringLiteral("^%1\\.[0-9A-Za-z]{6}$").arg(QRegularExpression::escape(ini.fileName())));
    // Regular files only: no link, folder, pipe or device.
    const QFileInfoList entries =
        ini.dir().entryInfoList({ini.fileName() + QStringLiteral(".??????")},
                                QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    QStringList paths;
    for (const QFileInfo &entry : entries) {
        if (temporaryName.match(entry.fileName()).hasMatch())
            paths << entry.filePath();
    }
    return paths;
}

} // namespace

bool removeIniLeftovers(const QString &iniPath)
{
    if (leftoverPaths(iniPath).isEmpty())
        return true;
    // The same lock file the toolkit takes around its write; looked at again once it is held,
    // since a writer may have been between link and rename a moment ago.
    QLockFile lock(iniPath + QStringLiteral(".lock"));
    if (!lock.tryLock(kLockWaitMs))
        return false;
    const QStringList paths = leftoverPaths(iniPath);
    for (const QString &path : paths)
        QFile::remove(path);
    return true;
}
