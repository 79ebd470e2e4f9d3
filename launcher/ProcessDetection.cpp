#include "ProcessDetection.h"

#include "ConfigPaths.h"

#include <TavexLog.h>

#include <QFileInfo>

namespace {

// A Windows path in the form the process list gives: "/" separators, resolved as the kernel
// resolves the program it starts (a folder reached through a link, ".." parts), so that any
// way of naming the same file matches.
QString listedForm(const QString &exePath)
{
    return platform::finalPathName(QString(exePath).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// Looks for the matchesWanted-th process (1: any instance, 2: a second instance) whose
// executable is exePath, counting matches in snapshot order. False when there is none.
bool findInstance(const QString &exePath, int matchesWanted, quint32 *processId)
{
    QVector<platform::ProcessEntry> processes;
    if (!platform::processSnapshot(&processes))
        return false;
    const QString wanted = listedForm(exePath);
    const QString name = QFileInfo(wanted).fileName();
    int matches = 0;
    for (const platform::ProcessEntry &process : qAsConst(processes)) {
        if (QString::compare(name, process.exeFile, Qt::CaseInsensitive) != 0)
            continue;
        QStringList modules;
        if (!platform::moduleSnapshot(process.processId, &modules))
            continue;
        for (const QString &module : qAsConst(modules)) {
            if (isSamePath(wanted, module) && ++matches == matchesWanted) {
                *processId = process.processId;
                return true;
            }
        }
    }
    return false;
}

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
