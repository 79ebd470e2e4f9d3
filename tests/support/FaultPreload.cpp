// Loaded with LD_PRELOAD into a program under test, it brings about what a real machine may do
// to the program's file work and threads. It ends the process with SIGKILL, as a power cut or
// the task manager might, at a chosen moment:
// - TAVEX_TEST_KILL_AFTER_RENAME=path: right after a rename or a link onto that path succeeds
//   (the file takes its name); a path ending in "*" stands for every path that begins so;
// - TAVEX_TEST_KILL_AT_CALL=n with TAVEX_TEST_KILL_WITHIN=folder: right after the n-th call (from
//   1) that writes, links, renames, removes, creates or syncs something below that folder.
// Paths given relative to a folder descriptor count by the folder's path.
// And it plays a file system without unnamed files (vfat, NFS, some overlays):
// - TAVEX_TEST_NO_UNNAMED_FILES=marker: every open with O_TMPFILE fails with EOPNOTSUPP; the
//   first one creates the file marker, so that a test knows the refusal was reached.
// And it plays a process at its thread limit, where making a thread fails with EAGAIN:
// - TAVEX_TEST_REFUSE_THREAD=n: the n-th pthread_create (from 1) fails;
// - TAVEX_TEST_REFUSE_THREADS_FROM=n: the n-th and every later one fail;
// - TAVEX_TEST_REFUSE_THREADS_OF=text: only creations of threads whose description contains
//   the text are counted for the two above, so that a test refuses the thread it means;
// - TAVEX_TEST_REFUSED_THREADS=file: each refused creation appends a line with its description
//   to the file, so that a test sees what it refused.
// A thread's description says what made it: "QThread " and the object's class name for a
// QThread, "std::thread " and the type of what it runs for a std::thread (for instance
// "std::thread std::thread::_State_impl<...TavexLogging::WriterThread...>"), else "thread made
// by " and the caller's symbol.
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <typeinfo>
#include <unistd.h>

namespace {

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The path of what fd has open; empty when unknown.
std::string fdPath(int fd)
{
    static const auto realReadlink = next<ssize_t (*)(const char *, char *, size_t)>("readlink");
    char path[8192];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = realReadlink(link.c_str(), path, sizeof path);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// The full path a call names by a folder descriptor and a name relative to it (which may itself
// pass the longest path the system takes).
std::string pathAt(int folder, const char *path)
{
    if (!path)
        return std::string();
    if (path[0] == '/' || folder == AT_FDCWD)
        return path;
    return fdPath(folder) + '/' + path;
}

void killIfTarget(int result, const std::string &newPath)
{
    const char *target = std::getenv("TAVEX_TEST_KILL_AFTER_RENAME");
    if (result != 0 || !target)
        return;
    const std::string pattern(target);
    const bool matches = !pattern.empty() && pattern.back() == '*'
                             ? newPath.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0
                             : newPath == pattern;
    if (matches)
        std::raise(SIGKILL);
}

bool below(const std::string &path)
{
    static const char *folder = std::getenv("TAVEX_TEST_KILL_WITHIN");
    if (!folder)
        return false;
    const size_t length = std::strlen(folder);
    return path.compare(0, length, folder) == 0 && (path.size() == length || path[length] == '/');
}

bool fdBelow(int fd)
{
    return fd > 2 && std::getenv("TAVEX_TEST_KILL_WITHIN") && below(fdPath(fd));
}

void countCall(bool counts)
{
    static std::atomic<long> calls{0};
    static const char *at = std::getenv("TAVEX_TEST_KILL_AT_CALL");
    if (counts && at && ++calls == std::atol(at))
        std::raise(SIGKILL);
}

// True when this open asks for an unnamed file that the played file system cannot make.
bool refuseUnnamed(int flags)
{
    static const char *marker = std::getenv("TAVEX_TEST_NO_UNNAMED_FILES");
    if (!marker || (flags & O_TMPFILE) != O_TMPFILE)
        return false;
    static std::atomic<bool> marked{false};
    if (!marked.exchange(true)) {
        const int fd = ::creat(marker, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    errno = EOPNOTSUPP;
    return true;
}

// The callers that make threads of a known kind, by their symbols.
const char *const kQThreadStart = "_ZN7QThread5startENS_8PriorityE";
const char *const kStdThreadStart = "_ZNSt6thread15_M_start_threadESt10unique_ptrINS_6_StateE";

// What the thread that `caller` is making runs; `argument` is what it is handed. Only the two
// known callers hand over an object whose type can be read: the QThread being started, or the
// std::thread's state, which holds what the thread runs.
std::string threadDescription(const void *caller, void *argument)
{
    Dl_info info{};
    const char *symbol = dladdr(caller, &info) && info.dli_sname ? info.dli_sname : "";
    if (std::strcmp(symbol, kQThreadStart) == 0)
        return std::string("QThread ") + static_cast<QThread *>(argument)->metaObject()->className();
    if (std::strncmp(symbol, kStdThreadStart, std::strlen(kStdThreadStart)) == 0) {
        const char *type = typeid(*static_cast<std::thread::_State *>(argument)).name();
        int status = -1;
        char *readable = abi::__cxa_demangle(type, nullptr, nullptr, &status);
        const std::string description = std::string("std::thread ") + (status == 0 ? readable : type);
        std::free(readable);
        return description;
    }
    return std::string("thread made by ") + (*symbol ? symbol : "?");
}

void recordRefusal(const std::string &description)
{
    static const char *file = std::getenv("TAVEX_TEST_REFUSED_THREADS");
    if (!file)
        return;
    static const auto realOpen = next<int (*)(int, const char *, int, ...)>("openat");
    static const auto realWrite = next<ssize_t (*)(int, const void *, size_t)>("write");
    const int fd = realOpen(AT_FDCWD, file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string line = description + '\n';
    // One write: lines of threads made at once stay whole.
    realWrite(fd, line.data(), line.size());
    ::close(fd);
}

// True when the process, at its thread limit, can make no further thread of this kind.
bool refuseThread(const void *caller, void *argument)
{
    static std::atomic<long> calls{0};
    static const char *one = std::getenv("TAVEX_TEST_REFUSE_THREAD");
    static const char *from = std::getenv("TAVEX_TEST_REFUSE_THREADS_FROM");
    static const char *of = std::getenv("TAVEX_TEST_REFUSE_THREADS_OF");
    if (!one && !from)
        return false;
    const std::string description = threadDescription(caller, argument);
    if (of && description.find(of) == std::string::npos)
        return false;
    const long call = ++calls;
    const bool refused = (one && call == std::atol(one)) || (from && call >= std::atol(from));
    if (refused)
        recordRefusal(description);
    return refused;
}

// Every variant of open: this library's files are 64-bit already, so each is openat.
int openOrRefuse(int folder, const char *path, int flags, va_list arguments)
{
    // The mode argument is there only when the flags create something.
    const mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(arguments, int)) : 0;
    if (refuseUnnamed(flags))
        return -1;
    static const auto real = next<int (*)(int, const char *, int, ...)>("openat");
    return real(folder, path, flags, mode);
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openOrRefuse(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return fd;
}

// The same call under its large-file name.
int open64(const char *path, int flags, ...) __attribute__((alias("open")));

int openat(int folder, const char *path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int fd = openOrRefuse(folder, path, flags, arguments);
    va_end(arguments);
    return fd;
}

// The same call under its large-file name.
int openat64(int folder, const char *path, int flags, ...) __attribute__((alias("openat")));

int rename(const char *oldPath, const char *newPath)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(oldPath, newPath);
    const std::string target = pathAt(AT_FDCWD, newPath);
    killIfTarget(result, target);
    countCall(below(target));
    return result;
}

int renameat(int oldDir, const char *oldPath, int newDir, const char *newPath)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const int result = real(oldDir, oldPath, newDir, newPath);
    const std::string target = pathAt(newDir, newPath);
    killIfTarget(result, target);
    countCall(below(target));
    return result;
}

int renameat2(int oldDir, const char *oldPath, int newDir, const char *newPath, unsigned int flags)
{
    static const auto real =
        next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    const std::string target = pathAt(newDir, newPath);
    killIfTarget(result, target);
    countCall(below(target));
    return result;
}

int linkat(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    const std::string target = pathAt(newDir, newPath);
    killIfTarget(result, target);
    countCall(below(target));
    return result;
}

int unlink(const char *path)
{
    static const auto real = next<int (*)(const char *)>("unlink");
    const bool counts = below(pathAt(AT_FDCWD, path));
    const int result = real(path);
    countCall(counts);
    return result;
}

int unlinkat(int folder, const char *path, int flags)
{
    static const auto real = next<int (*)(int, const char *, int)>("unlinkat");
    const bool counts = below(pathAt(folder, path));
    const int result = real(folder, path, flags);
    countCall(counts);
    return result;
}

int mkdir(const char *path, mode_t mode)
{
    static const auto real = next<int (*)(const char *, mode_t)>("mkdir");
    const int result = real(path, mode);
    countCall(below(pathAt(AT_FDCWD, path)));
    return result;
}

ssize_t write(int fd, const void *data, size_t size)
{
    static const auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    const ssize_t result = real(fd, data, size);
    countCall(fdBelow(fd));
    return result;
}

ssize_t copy_file_range(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t size,
                        unsigned int flags)
{
    static const auto real =
        next<ssize_t (*)(int, loff_t *, int, loff_t *, size_t, unsigned int)>("copy_file_range");
    const ssize_t result = real(in, inOffset, out, outOffset, size, flags);
    countCall(fdBelow(out));
    return result;
}

ssize_t sendfile(int out, int in, off_t *offset, size_t size)
{
    static const auto real = next<ssize_t (*)(int, int, off_t *, size_t)>("sendfile");
    const ssize_t result = real(out, in, offset, size);
    countCall(fdBelow(out));
    return result;
}

ssize_t sendfile64(int out, int in, off64_t *offset, size_t size)
{
    static const auto real = next<ssize_t (*)(int, int, off64_t *, size_t)>("sendfile64");
    const ssize_t result = real(out, in, offset, size);
    countCall(fdBelow(out));
    return result;
}

int fchmod(int fd, mode_t mode)
{
    static const auto real = next<int (*)(int, mode_t)>("fchmod");
    const int result = real(fd, mode);
    countCall(fdBelow(fd));
    return result;
}

int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    const int result = real(fd);
    countCall(fdBelow(fd));
    return result;
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument) noexcept
{
    static const auto real =
        next<int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *)>("pthread_create");
    if (refuseThread(__builtin_return_address(0), argument))
        return EAGAIN;
    return real(thread, attributes, start, argument);
}

int syncfs(int fd)
{
    static const auto real = next<int (*)(int)>("syncfs");
    const int result = real(fd);
    countCall(fdBelow(fd));
    return result;
}

} // extern "C"
