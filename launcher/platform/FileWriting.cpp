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
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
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

// Lines of a /proc file, read a block at a time: the kernel computes each mapping's figures of
// smaps only as they are read, so a reader that stops early pays for the mappings it saw.
class ProcLines
{
public:
    explicit ProcLines(const QByteArray &path) : m_fd(openFile(path, O_RDONLY)) {}

    bool next(QByteArray *line)
    {
        for (;;) {
            const int end = m_pending.indexOf('\n');
            if (end >= 0) {
                *line = m_pending.left(end);
                m_pending.remove(0, end + 1);
                return true;
            }
            char block[16384];
            const ssize_t n = m_fd.isValid() ? ::read(m_fd.get(), block, sizeof block) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            m_pending.append(block, int(n));
        }
    }

private:
    Descriptor m_fd;
    QByteArray m_pending;
};

// The file behind [data, data + size) when the range lies in one read-only mapping of a file
// whose pages this process never changed ("Anonymous: 0 kB"), so that the file holds the very
// bytes the memory shows. The file opened by its path must be the mapped one (device and inode);
// in every other case the range is read from memory.
MappedFile mappedFileOf(const uchar *data, qint64 size)
{
    MappedFile mapped;
    if (!data || size <= 0)
        return mapped;
    const quintptr begin = quintptr(data);
    const quintptr end = begin + quintptr(size);
    ProcLines smaps("/proc/self/smaps");
    QByteArray line;
    QList<QByteArray> header;
    quintptr start = 0;
    while (header.isEmpty() && smaps.next(&line)) {
        const QList<QByteArray> fields = mappingHeader(line);
        const QList<QByteArray> range = fields.value(0).split('-');
        bool ok = range.size() == 2;
        start = ok ? range.at(0).toULongLong(&ok, 16) : 0;
        const quintptr stop = ok ? range.at(1).toULongLong(&ok, 16) : 0;
        if (ok && begin >= start && end <= stop)
            header = fields;
    }
    bool unchanged = false;
    while (smaps.next(&line) && mappingHeader(line).isEmpty()) {
        if (line.startsWith("Anonymous:")) {
            unchanged = line.mid(10).simplified().split(' ').value(0) == "0";
            break;
        }
    }
    const QList<QByteArray> device = header.value(3).split(':');
    const quint64 inode = header.value(4).toULongLong();
    if (!unchanged || !header.at(1).startsWith("r-") || device.size() != 2 || inode == 0)
        return mapped;
    Descriptor fd = openFile(header.at(5), O_RDONLY);
    struct stat opened;
    if (!fd.isValid() || ::fstat(fd.get(), &opened) != 0 || quint64(opened.st_ino) != inode
        || major(opened.st_dev) != device.at(0).toUInt(nullptr, 16)
        || minor(opened.st_dev) != device.at(1).toUInt(nullptr, 16))
        return mapped;
    mapped.fd = std::move(fd);
    mapped.offset = qint64(header.at(2).toULongLong(nullptr, 16) + (begin - start));
    return mapped;
}

bool syncFolder(const QString &folder)
{
    const Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    return fd.isValid() && ::fsync(fd.get()) == 0;
}

// Copies the source's bytes to out: file to file inside the kernel while it can (copy_file_range,
// then sendfile), from memory when there is no file or once the kernel refuses.
class RangeCopier
{
public:
    RangeCopier(int out, const MappedFile &source, const uchar *data)
        : m_out(out), m_source(source), m_data(data),
          m_method(source.fd.isValid() ? Method::CopyRange : Method::Memory)
    {
    }

    // Copies count bytes from position at of the source.
    bool copy(qint64 at, qint64 count)
    {
        for (qint64 copied = 0; copied < count;) {
            const qint64 n = copyOnce(at + copied, count - copied);
            if (n < 0)
                return false;
            copied += n;
        }
        return true;
    }

private:
    enum class Method { CopyRange, SendFile, Memory };

    // Bytes copied; 0 to try again (after an interruption, or in the next way); -1 when the
    // bytes could not be written.
    qint64 copyOnce(qint64 at, qint64 count)
    {
        const size_t wanted = size_t(count);
        ssize_t n;
        if (m_method == Method::Memory) {
            n = ::write(m_out, m_data + at, wanted);
            return n > 0 ? n : (n < 0 && errno == EINTR ? 0 : -1);
        }
        if (m_method == Method::CopyRange) {
            loff_t in = m_source.offset + at;
            n = ::copy_file_range(m_source.fd.get(), &in, m_out, nullptr, wanted, 0);
        } else {
            off_t in = m_source.offset + at;
            n = ::sendfile(m_out, m_source.fd.get(), &in, wanted);
        }
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            return 0;
        m_method = m_method == Method::CopyRange ? Method::SendFile : Method::Memory;
        return 0;
    }

    const int m_out;
    const MappedFile &m_source;
    const uchar *const m_data;
    Method m_method;
};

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
    if (!fd.isValid() || !writeAll(fd.get(), data.constData(), data.size()))
        return FileWriteResult::WriteFailed;
    // The disk works on it while later files are prepared; the sync at the end waits less.
    ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!fd.close())
        return FileWriteResult::WriteFailed;
    return FileWriteResult::Written;
}

// The descriptor samples the file system's write-back errors when it is opened; syncfs reports
// those that came after.
FileSystemSync::FileSystemSync(const QString &folder)
    : m_fd(openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY).release())
{
}

FileSystemSync::~FileSystemSync()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool FileSystemSync::sync()
{
    return m_fd >= 0 && ::syncfs(m_fd) == 0;
}

bool replaceFile(const QString &temporary, const QString &target)
{
    return ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData())
           == 0;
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
    RangeCopier copier(out.get(), source, data);
    for (qint64 done = 0; done < size;) {
        const qint64 count = qMin(step, size - done);
        if (!copier.copy(done, count))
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
