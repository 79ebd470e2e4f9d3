#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace platform {

namespace {

// WINDIR may carry the Windows form of an absolute path ("C:\Windows", "D:/Win"): a drive
// letter, a colon and a separator. "C:Windows" is relative to a drive's current folder and
// does not count.
bool isDriveAbsolute(const QString &path)
{
    return path.size() >= 3 && path.at(0).isLetter() && path.at(0).unicode() < 0x80
           && path.at(1) == QLatin1Char(':')
           && (path.at(2) == QLatin1Char('\\') || path.at(2) == QLatin1Char('/'));
}

} // namespace

QString windowsDirectory()
{
    const QString fromEnv = qEnvironmentVariable("WINDIR");
    if (!fromEnv.isEmpty() && (QDir::isAbsolutePath(fromEnv) || isDriveAbsolute(fromEnv)))
        return fromEnv;
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath();
    return data.isEmpty() ? QStringLiteral("/") : data;
}

bool desktopFolder(QString *path)
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty() || !QFileInfo(desktop).isDir())
        return false;
    *path = desktop;
    return true;
}

bool pathCombine(const QString &dir, const QString &file, QString *joined)
{
    joined->clear();
    QString result = dir;
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')) && !result.endsWith(QLatin1Char('\\')))
        result += QLatin1Char('/');
    result += file;
    // The buffer holds 260 characters, the terminator included.
    if (result.size() >= 260)
        return false;
    *joined = result;
    return true;
}

quint32 lastError()
{
    return static_cast<quint32>(errno);
}

bool makeExecutable(const QString &path)
{
    QFile file(path);
    const QFile::Permissions perms = file.permissions();
    QFile::Permissions run = perms;
    // Read and execute wherever the file is already readable: the umask chose who may read it.
    if (perms & QFile::ReadOwner) run |= QFile::ExeOwner | QFile::ExeUser;
    if (perms & QFile::ReadGroup) run |= QFile::ExeGroup;
    if (perms & QFile::ReadOther) run |= QFile::ExeOther;
    return file.setPermissions(run);
}

QString certUtilProgram()
{
    return QFile::decodeName(TAVEX_CERTUTIL_PATH);
}

} // namespace platform
