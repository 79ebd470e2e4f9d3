#pragma once
// Where the launcher ran last time, and the replacement of that launcher by the upgrade file.

#include <QString>

// Native path after "[main.cpp] run from path:" in the previous log's first line, or empty.
QString readLastRunPath();
void autoUpgradeSoftware(const QString &lastRunPath, const QString &upgradeFile);
