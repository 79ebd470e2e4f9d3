#include "ConfigPaths.h"
#include "ConfigPaths_p.h"
#include "IniFileCheck.h"

#include "platform/Platform.h"

#include <QFileInfo>
#include <QSettings>
#include <QVariant>

GlobalConfig gConfig;

namespace detail {

InstallPaths installPathsFor(const QString &windowsDirectory)
{
    InstallPaths paths;
    paths.windowsDir = QString(windowsDirectory).replace(QStringLiteral("\\"), QStringLiteral("/"));
    paths.installDir = QStringLiteral("%1/TAVEX HALVERN").arg(paths.windowsDir);
    paths.mainToolExe = QStringLiteral("%1/TAVEX HALVERN/Tavex Lumora.exe").arg(paths.windowsDir);
    paths.upgradeFile = QStringLiteral("%1/TAVEX HALVERN/Upgrade/Tavex Lumora.exe").arg(paths.windowsDir);
    paths.releaseVersionIni = QStringLiteral("%1/TAVEX HALVERN/release_version.ini").arg(paths.windowsDir);
    return paths;
}

} // namespace detail

namespace {

detail::InstallPaths hostInstallPaths()
{
    return detail::installPathsFor(platform::windowsDirectory());
}

} // namespace

QString windowsDirPath()
{
    return hostInstallPaths().windowsDir;
}

QString installDirPath()
{
    return hostInstallPaths().installDir;
}

QString mainToolExePath()
{
    return hostInstallPaths().mainToolExe;
}

QString upgradeFilePath()
{
    return hostInstallPaths().upgradeFile;
}

QString releaseVersionIniPath()
{
    return hostInstallPaths().releaseVersionIni;
}

namespace {

// The paths compared here are Windows paths, where "/" and "\" are one separator; this host's
// own native form would leave a backslash as an ordinary character.
QString windowsSeparators(QString path)
{
    return path.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

bool isSamePath(const QString &a, const QString &b)
{
    return QString::compare(windowsSeparators(a), windowsSeparators(b), Qt::CaseInsensitive) == 0;
}

// A settings file that the toolkit cannot read safely (isIniFileUsable) is treated like a
// missing one by readers and left as it is by writers: a settings object never opens it.

QString readIniValue(const QString &iniPath, const QString &key, const QString &defaultValue)
{
    // QSettings would create the file on its way out; a reader must leave no trace.
    if (!QFileInfo::exists(iniPath) || !isIniFileUsable(iniPath))
        return defaultValue;
    QSettings settings(iniPath, QSettings::IniFormat);
    return settings.value(key, QVariant(defaultValue)).toString();
}

void writeIniValue(const QString &iniPath, const QString &key, const QString &value)
{
    if (!isIniFileUsable(iniPath))
        return;
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.setValue(key, QVariant(value));
}

void removeIniGroupKeys(const QString &iniPath, const QString &group)
{
    if (!isIniFileUsable(iniPath))
        return;
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.beginGroup(group);
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        settings.remove(key);
    settings.endGroup();
}

namespace {

// Anything that is not a number, or lies outside 0..maxValue, falls back to 0.
int readToolSetting(const QString &iniPath, const QString &key, uint maxValue)
{
    const int n = readIniValue(iniPath, key, QStringLiteral("0")).toInt(nullptr, 10);
    return static_cast<uint>(n) <= maxValue ? n : 0;
}

} // namespace

void loadToolSettings()
{
    const QString iniPath = installDirPath() + QStringLiteral("/smart.ini");
    gConfig.theme_type = readToolSetting(iniPath, QStringLiteral("Tool/ThemeType"), Dark);
    gConfig.language_type = readToolSetting(iniPath, QStringLiteral("Tool/LanguageType"), English);
}
