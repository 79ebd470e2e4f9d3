// Installed files: written unnamed beside their targets, synced, then given the targets' names.
#include "Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <map>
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

// A complete file waiting for its target's name: ".tavex-partial-" and twelve letters or digits.
// The name never depends on the target's, so a target of any length the file system allows can
// be written; an install that finds such a file in a folder it writes to knows it was left by a
// writer that was ended, since one batch moves or removes its own before it is done.
const QByteArray kPartialPrefix = QByteArrayLiteral(".tavex-partial-");
constexpr int kPartialLetters = 12;

QByteArray partialName()
{
    static const char letters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray name = kPartialPrefix;
    for (int i = 0; i < kPartialLetters; ++i)
        name += letters[QRandomGenerator::global()->bounded(36)];
    return name;
}

bool isPartialName(const QString &name)
{
    if (name.size() != kPartialPrefix.size() + kPartialLetters
        || !name.startsWith(QLatin1String(kPartialPrefix)))
        return false;
    for (int i = kPartialPrefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            && !(c >= QLatin1Char('a') && c <= QLatin1Char('z')))
            return false;
    }
    return true;
}

// Removes what an ended writer left in folder: files of the partial name only.
void removeLeftPartials(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({QString::fromLatin1(kPartialPrefix) + QLatin1Char('*')},
                                                     QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (isPartialName(name))
            ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
    }
}

QString folderOf(const QString &target)
{
    return QFileInfo(target).path();
}

mode_t runnableMode(mode_t mode)
{
    mode |= S_IRUSR | S_IXUSR;
    if (mode & S_IRGRP)
        mode |= S_IXGRP;
    if (mode & S_IROTH)
        mode |= S_IXOTH;
    return mode;
}

// A new file for target. It has no name while it is written (namedPath empty) where the file
// system allows that; elsewhere it is created under a partial name at once. A partial name goes
// with the object unless it was taken over (keep); an unnamed file vanishes by itself.
struct NewFile
{
    NewFile() = default;
    NewFile(NewFile &&other) noexcept
        : fd(std::move(other.fd)), namedPath(std::exchange(other.namedPath, QByteArray()))
    {
    }
    NewFile &operator=(NewFile &&other) noexcept
    {
        drop();
        fd = std::move(other.fd);
        namedPath = std::exchange(other.namedPath, QByteArray());
        return *this;
    }
    ~NewFile() { drop(); }

    // The partial name, now the caller's to move or remove.
    QByteArray keep() { return std::exchange(namedPath, QByteArray()); }

    Descriptor fd;
    QByteArray namedPath;

private:
    void drop()
    {
        if (!namedPath.isEmpty())
            ::unlink(namedPath.constData());
    }
};

// Fails where opening target for writing would fail: a missing folder, a folder, a read-only
// file. A replacement takes the old file's mode; a new file gets 0666 less the umask.
bool openNewBeside(const QString &target, NewFile *file)
{
    const QByteArray name = QFile::encodeName(target);
    struct stat existing;
    const bool exists = ::stat(name.constData(), &existing) == 0;
    if (exists && (S_ISDIR(existing.st_mode) || ::access(name.constData(), W_OK) != 0))
        return false;
    const QByteArray folder = QFile::encodeName(folderOf(target));
    const mode_t mode = exists ? 0600 : 0666;
    file->fd = openFile(folder, O_TMPFILE | O_WRONLY, mode);
    if (!file->fd.isValid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100 && !file->fd.isValid(); ++attempt) {
            file->namedPath = folder + '/' + partialName();
            file->fd = openFile(file->namedPath, O_WRONLY | O_CREAT | O_EXCL, mode);
            if (!file->fd.isValid() && errno != EEXIST)
                break;
        }
        if (!file->fd.isValid())
            file->namedPath.clear();
    }
    if (!file->fd.isValid())
        return false;
    if (exists)
        ::fchmod(file->fd.get(), existing.st_mode & 0777);
    return true;
}

// Gives an unnamed file the name path; false when the name is taken or cannot be made.
bool linkUnnamed(int fd, const QByteArray &path)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc the descriptor itself can be linked, where the process may do so.
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.constData(), AT_EMPTY_PATH) == 0;
}

// A complete file gets a partial name beside its target, where it waits to take the target's.
bool namePartial(NewFile *file, const QString &target)
{
    if (!file->namedPath.isEmpty())
        return true;
    const QByteArray folder = QFile::encodeName(folderOf(target));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = folder + '/' + partialName();
        if (linkUnnamed(file->fd.get(), path)) {
            file->namedPath = path;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool renameFile(const QByteArray &from, const QString &to)
{
    return ::rename(from.constData(), QFile::encodeName(to).constData()) == 0;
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

bool makeExecutable(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::stat(name.constData(), &info) != 0)
        return false;
    const mode_t mode = info.st_mode & 07777;
    return runnableMode(mode) == mode || ::chmod(name.constData(), runnableMode(mode)) == 0;
}

struct FileBatch::Private
{
    struct Pending
    {
        QByteArray partial;
        QString target;
    };
    QVector<Pending> files;
    QSet<QString> targets;
    NewFile current;                      // opened, not written yet
    QString currentTarget;
    QSet<QString> folders;                // written to, their leftovers removed
    std::map<quint64, Descriptor> fileSystems;  // one open folder of each file system written to

    // The descriptor samples the file system's write-back errors when it is opened, before
    // the batch writes there; syncfs reports those that came after.
    void watch(Descriptor folder)
    {
        struct stat info;
        if (folder.isValid() && ::fstat(folder.get(), &info) == 0)
            fileSystems.emplace(quint64(info.st_dev), std::move(folder));
    }

    bool syncAll()
    {
        bool synced = true;
        for (const auto &fileSystem : fileSystems)
            synced = ::syncfs(fileSystem.second.get()) == 0 && synced;
        return synced;
    }

    // A folder's first file: what an ended writer left there goes, and its file system is
    // watched from now on. False when the folder cannot be opened.
    bool prepareFolder(const QString &folder)
    {
        if (folders.contains(folder))
            return true;
        Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
        if (!fd.isValid())
            return false;
        removeLeftPartials(folder);
        watch(std::move(fd));
        folders.insert(folder);
        return true;
    }
};

FileBatch::FileBatch() : d(new Private) {}

FileBatch::~FileBatch()
{
    for (const Private::Pending &file : qAsConst(d->files))
        ::unlink(file.partial.constData());
}

bool FileBatch::open(const QString &target)
{
    discard();
    if (!d->prepareFolder(folderOf(target)) || !openNewBeside(target, &d->current))
        return false;
    d->currentTarget = target;
    return true;
}

bool FileBatch::write(const QByteArray &data)
{
    NewFile &file = d->current;
    bool written = file.fd.isValid() && writeAll(file.fd.get(), data.constData(), data.size());
    if (written) {
        // The disk works on it while later files are prepared; the sync at the end waits less.
        ::sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        written = namePartial(&file, d->currentTarget) && file.fd.close();
    }
    if (!written) {
        discard();
        return false;
    }
    d->files.append({file.keep(), d->currentTarget});
    d->targets.insert(d->currentTarget);
    file = NewFile();
    return true;
}

void FileBatch::discard()
{
    d->current = NewFile();
}

bool FileBatch::makeFolder(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0)
        return false;
    d->watch(openFile(QFile::encodeName(folderOf(path)), O_RDONLY | O_DIRECTORY));
    return true;
}

bool FileBatch::holds(const QString &target) const
{
    return d->targets.contains(target);
}

QStringList FileBatch::commit()
{
    // One file-system sync costs less than a sync of each file; the second makes the new names
    // and folders durable.
    QStringList failed;
    const bool synced = d->files.isEmpty() || d->syncAll();
    for (const Private::Pending &file : qAsConst(d->files)) {
        if (!synced || !renameFile(file.partial, file.target)) {
            ::unlink(file.partial.constData());
            failed << file.target;
        }
    }
    d->files.clear();
    d->targets.clear();
    d->syncAll();
    return failed;
}

FileWriteResult copyToFile(const uchar *data, qint64 size, qint64 step, bool runnable,
                           const QString &target, const std::function<void(qint64)> &onStep)
{
    const QString folder = folderOf(target);
    const Descriptor folderFd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    NewFile file;
    if (!folderFd.isValid() || !openNewBeside(target, &file))
        return FileWriteResult::OpenFailed;
    removeLeftPartials(folder);

    const MappedFile source = mappedFileOf(data, size);
    RangeCopier copier(file.fd.get(), source, data);
    for (qint64 done = 0; done < size;) {
        const qint64 count = qMin(step, size - done);
        if (!copier.copy(done, count))
            return FileWriteResult::WriteFailed;
        done += count;
        onStep(count);
    }
    // Run bits first: no moment may leave a complete program under its name that cannot start.
    struct stat info;
    if (runnable
        && (::fstat(file.fd.get(), &info) != 0
            || ::fchmod(file.fd.get(), runnableMode(info.st_mode & 07777)) != 0))
        return FileWriteResult::WriteFailed;
    if (::fsync(file.fd.get()) != 0)
        return FileWriteResult::WriteFailed;
    // A first install links the complete file under its name in one step; a replacement waits
    // under a partial name for the rename over the old file.
    const QByteArray targetName = QFile::encodeName(target);
    const bool linked = file.namedPath.isEmpty() && linkUnnamed(file.fd.get(), targetName);
    if (!linked
        && (!namePartial(&file, target) || !file.fd.close() || !renameFile(file.namedPath, target)))
        return FileWriteResult::WriteFailed;
    file.keep();
    // The copy is on disk already; this makes its new name durable too.
    ::fsync(folderFd.get());
    return FileWriteResult::Written;
}

} // namespace platform
