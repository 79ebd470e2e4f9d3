// Loaded with LD_PRELOAD into a program under test: right after a rename or a link onto the path
// named by TAVEX_TEST_KILL_AFTER_RENAME succeeds (the file takes its name), the process is
// killed, as a power cut or the task manager might end it at that very moment.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

void killIfTarget(int result, const char *newPath)
{
    const char *target = std::getenv("TAVEX_TEST_KILL_AFTER_RENAME");
    if (result == 0 && target && newPath && std::strcmp(target, newPath) == 0)
        std::raise(SIGKILL);
}

template<typename Function>
Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int rename(const char *oldPath, const char *newPath)
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int result = real(oldPath, newPath);
    killIfTarget(result, newPath);
    return result;
}

extern "C" int renameat(int oldDir, const char *oldPath, int newDir, const char *newPath)
{
    static const auto real = next<int (*)(int, const char *, int, const char *)>("renameat");
    const int result = real(oldDir, oldPath, newDir, newPath);
    killIfTarget(result, newPath);
    return result;
}

extern "C" int renameat2(int oldDir, const char *oldPath, int newDir, const char *newPath,
                         unsigned int flags)
{
    static const auto real =
        next<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    killIfTarget(result, newPath);
    return result;
}

extern "C" int linkat(int oldDir, const char *oldPath, int newDir, const char *newPath, int flags)
{
    static const auto real = next<int (*)(int, const char *, int, const char *, int)>("linkat");
    const int result = real(oldDir, oldPath, newDir, newPath, flags);
    killIfTarget(result, newPath);
    return result;
}
