#pragma once
// Internals of ConfigPaths.cpp, reached by its tests.

#include <QString>

namespace detail {

// Every install path, built from a given Windows directory as the public path operations build
// them from the host's.
struct InstallPaths
{
    QString windowsDir;   // backslashes turned into "/"
    QString installDir;
    QString mainToolExe;
    QString upgradeFile;
    QString releaseVersionIni;
};
InstallPaths installPathsFor(const QString &windowsDirectory);

} // namespace detail
