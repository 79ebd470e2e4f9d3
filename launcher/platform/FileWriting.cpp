// Installed files: temporary files beside their targets, synced before they take the names.
#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

// Owns one file descriptor; closes it on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    Descriptor(Descriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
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
    // Closes now; false when the close reported an error (a write that did not reach the file).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// Removes a temporary file unless it was moved into place.
class TemporaryGuard
{
public:
    explicit TemporaryGuard(const QByteArray &path) : m_path(path) {}
    TemporaryGuard(const TemporaryGuard &) = delete;
    TemporaryGuard &operator=(const TemporaryGuard &) = delete;
    ~TemporaryGuard()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
    }
    void release() { m_path.clear(); }

private:
    QByteArray m_path;
};

Descriptor openFile(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return Descriptor(fd);
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// A new temporary beside target, failing where opening target for writing would fail: a missing
// folder, a folder, a read-only file. *temporary gets its path.
Descriptor openTemporaryBeside(const QString &target, QByteArray *temporary)
{
    const QByteArray name = QFile::encodeName(target);
    struct stat existing;
    const bool exists = ::stat(name.constData(), &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || ::access(name.constData(), W_OK) != 0))
        return Descriptor();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate =
            name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // A new file gets 0666 less the umask; a replacement takes the old file's mode.
        Descriptor fd = openFile(candidate, O_WRONLY | O_CREAT | O_EXCL, exists ? 0600 : 0666);
        if (!fd.isValid()) {
            if (errno == EEXIST)
                continue;
            return fd;
        }
        if (exists)
            ::fchmod(fd.get(), existing.st_mode & 0777);
        *temporary = candidate;
        return fd;
    }
    return Descriptor();
}

// Where a memory range lies in a file: an open descriptor on that file and the range's offset.
struct MappedFile
{
    Descriptor fd;
    qint64 offset = 0;
};

// A mapping's header in smaps: "start-end perms offset major:minor inode   path"; the path may
// hold blanks. Empty for the other lines ("Anonymous:   0 kB").
QList<QByteArray> mappingHeader(const QByteArray &line)
{
    QList<QByteArray> fields;
    int at = 0;
    for (int field = 0; field < 5; ++field) {
        while (at < line.size() && line.at(at) == ' ')
            ++at;
        const int start = at;
        while (at < line.size() && line.at(at) != ' ')
            ++at;
        if (start == at || line.at(at - 1) == ':')
            return {};
        fields << line.mid(start, at - start);
    }
    fields << line.mid(at).trimmed();
    return fields;
}

// The file behind [data, data + size) when the range lies in one read-only mapping of a file
// whose pages this process never changed ("Anonymous: 0 kB"), so that the file holds the very
// bytes the memory shows. The file opened by its path must be the mapped one (device and inode);
// in every other case the range is read from memory.
MappedFile mappedFileOf(const uchar *data, qint64 size)
{
    MappedFile mapped;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!data || size <= 0 || !smaps.open(QIODevice::ReadOnly))
        return mapped;
    const QList<QByteArray> lines = smaps.readAll().split('\n');
    const quintptr begin = quintptr(data);
    const quintptr end = begin + quintptr(size);
    for (int i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> header = mappingHeader(lines.at(i));
        const QList<QByteArray> range = header.value(0).split('-');
        bool ok = range.size() == 2;
        const quintptr start = ok ? range.at(0).toULongLong(&ok, 16) : 0;
        const quintptr stop = ok ? range.at(1).toULongLong(&ok, 16) : 0;
        if (!ok || begin < start || end > stop)
            continue;
        const QByteArray perms = header.at(1);
        const QList<QByteArray> device = header.at(3).split(':');
        const quint64 inode = header.at(4).toULongLong();
        if (!perms.startsWith("r-") || device.size() != 2 || inode == 0)
            return mapped;
        bool unchanged = false;
        for (int j = i + 1; j < lines.size() && mappingHeader(lines.at(j)).isEmpty(); ++j) {
            if (lines.at(j).startsWith("Anonymous:"))
                unchanged = lines.at(j).mid(10).simplified().split(' ').value(0) == "0";
        }
        Descriptor fd = openFile(header.at(5), O_RDONLY);
        struct stat opened;
        if (!unchanged || !fd.isValid() || ::fstat(fd.get(), &opened) != 0
            || quint64(opened.st_ino) != inode
            || major(opened.st_dev) != device.at(0).toUInt(nullptr, 16)
            || minor(opened.st_dev) != device.at(1).toUInt(nullptr, 16))
            return mapped;
        mapped.fd = std::move(fd);
        mapped.offset = qint64(header.at(2).toULongLong(nullptr, 16) + (begin - start));
        return mapped;
    }
    return mapped;
}

enum class CopyMethod { CopyRange, SendFile, Memory };

// Copies count bytes from position `at` of the source to out: inside the kernel while it can
// (copy_file_range, then sendfile), from memory once the kernel refuses.
bool copyRange(int out, const MappedFile &source, CopyMethod *method, const uchar *data,
               qint64 at, qint64 count)
{
    qint64 copied = 0;
    while (copied < count) {
        const size_t wanted = size_t(count - copied);
        ssize_t n;
        if (*method == CopyMethod::CopyRange) {
            loff_t in = source.offset + at + copied;
            n = ::copy_file_range(source.fd.get(), &in, out, nullptr, wanted, 0);
        } else if (*method == CopyMethod::SendFile) {
            off_t in = source.offset + at + copied;
            n = ::sendfile(out, source.fd.get(), &in, wanted);
        } else {
            n = ::write(out, data + at + copied, wanted);
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n > 0) {
            copied += n;
        } else if (*method == CopyMethod::CopyRange) {
            *method = CopyMethod::SendFile;
        } else if (*method == CopyMethod::SendFile) {
            *method = CopyMethod::Memory;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

QString createTemporaryBeside(const QString &target)
{
    QByteArray temporary;
    Descriptor fd = openTemporaryBeside(target, &temporary);
    if (!fd.isValid())
        return QString();
    fd.close();
    return QFile::decodeName(temporary);
}

FileWriteResult writeTemporary(const QString &temporary, const QByteArray &data)
{
    Descriptor fd = openFile(QFile::encodeName(temporary), O_WRONLY);
    if (!fd.isValid() || !writeAll(fd.get(), data.constData(), data.size()) || !fd.close())
        return FileWriteResult::WriteFailed;
    return FileWriteResult::Written;
}

bool syncFileSystem(const QString &path)
{
    const Descriptor fd = openFile(QFile::encodeName(path), O_RDONLY);
    return fd.isValid() && ::syncfs(fd.get()) == 0;
}

bool replaceFile(const QString &temporary, const QString &target)
{
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
           == 0;
}

bool syncFolder(const QString &folder)
{
    const Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    return fd.isValid() && ::fsync(fd.get()) == 0;
}

FileWriteResult copyToFile(const uchar *data, qint64 size, qint64 step, bool runnable,
                           const QString &target, const std::function<void(qint64)> &onStep)
{
    QByteArray temporary;
    Descriptor out = openTemporaryBeside(target, &temporary);
    if (!out.isValid())
        return FileWriteResult::OpenFailed;
    TemporaryGuard guard(temporary);

    const MappedFile source = mappedFileOf(data, size);
    CopyMethod method = source.fd.isValid() ? CopyMethod::CopyRange : CopyMethod::Memory;
    for (qint64 done = 0; done < size;) {
        const qint64 count = qMin(step, size - done);
        if (!copyRange(out.get(), source, &method, data, done, count))
            return FileWriteResult::WriteFailed;
        done += count;
        onStep(count);
    }
    // Run bits first: no moment may leave a complete program under its name that cannot start.
    if (runnable && !makeExecutable(QFile::decodeName(temporary)))
        return FileWriteResult::WriteFailed;
    if (::fsync(out.get()) != 0 || !out.close() || !replaceFile(QFile::decodeName(temporary), target))
        return FileWriteResult::WriteFailed;
    guard.release();
    // The copy is on disk already; this makes its new name durable too.
    syncFolder(QFileInfo(target).path());
    return FileWriteResult::Written;
}

} // namespace platform
