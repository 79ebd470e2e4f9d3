// Installed files: written unnamed beside their targets, synced, then given the targets' names.
#include "Platform.h"

#include "Descriptor_p.h"
#include "MappedFile_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <map>
#include <set>
#include <utility>
#include <sys/sendfile.h>
#include <sys/stat.h>

namespace platform {

using detail::Descriptor;
using detail::MappedFile;
using detail::openFile;

namespace {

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
// be written; an install that finds such a file in a folder it is about to write to knows it
// was left by a writer that was ended, since an install moves or removes its own before it is
// done.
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

QString folderOf(const QString &target)
{
    return QFileInfo(target).path();
}

// The folders one install writes to. Each is prepared once, before the install creates its
// first file there: what an ended writer left goes, and its file system is watched for the
// syncs. A folder is known by what it is (device and inode), so one reached under two names (a
// link, or two spellings where names ignore case) is prepared once, and its second name never
// removes a file this install has written there.
class InstallFolders
{
public:
    // The folder, open and prepared; an invalid descriptor when it cannot be opened.
    Descriptor prepare(const QString &folder)
    {
        Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
        struct stat info;
        if (!fd.isValid() || ::fstat(fd.get(), &info) != 0)
            return Descriptor();
        if (m_prepared.insert(identity(info)).second) {
            removeLeftPartials(folder);
            watch(fd.get(), info);
        }
        return fd;
    }

    // Syncs every file system watched; false when one reported an error.
    bool syncAll() const
    {
        bool synced = true;
        for (const auto &fileSystem : m_fileSystems)
            synced = ::syncfs(fileSystem.second.get()) == 0 && synced;
        return synced;
    }

private:
    static std::pair<quint64, quint64> identity(const struct stat &info)
    {
        return {quint64(info.st_dev), quint64(info.st_ino)};
    }

    // A descriptor samples its file system's write-back errors when it is opened, before the
    // install writes there; syncfs then reports those that came after.
    void watch(int folder, const struct stat &info)
    {
        if (m_fileSystems.count(quint64(info.st_dev)) == 0)
            m_fileSystems.emplace(quint64(info.st_dev), Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0)));
    }

    // Files of the partial name only.
    static void removeLeftPartials(const QString &folder)
    {
        const QStringList names = QDir(folder).entryList({QString::fromLatin1(kPartialPrefix) + QLatin1Char('*')},
                                                         QDir::Files | QDir::Hidden | QDir::System);
        for (const QString &name : names) {
            if (isPartialName(name))
                ::unlink(QFile::encodeName(folder + QLatin1Char('/') + name).constData());
        }
    }

    std::set<std::pair<quint64, quint64>> m_prepared;
    std::map<quint64, Descriptor> m_fileSystems;   // one open folder of each
};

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

// Opens a new file in the prepared folder, for target. Fails where creating or opening target
// for writing would fail: a name the file system cannot hold, a missing folder, a folder, a
// read-only file. An unnamed file would only meet the first at its rename, after the whole
// install was written. A replacement takes the old file's mode; a new file gets 0666 less the
// umask.
bool openNewBeside(int folder, const QString &target, NewFile *file)
{
    const QByteArray name = QFile::encodeName(target);
    struct stat existing;
    const bool exists = ::stat(name.constData(), &existing) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (S_ISDIR(existing.st_mode) || ::access(name.constData(), W_OK) != 0))
        return false;
    const mode_t mode = exists ? 0600 : 0666;
    file->fd = openFile(".", O_TMPFILE | O_WRONLY, mode, folder);
    if (!file->fd.isValid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const QByteArray folderName = QFile::encodeName(folderOf(target));
        for (int attempt = 0; attempt < 100 && !file->fd.isValid(); ++attempt) {
            file->namedPath = folderName + '/' + partialName();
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
    InstallFolders folders;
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
    const Descriptor folder = d->folders.prepare(folderOf(target));
    if (!folder.isValid() || !openNewBeside(folder.get(), target, &d->current))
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
    // Watched from now on: the file system that holds the new name is synced with the batch.
    d->folders.prepare(path);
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
    const bool synced = d->files.isEmpty() || d->folders.syncAll();
    for (const Private::Pending &file : qAsConst(d->files)) {
        if (!synced || !renameFile(file.partial, file.target)) {
            ::unlink(file.partial.constData());
            failed << file.target;
        }
    }
    d->files.clear();
    d->targets.clear();
    d->folders.syncAll();
    return failed;
}

FileWriteResult copyToFile(const uchar *data, qint64 size, qint64 step, CopyMode mode,
                           const QString &target, const std::function<void(qint64)> &onStep)
{
    InstallFolders folders;
    const Descriptor folder = folders.prepare(folderOf(target));
    NewFile file;
    if (!folder.isValid() || !openNewBeside(folder.get(), target, &file))
        return FileWriteResult::OpenFailed;

    const MappedFile source = detail::mappedFileOf(data, size);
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
    if (mode == CopyMode::Runnable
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
    ::fsync(folder.get());
    return FileWriteResult::Written;
}

} // namespace platform
