#pragma once
// File descriptor and folder listing owners for the host layer's sources.

#include <QByteArray>

#include <cerrno>
#include <memory>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace detail {

// Owns one file descriptor; closes it on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    Descriptor &operator=(Descriptor &&other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Gives the descriptor up to a new owner.
    int release() { return std::exchange(m_fd, -1); }
    // Closes now; false when the close reported an error (a write that did not reach the file).
    bool close()
    {
        const int fd = std::exchange(m_fd, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct DirCloser
{
    void operator()(DIR *dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// open(2) or openat(2) relative to folder (AT_FDCWD: the current folder), retried when a signal
// interrupts it; never inherited by a started program.
inline Descriptor openFile(const QByteArray &path, int flags, mode_t mode = 0, int folder = AT_FDCWD)
{
    int fd;
    do {
        fd = ::openat(folder, path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd);
}

} // namespace detail
} // namespace platform
