// Installed files: written unnamed beside their targets, synced, then given the targets' names.
// Every name is made, moved and removed relative to its folder's open descriptor.
#include "Platform.h"

#include "Descriptor_p.h"
#include "MappedFile_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <climits>
#include <list>
#include <map>
#include <utility>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>

namespace platform {

using detail::Descriptor;
using detail::DirHandle;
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
// done. The name may be longer than the target's own, so it is only ever used relative to its
// open folder: its full path could pass the longest path the system takes.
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

bool isPartialName(const QByteArray &name)
{
    if (name.size() != kPartialPrefix.size() + kPartialLetters || !name.startsWith(kPartialPrefix))
        return false;
    for (int i = kPartialPrefix.size(); i < name.size(); ++i) {
        const char c = name.at(i);
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z'))
            return false;
    }
    return true;
}

QString folderOf(const QString &target)
{
    return QFileInfo(target).path();
}

// Removes the files of the partial name in the open folder but the spared ones; returns the
// names removed. The listing opens the folder anew: a held descriptor keeps no read position of
// its own.
QList<QByteArray> removePartials(int folder, const QSet<QByteArray> &spared)
{
    QList<QByteArray> removed;
    Descriptor listed = openFile(".", O_RDONLY | O_DIRECTORY, 0, folder);
    const DirHandle dir(listed.isValid() ? ::fdopendir(listed.get()) : nullptr);
    if (!dir)
        return removed;
    listed.release();
    while (const dirent *entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (isPartialName(name) && !spared.contains(name) && ::unlinkat(folder, entry->d_name, 0) == 0)
            removed << name;
    }
    return removed;
}

using Identity = std::pair<quint64, quint64>;   // device and inode

// What a folder is, whatever name reached it.
Identity identityOf(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

// How many prepared folders one install holds open: a quarter of the process's descriptors, so
// that an archive of many folders never runs it out of them; at least the folder in use.
size_t heldFolderBudget()
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return size_t(qMax<rlim_t>(1, limit.rlim_cur / 4));
}

// The folders one install writes to. Each is prepared before the install creates its first file
// there: what an ended writer left goes, and its file system is watched for the syncs. A
// prepared folder is held open, so that its identity (device and inode) cannot pass to another
// folder while the install lasts: one reached under two names (a link, or two spellings where
// names ignore case) is prepared once, and its second name never removes a file this install
// has written there; one removed and made again is another folder, prepared again.
// Past the budget the folder used longest ago is let go, and prepared again when it is reached
// again; the files this install left waiting there are spared.
class InstallFolders
{
public:
    struct Folder
    {
        Identity identity;
        Descriptor fd;
    };

    // The folder, open and prepared; null when it cannot be opened. Valid until the next call.
    const Folder *prepare(const QString &folder)
    {
        Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
        struct stat info;
        if (!fd.isValid() || ::fstat(fd.get(), &info) != 0)
            return nullptr;
        const Identity identity = identityOf(info);
        const auto found = m_index.find(identity);
        if (found != m_index.end()) {
            m_held.splice(m_held.begin(), m_held, found->second);
            return &m_held.front();
        }
        removePartials(fd.get(), m_spared);
        watch(fd.get(), info);
        m_held.push_front({identity, std::move(fd)});
        m_index[identity] = m_held.begin();
        if (m_held.size() > m_budget) {
            m_index.erase(m_held.back().identity);
            m_held.pop_back();
        }
        return &m_held.front();
    }

    // The held folder of that identity; -1 when it was let go.
    int held(const Identity &identity) const
    {
        const auto found = m_index.find(identity);
        return found == m_index.end() ? -1 : found->second->fd.get();
    }

    // A name this install's file waits under: no later preparation removes it.
    void spare(const QByteArray &partial) { m_spared.insert(partial); }

    // Syncs every file system watched; false when one reported an error.
    bool syncAll() const
    {
        bool synced = true;
        for (const auto &fileSystem : m_fileSystems)
            synced = ::syncfs(fileSystem.second.get()) == 0 && synced;
        return synced;
    }

private:
    // A descriptor samples its file system's write-back errors when it is opened, before the
    // install writes there; syncfs then reports those that came after.
    void watch(int folder, const struct stat &info)
    {
        if (m_fileSystems.count(quint64(info.st_dev)) == 0)
            m_fileSystems.emplace(quint64(info.st_dev), Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0)));
    }

    std::list<Folder> m_held;   // the folder used last first
    std::map<Identity, std::list<Folder>::iterator> m_index;
    const size_t m_budget = heldFolderBudget();
    QSet<QByteArray> m_spared;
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

// A new file in the folder of its target. It has no name while it is written (partial empty)
// where the file system allows that; elsewhere it is created under a partial name at once. A
// partial name goes with the object unless it was taken over (keep); an unnamed file vanishes
// by itself. The folder's descriptor belongs to the install's folders, which outlive the file.
struct NewFile
{
    NewFile() = default;
    NewFile(NewFile &&other) noexcept
        : folder(other.folder), fd(std::move(other.fd)),
          partial(std::exchange(other.partial, QByteArray())), name(std::move(other.name))
    {
    }
    NewFile &operator=(NewFile &&other) noexcept
    {
        drop();
        folder = other.folder;
        fd = std::move(other.fd);
        partial = std::exchange(other.partial, QByteArray());
        name = std::move(other.name);
        return *this;
    }
    ~NewFile() { drop(); }

    // The partial name, now the caller's to move or remove.
    QByteArray keep() { return std::exchange(partial, QByteArray()); }

    int folder = -1;
    Descriptor fd;
    QByteArray partial;   // in folder
    QByteArray name;      // the target's, in folder

private:
    void drop()
    {
        if (!partial.isEmpty())
            ::unlinkat(folder, partial.constData(), 0);
    }
};

// Opens a new file in the prepared folder, for target. Fails where creating or opening target
// for writing would fail: a name or path the file system cannot hold, a missing folder, a
// folder, a read-only file. An unnamed file would only meet the first at its rename, after the
// whole install was written. A replacement takes the old file's mode, and its owner where this
// process may give it; a new file gets 0666 less the umask.
bool openNewBeside(int folder, const QString &target, NewFile *file)
{
    // A target the system cannot name by its path is not made either.
    if (QFile::encodeName(target).size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    file->folder = folder;
    file->name = QFile::encodeName(QFileInfo(target).fileName());
    const char *name = file->name.constData();
    struct stat existing;
    const bool exists = ::fstatat(folder, name, &existing, 0) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && (S_ISDIR(existing.st_mode) || ::faccessat(folder, name, W_OK, 0) != 0))
        return false;
    const mode_t mode = exists ? 0600 : 0666;
    file->fd = openFile(".", O_TMPFILE | O_WRONLY, mode, folder);
    if (!file->fd.isValid() && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        for (int attempt = 0; attempt < 100 && !file->fd.isValid(); ++attempt) {
            file->partial = partialName();
            file->fd = openFile(file->partial, O_WRONLY | O_CREAT | O_EXCL, mode, folder);
            if (!file->fd.isValid() && errno != EEXIST)
                break;
        }
        if (!file->fd.isValid())
            file->partial.clear();
    }
    if (!file->fd.isValid())
        return false;
    if (exists) {
        // The old file's owner stays where this process may give it (root may give any): a
        // program of mode 0700 runs only for its owner. Elsewhere the copy stays this process's.
        [[maybe_unused]] const int owned = ::fchown(file->fd.get(), existing.st_uid, existing.st_gid);
        ::fchmod(file->fd.get(), existing.st_mode & 0777);
    }
    return true;
}

// Gives an unnamed file the name `name` in folder; false when the name is taken or cannot be
// made.
bool linkUnnamed(int fd, int folder, const QByteArray &name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), folder, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    // Without /proc the descriptor itself can be linked, where the process may do so.
    return errno == ENOENT && ::linkat(fd, "", folder, name.constData(), AT_EMPTY_PATH) == 0;
}

// A complete file gets a partial name beside its target, where it waits to take the target's.
bool namePartial(NewFile *file)
{
    if (!file->partial.isEmpty())
        return true;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = partialName();
        if (linkUnnamed(file->fd.get(), file->folder, name)) {
            file->partial = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Moves a waiting file over its target, both named in folder.
bool takeName(int folder, const QByteArray &partial, const QByteArray &name)
{
    return ::renameat(folder, partial.constData(), folder, name.constData()) == 0;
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

QStringList removeLeftPartials(const QString &folder)
{
    QStringList removed;
    const Descriptor fd = openFile(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (!fd.isValid())
        return removed;
    const QDir dir(folder);
    for (const QByteArray &name : removePartials(fd.get(), {}))
        removed << dir.filePath(QFile::decodeName(name));
    return removed;
}

struct FileBatch::Private
{
    struct Pending
    {
        QString target;
        Identity folder;
        QByteArray partial;
        QByteArray name;
    };

    // The folder a waiting file lies in: held, or opened again by its path into *reopened.
    int reach(const Pending &file, Descriptor *reopened) const
    {
        const int held = folders.held(file.folder);
        if (held >= 0)
            return held;
        *reopened = openFile(QFile::encodeName(folderOf(file.target)), O_RDONLY | O_DIRECTORY);
        return reopened->get();
    }

    InstallFolders folders;   // first: the files below use its descriptors
    QVector<Pending> files;
    QSet<QString> targets;
    NewFile current;                      // opened, not written yet
    QString currentTarget;
    Identity currentFolder;
};

FileBatch::FileBatch() : d(new Private) {}

FileBatch::~FileBatch()
{
    for (const Private::Pending &file : qAsConst(d->files)) {
        Descriptor reopened;
        ::unlinkat(d->reach(file, &reopened), file.partial.constData(), 0);
    }
}

bool FileBatch::open(const QString &target)
{
    discard();
    const InstallFolders::Folder *folder = d->folders.prepare(folderOf(target));
    if (!folder || !openNewBeside(folder->fd.get(), target, &d->current))
        return false;
    d->currentTarget = target;
    d->currentFolder = folder->identity;
    return true;
}

bool FileBatch::write(const QByteArray &data)
{
    NewFile &file = d->current;
    bool written = file.fd.isValid() && writeAll(file.fd.get(), data.constData(), data.size());
    if (written) {
        // The disk works on it while later files are prepared; the sync at the end waits less.
        ::sync_file_range(file.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        written = namePartial(&file) && file.fd.close();
    }
    if (!written) {
        discard();
        return false;
    }
    d->folders.spare(file.partial);
    d->files.append({d->currentTarget, d->currentFolder, file.keep(), file.name});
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
        Descriptor reopened;
        const int folder = d->reach(file, &reopened);
        if (!synced || !takeName(folder, file.partial, file.name)) {
            ::unlinkat(folder, file.partial.constData(), 0);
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
    const InstallFolders::Folder *folder = folders.prepare(folderOf(target));
    NewFile file;
    if (!folder || !openNewBeside(folder->fd.get(), target, &file))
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
    const bool linked = file.partial.isEmpty() && linkUnnamed(file.fd.get(), file.folder, file.name);
    if (!linked
        && (!namePartial(&file) || !file.fd.close() || !takeName(file.folder, file.partial, file.name)))
        return FileWriteResult::WriteFailed;
    file.keep();
    // The copy is on disk already; this makes its new name durable too.
    ::fsync(file.folder);
    return FileWriteResult::Written;
}

} // namespace platform
