// Loaded (LD_PRELOAD) into the processes of a scripted run by the run-script test. As the
// launcher among them ends, it ends the process that TAVEX_E2E_END_AT_EXIT names and waits until
// that one has no executable any more: another instance of the launcher then ends just as this
// one leaves, before the script can look at the processes again.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

struct EndAtExit
{
    ~EndAtExit()
    {
        const char *id = std::getenv("TAVEX_E2E_END_AT_EXIT");
        if (!id || std::strcmp(program_invocation_short_name, "TavexLauncher") != 0)
            return;
        const pid_t other = pid_t(std::atoi(id));
        if (other <= 0 || kill(other, SIGKILL) != 0)
            return;
        const std::string exe = "/proc/" + std::to_string(other) + "/exe";
        char target[4096];
        const timespec step{0, 10 * 1000 * 1000};
        // A killed process loses its executable at once; ten seconds is far beyond that.
        for (int i = 0; i < 1000 && readlink(exe.c_str(), target, sizeof target) >= 0; ++i)
            nanosleep(&step, nullptr);
    }
};

EndAtExit endAtExit;

} // namespace
