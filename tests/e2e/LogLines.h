#pragma once
// Reading a log file back in tests: each line as its level text and message, time stamp left
// out ("INFO  2026-01-02T03:04:05.006 message " -> "INFO  message").

#include "TavexLog.h"

#include <QFile>
#include <QStringList>

inline QStringList logLines(const QString &path)
{
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    const QList<QByteArray> raw = file.readAll().split('\n');
    for (const QByteArray &line : raw) {
        const QString text = QString::fromLocal8Bit(line).trimmed();
        if (!text.isEmpty())
            lines.append(text.left(6) + text.mid(30));
    }
    return lines;
}

// In-process tests: the dispatcher's lines go to a file from now on.
inline void captureLog(const QString &path)
{
    TavexLogging::LogDispatcher::global().attachDestination(
        TavexLogging::createFileDestination(path, TavexLogging::NoRotation, 0, 0));
}

// Shuts the log down, so that every queued line is written, and reads the file back.
inline QStringList drainedLogLines(const QString &path)
{
    TavexLogging::LogDispatcher::destroyGlobal();
    return logLines(path);
}
