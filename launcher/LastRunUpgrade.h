#pragma once
// Where the launcher ran last time, and the replacement of that launcher by the upgrade file.

#include <QString>

// Native path after "[main.cpp] run from path:" in the previous log's first line, or empty.
QString readLastRunPath();
// Puts a copy of the upgrade file in the place of the launcher at lastRunPath (never of the
// upgrade file itself or the main tool): the path holds the old launcher or the new one, whole,
// at every moment. Removes what an ended replacement left first; logs each step.
void autoUpgradeSoftware(const QString &lastRunPath, const QString &upgradeFile);
