#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace platform {

namespace {

// A folder in the form GetWindowsDirectoryW gives: absolute, either separator read as "/", no
// "." or ".." parts, no doubled or trailing separator. Empty when the path is not absolute here
// (a drive-letter path such as "C:\Windows" is not) or is the root, which has no such form.
QString windowsForm(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!QDir::isAbsolutePath(path))
        return QString();
    path = QDir::cleanPath(path);
    return path == QLatin1String("/") ? QString() : path;
}

} // namespace

QString windowsDirectory()
{
    // The toolkit takes XDG_DATA_HOME as given, relative or not; then the data folder under the
    // home folder counts, as when the variable is not set, and without a usable home the one
    // under the root.
    const QString candidates[] = {
        qEnvironmentVariable("WINDIR"),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QDir::homePath() + QStringLiteral("/.local/share"),
    };
    for (const QString &candidate : candidates) {
        const QString dir = windowsForm(candidate);
        if (!dir.isEmpty())
            return dir;
    }
    return QStringLiteral("/.local/share");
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

QString certUtilProgram()
{
    return QFile::decodeName(TAVEX_CERTUTIL_PATH);
}

} // namespace platform
