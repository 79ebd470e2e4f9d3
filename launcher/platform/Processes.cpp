#include "Platform.h"

#include "Descriptor_p.h"

#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace platform {

namespace {

using detail::DirHandle;

// The path a process runs from, as Windows would name its image. The kernel marks an
// executable that was removed or replaced since the start with " (deleted)"; Windows keeps
// the name the process was started from, so the mark goes unless a file of that very name exists.
bool executablePath(quint32 processId, QString *path)
{
    const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
    char buffer[PATH_MAX + 1];
    const ssize_t size = readlink(link.constData(), buffer, sizeof buffer);
    // Kernel threads, zombies and other users' processes have no readable link.
    if (size <= 0 || size >= static_cast<ssize_t>(sizeof buffer))
        return false;
    QString target = QFile::decodeName(QByteArray(buffer, static_cast<int>(size)));
    static const QLatin1String deletedMark(" (deleted)");
    if (target.endsWith(deletedMark) && !QFileInfo::exists(target))
        target.chop(deletedMark.size());
    *path = target;
    return true;
}

// A /proc entry names a process when it is all digits.
bool processIdFromName(const char *name, quint32 *processId)
{
    if (!*name)
        return false;
    quint64 value = 0;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + static_cast<quint64>(*c - '0');
        if (value > 0xffffffffu)
            return false;
    }
    *processId = static_cast<quint32>(value);
    return true;
}

} // namespace

bool processSnapshot(QVector<ProcessEntry> *processes)
{
    processes->clear();
    const DirHandle proc(opendir("/proc"));
    if (!proc)
        return false;
    while (const dirent *entry = readdir(proc.get())) {
        ProcessEntry process;
        QString path;
        if (!processIdFromName(entry->d_name, &process.processId)
            || !executablePath(process.processId, &path))
            continue;
        process.exeFile = QFileInfo(path).fileName();
        processes->append(process);
    }
    // In id order, so that two snapshots list the same processes alike.
    std::sort(processes->begin(), processes->end(),
              [](const ProcessEntry &a, const ProcessEntry &b) { return a.processId < b.processId; });
    return true;
}

bool moduleSnapshot(quint32 processId, QStringList *modulePaths)
{
    modulePaths->clear();
    QString path;
    if (!executablePath(processId, &path))
        return false;
    modulePaths->append(path);
    return true;
}

bool processStartTime(quint32 processId, quint64 *startTicks)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "pid (comm) state ppid ... starttime ...": the command name may hold blanks and
    // parentheses, so the fields are counted from the last ")". starttime is field 22 of the
    // line, the 20th after the name.
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = line.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() < 20)
        return false;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    if (ok)
        *startTicks = ticks;
    return ok;
}

} // namespace platform
