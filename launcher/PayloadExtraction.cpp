// Puts the payload on disk: the runtime archive entry by entry, then the main tool's executable.
#include "UpgradeToolThread.h"

#include "ConfigPaths.h"
#include "TavexLog.h"
#include "ZipStoredNames.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QScopedPointer>
#include <QSet>
#include <QThread>
#include <QVector>
#include <QWaitCondition>
#include <private/qzipreader_p.h>

namespace {

constexpr qint64 kCopyChunkSize = 4 * 1024 * 1024;
constexpr qint64 kReadAheadBytes = 32 * 1024 * 1024;

// Paths as Windows cleans them: a backslash is a separator too.
QString cleanWindowsPath(QString path)
{
    return QDir::cleanPath(path.replace(QLatin1Char('\\'), QLatin1Char('/')));
}

// Entries may land only inside the archive's top folder under the destination; the folder
// entry of that top folder itself creates it.
bool landsInside(const QString &root, const QString &path, bool isDir)
{
    return path.startsWith(root + QLatin1Char('/')) || (isDir && path == root);
}

void logEntryFailure(const char *format, const QString &path)
{
    TLOG_INFO() << QString::fromLatin1(format).arg(path);
}

const char kCreateFailed[] = "[UpgradeToolThread.cpp] unZipResourceFiles create dest file %1 failed";
const char kWriteFailed[] = "[UpgradeToolThread.cpp] unZipResourceFiles write dest file %1 failed";
const char kReadFailed[] = "[UpgradeToolThread.cpp] unZipResourceFiles read entry %1 failed";

// The extracted files of one archive: written to temporaries at their entries' turns, then made
// durable with one sync and moved over their targets in entry order, so every file is either
// the old one or the new one after a kill, and the later of two entries for one file wins.
class ExtractionBatch
{
public:
    // The watch starts before the first file is written: their write-back starts at once.
    explicit ExtractionBatch(const QString &destDir) : m_fileSystem(destDir) {}
    ~ExtractionBatch()
    {
        for (const Written &file : qAsConst(m_files))
            QFile::remove(file.temporary);
    }

    void add(const QString &temporary, const QString &target)
    {
        m_files.append({temporary, target});
        m_targets.insert(target);
    }
    // A file of the batch is not on disk under its name yet, but counts as there.
    bool holds(const QString &target) const { return m_targets.contains(target); }

    // Moves every file into place; returns the targets that kept their old content. The second
    // sync makes the new names and folders durable: one file-system sync costs less than a sync
    // of each folder.
    QStringList commit()
    {
        QStringList failed;
        const bool synced = m_files.isEmpty() || m_fileSystem.sync();
        for (const Written &file : qAsConst(m_files)) {
            if (!synced || !platform::replaceFile(file.temporary, file.target)) {
                QFile::remove(file.temporary);
                failed << file.target;
            }
        }
        m_files.clear();
        m_fileSystem.sync();
        return failed;
    }

private:
    struct Written
    {
        QString temporary;
        QString target;
    };
    platform::FileSystemSync m_fileSystem;
    QVector<Written> m_files;
    QSet<QString> m_targets;
};

// Reads the file entries' data ahead, in entry order, on a second thread while this thread
// creates and writes the files: decompressing is the larger part of the work. Reading changes
// nothing on disk, so what happens to each entry is still decided on this thread at its turn.
// The reader is not touched by anyone else while this object lives.
class EntryReadAhead
{
public:
    EntryReadAhead(QZipReader &reader, const QStringList &dataKeys)
        : m_reader(reader), m_keys(dataKeys), m_data(dataKeys.size()), m_ready(dataKeys.size())
    {
        m_thread.reset(QThread::create([this] { readAll(); }));
        m_thread->start();
    }
    ~EntryReadAhead()
    {
        {
            QMutexLocker lock(&m_mutex);
            m_stop = true;
        }
        m_changed.wakeAll();
        m_thread->wait();
    }
    EntryReadAhead(const EntryReadAhead &) = delete;
    EntryReadAhead &operator=(const EntryReadAhead &) = delete;

    // The data of the next key, as QZipReader::fileData gives it; waits until it is read.
    QByteArray takeNext()
    {
        QMutexLocker lock(&m_mutex);
        while (!m_ready.at(m_taken))
            m_changed.wait(&m_mutex);
        QByteArray data;
        data.swap(m_data[m_taken]);
        m_held -= data.size();
        ++m_taken;
        m_changed.wakeAll();
        return data;
    }

private:
    void readAll()
    {
        for (int i = 0; i < m_keys.size(); ++i) {
            {
                // Some MB ahead at most; the entry to be taken next is always read.
                QMutexLocker lock(&m_mutex);
                while (!m_stop && i > m_taken && m_held > kReadAheadBytes)
                    m_changed.wait(&m_mutex);
                if (m_stop)
                    return;
            }
            QByteArray data = m_reader.fileData(m_keys.at(i));
            QMutexLocker lock(&m_mutex);
            m_held += data.size();
            m_data[i].swap(data);
            m_ready[i] = true;
            m_changed.wakeAll();
        }
    }

    QZipReader &m_reader;
    const QStringList m_keys;
    QMutex m_mutex;
    QWaitCondition m_changed;
    QVector<QByteArray> m_data;
    QVector<bool> m_ready;
    qint64 m_held = 0;
    int m_taken = 0;
    bool m_stop = false;
    QScopedPointer<QThread> m_thread;
};

} // namespace

void UpgradeToolThread::unZipResourceFiles(const QString &zipPath, const QString &destDir)
{
    if (zipPath.isEmpty())
        return;
    TLOG_INFO() << QStringLiteral("[UpgradeToolThread.cpp] start unZipResourceFiles from %1 to %2")
                       .arg(zipPath, destDir);
    if (!QFileInfo::exists(zipPath)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceFiles file not exists:" << zipPath;
        return;
    }

    QZipReader reader(zipPath, QIODevice::ReadOnly);
    const int entryCount = reader.count();
    const QVector<QZipReader::FileInfo> entries = reader.fileInfoList();
    // The stored names, where they can be read in step with the reader's list.
    QVector<StoredZipName> stored = storedZipNames(zipPath);
    if (stored.size() != entries.size())
        stored.clear();
    const QString root = cleanWindowsPath(destDir + QStringLiteral("/TAVEX HALVERN"));

    // Where each entry lands, from its stored name, before anything is read.
    QStringList names;
    QStringList destPaths;
    QStringList dataKeys;   // of the file entries that may be written, in entry order
    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &info = entries.at(i);
        names << (stored.isEmpty() ? info.filePath : stored.at(i).name);
        destPaths << cleanWindowsPath(destDir + QLatin1Char('/') + names.last());
        if (info.isFile && !info.isDir && landsInside(root, destPaths.last(), false))
            dataKeys << (stored.isEmpty() ? info.filePath : stored.at(i).dataKey);
    }

    ExtractionBatch batch(cleanWindowsPath(destDir));
    {
        EntryReadAhead readAhead(reader, dataKeys);
        for (int i = 0; i < entries.size(); ++i) {
            const QZipReader::FileInfo &info = entries.at(i);
            const QString &destPath = destPaths.at(i);
            if (!landsInside(root, destPath, info.isDir)) {
                TLOG_INFO() << QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2")
                                   .arg(names.at(i), root);
                continue;
            }
            if (info.isDir) {
                if (!batch.holds(destPath) && !QDir(destPath).exists())
                    QDir().mkdir(destPath);
            } else if (info.isFile) {
                const QByteArray data = readAhead.takeNext();
                const QString temporary = platform::createTemporaryBeside(destPath);
                if (temporary.isEmpty()) {
                    logEntryFailure(kCreateFailed, destPath);
                    continue;
                }
                // An entry the reader cannot deliver whole must not replace a good file.
                if (data.size() != info.size) {
                    QFile::remove(temporary);
                    logEntryFailure(kReadFailed, destPath);
                } else if (platform::writeTemporary(temporary, data) != platform::FileWriteResult::Written) {
                    QFile::remove(temporary);
                    logEntryFailure(kWriteFailed, destPath);
                } else {
                    batch.add(temporary, destPath);
                }
            }
            addProgress(400.0 / entryCount);
        }
    }
    // A file that cannot take its name after the batch was written counts as a failed write.
    const QStringList failed = batch.commit();
    for (const QString &target : failed)
        logEntryFailure(kWriteFailed, target);
    reader.close();

    TLOG_INFO() << QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles from %1 to %2 finished")
                       .arg(zipPath, destDir);
}

void UpgradeToolThread::unZipResourceMainTool()
{
    QFile source(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
    if (!source.open(QIODevice::ReadOnly)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool open resource failed";
        return;
    }
    // An uncompressed resource maps to its bytes inside this executable, which the host layer
    // can then copy file to file; the executable is some hundreds of MB.
    const qint64 total = source.size();
    const uchar *data = total > 0 ? source.map(0, total) : nullptr;
    if (total > 0 && !data) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool open resource failed";
        return;
    }
    const platform::FileWriteResult result = platform::copyToFile(
        data, total, kCopyChunkSize, true, mainToolExePath(),
        [this, total](qint64 bytes) { addProgress(bytes * 400.0 / total); });
    if (result == platform::FileWriteResult::OpenFailed) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool open dest file failed";
        return;
    }
    if (result == platform::FileWriteResult::WriteFailed) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool write dest file failed";
        return;
    }
    TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool finished";
}
