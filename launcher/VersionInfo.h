#pragma once
// File versions and product names from an executable's version resource, and version order.

#include <QString>
#include <QStringList>

// FileVersion of the first translation pair; false and `version` untouched on any failure.
bool getFileVersion(const QString &filePath, QString &version);
// ProductName of the first translation pair; a null string (and one qDebug line) on failure.
QString getExeProductName(const QString &exePath);
// True when `version` is older than `than`; different part counts are never older.
bool isVersionOlder(const QString &version, const QString &than);
bool isVersionOlder(const QStringList &version, const QStringList &than);
