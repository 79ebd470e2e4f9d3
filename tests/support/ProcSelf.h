#pragma once
// Figures the kernel keeps about this process.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The number after "field:" in /proc/self/<file> (for instance "status", "VmHWM" in kB, or
// "io", "rchar"); -1 when it cannot be read.
inline qint64 procSelfNumber(const char *file, const char *field)
{
    QFile figures(QStringLiteral("/proc/self/") + QLatin1String(file));
    if (!figures.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    const QList<QByteArray> lines = figures.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}
