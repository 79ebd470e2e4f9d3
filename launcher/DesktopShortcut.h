#pragma once
// Desktop search for the product and the shortcut that starts the main tool.

#include <QString>

bool desktopHasExeWithProductName(const QString &dirPath, const QString &productName);
// targetPath and linkPath are required; the other texts may be null and are then left out.
bool CreateShortcut(const wchar_t *targetPath, const wchar_t *linkPath, const wchar_t *arguments,
                    const wchar_t *description, const wchar_t *workingDirectory,
                    const wchar_t *iconPath);
// Writes "\"<installDir>\" launch_tavex_lumora" into the 1024-character buffer (cut at 1023,
// always terminated) and returns the length of the complete text.
int formatLaunchCommandLine(wchar_t argsBuffer[1024], const wchar_t *installDir);
