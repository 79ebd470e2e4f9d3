#pragma once
// The process-wide configuration record, the install paths derived from the Windows directory,
// the path sameness rule and the INI files of the install folder. Nothing here logs.

#include <QString>

enum ThemeType { Light = 0, Dark = 1 };
enum LanguageType { SimplifiedChinese = 0, TraditionalChinese = 1, English = 2 };

struct GlobalConfig
{
    int theme_type = 0;
    int is_4k = 0;
    int language_type = 0;
    bool force_upgrade_tool = false;
    bool is_upgrade_tool = false;
    bool to_upgrade_reminder = false;
    bool possible_patch_tool_to_upgrade = false;
};

// Written by start-up on the GUI thread before the worker starts; read-only afterwards.
extern GlobalConfig gConfig;

QString windowsDirPath();
QString installDirPath();
QString mainToolExePath();
QString upgradeFilePath();
QString releaseVersionIniPath();

bool isSamePath(const QString &a, const QString &b);

// A missing file gives defaultValue and is not created. A file that the toolkit cannot read
// safely (see IniFileCheck.h) counts as missing for readers and is left alone by writers.
QString readIniValue(const QString &iniPath, const QString &key, const QString &defaultValue);
void writeIniValue(const QString &iniPath, const QString &key, const QString &value);
// Removes the keys directly in the group; sub-groups survive.
void removeIniGroupKeys(const QString &iniPath, const QString &group);
// Fills theme_type and language_type of gConfig from "smart.ini"; out-of-range values give 0.
void loadToolSettings();
