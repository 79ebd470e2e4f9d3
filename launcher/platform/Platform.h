#pragma once
// The host layer: every operating-system facility the launcher uses, as free functions.
// No other file of the project includes an operating-system header.
// Each section is implemented in its own source file beside this header.

#include <QtGlobal>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

namespace platform {

// ---- Folders (WindowsFolders.cpp) -----------------------------------------------------------
// The Windows directory: $WINDIR when it holds an absolute path, else the user's data folder.
// Never empty.
QString windowsDirectory();
// The desktop folder; false when it cannot be determined or does not exist.
bool desktopFolder(QString *path);
// Joins a folder and a file name; false when the result would not fit 260 characters
// (terminator included), in which case *joined is left empty.
bool pathCombine(const QString &dir, const QString &file, QString *joined);
// The error code of the last failed call on this thread (errno here).
quint32 lastError();
// Gives a written program its run bits (read and execute, as the umask allows).
bool makeExecutable(const QString &path);
// Absolute path of the CertUtil program that sits beside the running executable.
QString certUtilProgram();

// ---- Window system (WindowSystem.cpp) -------------------------------------------------------
// Windows here are drawn by the raster engine only, as on Windows: the toolkit loads no OpenGL
// driver for them. Call right after the application object exists, before any window and before
// the launcher starts a thread. A choice the user made through QT_XCB_GL_INTEGRATION is kept.
void useRasterWindowsOnly();

// ---- Version resources (VersionBlock.cpp) ---------------------------------------------------
// Section owned by the version-resource work: reader of the VS_VERSIONINFO block of a PE file
// (RT_VERSION) or of an ELF file (section .vs_version_info), and VerQueryValue's sub-block paths.
// Only the file's headers and the block are read. Failures set lastError(): 2 no such file,
// 1812 not an image with resources, 1813 no (well-formed) version resource, 122 buffer too small.

// Size in bytes of the file's version block; 0 on failure. *handle (may be null) gets 0.
quint32 fileVersionInfoSize(const QString &path, quint32 *handle = nullptr);
// Copies the version block into data (size bytes); false on failure or when size is too small.
bool fileVersionInfo(const QString &path, quint32 handle, quint32 size, void *data);
// Looks up "\" (VS_FIXEDFILEINFO), "\VarFileInfo\Translation" (language / code page word pairs)
// or "\StringFileInfo\llllcccc\Name" in a block filled by fileVersionInfo(). *value points into
// the block; *length counts bytes, or UTF-16 units with the terminating NUL for texts.
bool verQueryValue(const void *block, const QString &subBlock, const void **value, quint32 *length);
// Sets QCoreApplication::applicationVersion from the running executable's fixed product version
// ("a.b.c.d"); leaves it unset when the executable has no version block. Call once at start-up.
void initApplicationVersion();

// ---- Processes (Processes.cpp) --------------------------------------------------------------
struct ProcessEntry
{
    quint32 processId = 0;
    QString exeFile;   // file name of the executable, no folder
};
// All processes that can be inspected; false when no snapshot could be taken.
bool processSnapshot(QVector<ProcessEntry> *processes);
// Full paths of the process's modules (here: its executable); false when it cannot be inspected.
bool moduleSnapshot(quint32 processId, QStringList *modulePaths);
// When the process started, in clock ticks since boot (later starts give larger values; several
// processes can share one tick); false when it cannot be inspected (for instance it has ended).
bool processStartTime(quint32 processId, quint64 *startTicks);

// ---- Top-level windows (X11Windows.cpp) -----------------------------------------------------
using WindowHandle = void *;   // an X11 window id carried like a window handle; null is none
using EnumWindowsProc = bool (*)(WindowHandle window, quintptr param);  // false stops
// Calls proc for each top-level window, top first. No display: no call, still true.
bool enumWindows(EnumWindowsProc proc, quintptr param);
quint32 windowProcessId(WindowHandle window);     // 0 when unknown
bool isWindowVisible(WindowHandle window);
WindowHandle windowOwner(WindowHandle window);     // null when it has none
bool isWindow(WindowHandle window);
void showWindowRestore(WindowHandle window);       // map it again when minimised or hidden
void setForegroundWindow(WindowHandle window);     // raise and ask the window manager to activate

// ---- Screen (X11Windows.cpp) ----------------------------------------------------------------
struct ScreenMetrics
{
    int pixelWidth = 0;
    int pixelHeight = 0;
    int widthMm = 0;
    int heightMm = 0;
};
// The desktop's size in pixels and millimetres; false and zeros without a display.
bool desktopScreenMetrics(ScreenMetrics *metrics);

// ---- Shell links (ShellLink.cpp) ------------------------------------------------------------
// Fields of a shell link; a null QString leaves that field out of the link.
struct ShellLinkFields
{
    QString targetPath;
    QString arguments;
    QString description;
    QString workingDirectory;
    QString iconLocation;
    int iconIndex = 0;
};
// Writes a .lnk file (Shell Link binary format), replacing an existing one atomically.
bool saveShellLink(const QString &linkPath, const ShellLinkFields &fields);

} // namespace platform
