#pragma once
// The host layer: every operating-system facility the launcher uses, as free functions.
// No other file of the project includes an operating-system header.
// Each section is implemented in its own source file beside this header.

#include <QtGlobal>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

namespace platform {

// ---- Folders (WindowsFolders.cpp) -----------------------------------------------------------
// The Windows directory: $WINDIR when it holds an absolute path, else the user's data folder,
// in the form Windows gives it: absolute, clean, "/" separators, no trailing separator. Never
// empty.
QString windowsDirectory();
// The desktop folder; false when it cannot be determined or does not exist.
bool desktopFolder(QString *path);
// Joins a folder and a file name; false when the result would not fit 260 characters
// (terminator included), in which case *joined is left empty.
bool pathCombine(const QString &dir, const QString &file, QString *joined);
// The error code of the last failed call on this thread (errno here).
quint32 lastError();
// Absolute path of the CertUtil program: one fixed place set at build time, the stand-in for the
// Windows system folder. It never depends on the running executable's folder, PATH or the
// current folder.
QString certUtilProgram();

// ---- Final path names (FinalPath.cpp) ------------------------------------------------------
// The path by which the process list names the file at `path` (GetFinalPathNameByHandle):
// symbolic links, "." and ".." resolved as the kernel resolves them; parts that do not exist are
// kept, cleaned. A relative path comes back unchanged.
QString finalPathName(const QString &path);

// ---- Installed files (FileWriting.cpp) ------------------------------------------------------
// A file is written beside its target and takes the target's name only when it is complete and
// on disk, so a kill or a full disk leaves the old file or the new one. While it is written it
// has no name at all (where the file system has no unnamed files, a temporary one from the
// start); a complete file waiting for its target's name has a temporary one, used only relative
// to the open folder, so any target the file system takes is written. Before an install creates
// its first file in a folder, it removes the temporary names an ended writer left there; the
// folder stays open while the install lasts, within a share of the process's descriptors.
enum class FileWriteResult { Written, OpenFailed, WriteFailed };
// Whether a copy is a program: a program gets its run bits (see makeExecutable) before it takes
// its name.
enum class CopyMode { Plain, Runnable };

// Removes the temporary names an ended writer left in the folder, as an install does before it
// writes there; returns the paths removed.
QStringList removeLeftPartials(const QString &folder);

// Makes a program runnable: its owner may read and run it, others may run it where they may
// read it (as the umask and the file's old mode chose). Changes nothing when that holds already.
bool makeExecutable(const QString &path);

// The files of one install step: each written at its turn, then all made durable with one sync
// of each file system that received one, and moved over their targets in the order written.
// Not thread-safe; one batch per thread.
class FileBatch
{
public:
    FileBatch();
    ~FileBatch();   // removes what was written and never moved into place
    FileBatch(const FileBatch &) = delete;
    FileBatch &operator=(const FileBatch &) = delete;

    // Opens the batch's next file, for target, at this call: false where creating or opening
    // target for writing would fail (a name the file system cannot hold, a missing folder, a
    // folder, a read-only file). The file gets the permissions (and, where this process may
    // give it, the owner) of the one it replaces, or a new file's.
    bool open(const QString &target);
    // Writes data into the opened file, starts writing it to disk and adds it to the batch;
    // false leaves nothing of it behind.
    bool write(const QByteArray &data);
    // Drops the opened file without a trace.
    void discard();
    // Creates one folder level; false when it could not. Its creation is synced with the batch.
    bool makeFolder(const QString &path);
    // A file of the batch is not under its name yet, but counts as there.
    bool holds(const QString &target) const;
    // Syncs, moves every file into place, syncs again; returns the targets that kept their old
    // content (nothing of theirs is left).
    QStringList commit();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Copies size bytes at data to target in steps of `step` bytes, calling onStep(bytes) after
// each, then syncs the copy and moves it over target. A replaced target's mode stays (a program
// gets its run bits too), and its owner where this process may give it. When data lies in an
// unmodified read-only mapping of a file (an uncompressed resource of this executable, a mapped
// file), the kernel copies the bytes from that file. OpenFailed leaves target untouched and
// calls onStep never; WriteFailed leaves target as it was. Either way nothing of the copy is left
// behind.
FileWriteResult copyToFile(const uchar *data, qint64 size, qint64 step, CopyMode mode,
                           const QString &target, const std::function<void(qint64)> &onStep);

// ---- Window system (WindowSystem.cpp) -------------------------------------------------------
// Windows here are drawn by the raster engine only, as on Windows: the toolkit loads no OpenGL
// driver for them. Call right after the application object exists, before any window and before
// the launcher starts a thread. A choice the user made through QT_XCB_GL_INTEGRATION is kept.
void useRasterWindowsOnly();

// ---- Version resources (VersionBlock.cpp) ---------------------------------------------------
// The reader of the VS_VERSIONINFO block of a PE file (RT_VERSION) or of an ELF file (section
// .vs_version_info), and VerQueryValue's sub-block paths.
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
