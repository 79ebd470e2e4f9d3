#include "ProcessDetection.h"

#include "ConfigPaths.h"

#include <TavexLog.h>

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// A Windows path in the form the process list gives: "/" separators, resolved as the kernel
// resolves the program it starts (a folder reached through a link, ".." parts), so that any
// way of naming the same file matches.
QString listedForm(const QString &exePath)
{
    return platform::finalPathName(QString(exePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// The processes whose executable is exePath, one entry per matching module, in snapshot order;
// at most `limit` of them (0: all).
QVector<quint32> findInstances(const QString &exePath, int limit)
{
    QVector<quint32> found;
    QVector<platform::ProcessEntry> processes;
    if (!platform::processSnapshot(&processes))
        return found;
    const QString wanted = listedForm(exePath);
    const QString name = QFileInfo(wanted).fileName();
    for (const platform::ProcessEntry &process : qAsConst(processes)) {
        if (QString::compare(name, process.exeFile, Qt::CaseInsensitive) != 0)
            continue;
        QStringList modules;
        if (!platform::moduleSnapshot(process.processId, &modules))
            continue;
        for (const QString &module : qAsConst(modules)) {
            if (!isSamePath(wanted, module))
                continue;
            found.append(process.processId);
            if (found.size() == limit)
                return found;
        }
    }
    return found;
}

// Looks for the matchesWanted-th process (1: any instance, 2: a second instance) whose
// executable is exePath, counting matches in snapshot order. False when there is none.
bool findInstance(const QString &exePath, int matchesWanted, quint32 *processId)
{
    const QVector<quint32> found = findInstances(exePath, matchesWanted);
    if (found.size() < matchesWanted)
        return false;
    *processId = found.last();
    return true;
}

// A process's place in the order of starts: start time, then process id for equal times.
struct StartOrder
{
    quint64 ticks = 0;
    quint32 processId = 0;
    bool operator<(const StartOrder &other) const
    {
        return ticks != other.ticks ? ticks < other.ticks : processId < other.processId;
    }
};

// The process's first visible, unowned top-level window, top first; null when none qualifies.
platform::WindowHandle processWindow(quint32 processId)
{
    ProcessWindowSearch search;
    search.processId = processId;
    platform::enumWindows(&findProcessWindowProc, reinterpret_cast<quintptr>(&search));
    return search.window;
}

// Finds the instance, hands out its window and writes the two statements of the check.
bool reportInstance(const QString &exePath, int matchesWanted, platform::WindowHandle *window,
                    const char *foundText, const char *finishedText)
{
    quint32 processId = 0;
    const bool found = findInstance(exePath, matchesWanted, &processId);
    if (found) {
        const platform::WindowHandle foundWindow = processWindow(processId);
        if (window)
            *window = foundWindow;
        TLOG_INFO() << foundText << static_cast<const void *>(foundWindow);
    }
    TLOG_INFO() << finishedText << found;
    return found;
}

} // namespace

bool checkTavexHalvernRunning(const QString &exePath, platform::WindowHandle *window)
{
    return reportInstance(exePath, 1, window,
                          "checkTavexHalvernRunning return true, and target hwnd:",
                          "checkTavexHalvernRunning finished, and return:");
}

bool checkTavexHalvernRepeatRunning(const QString &exePath, platform::WindowHandle *window)
{
    return reportInstance(exePath, 2, window,
                          "checkTavexHalvernRepeatRunning return true, and target hwnd:",
                          "checkTavexHalvernRepeatRunning finished, and return:");
}

bool olderInstanceRunning(const QString &exePath, platform::WindowHandle *window)
{
    StartOrder own{~quint64(0), quint32(QCoreApplication::applicationPid())};
    // Without its own start time this process takes itself for the youngest, so any other
    // instance counts as older, as if start times were not compared at all.
    platform::processStartTime(own.processId, &own.ticks);

    bool found = false;
    StartOrder oldest = own;
    for (const quint32 processId : findInstances(exePath, 0)) {
        StartOrder other{0, processId};
        // An instance that cannot be inspected any more has ended.
        if (processId == own.processId || !platform::processStartTime(processId, &other.ticks))
            continue;
        if (other < oldest) {
            oldest = other;
            found = true;
        }
    }
    if (found && window)
        *window = processWindow(oldest.processId);
    return found;
}

bool findProcessWindowProc(platform::WindowHandle window, quintptr param)
{
    auto *search = reinterpret_cast<ProcessWindowSearch *>(param);
    if (platform::windowProcessId(window) != search->processId)
        return true;
    if (!platform::isWindowVisible(window))
        return true;
    if (platform::windowOwner(window))
        return true;
    search->window = window;
    return false;
}
