#pragma once
// Detection of running executables and of their main window.

#include "platform/Platform.h"
#include <QString>

struct ProcessWindowSearch
{
    quint32 processId = 0;
    platform::WindowHandle window = nullptr;
};

// True when a process of that executable runs; *window (when given) receives its first visible,
// unowned top-level window or null. On false *window is untouched.
bool checkTavexHalvernRunning(const QString &exePath, platform::WindowHandle *window);
// True when a second process of that executable runs; *window receives the second one's window.
bool checkTavexHalvernRepeatRunning(const QString &exePath, platform::WindowHandle *window);
// True when another process of that executable started before this one (by start time; equal
// times by the lower process id); *window (when given) receives the oldest such process's
// window, or null. On false *window is untouched. Logs nothing.
bool olderInstanceRunning(const QString &exePath, platform::WindowHandle *window);
// Window enumeration callback: false (stop) once the record's window is found.
bool findProcessWindowProc(platform::WindowHandle window, quintptr param);
