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
#include <QSet>
#include <QVector>
#include <private/qzipreader_p.h>

namespace {

constexpr qint64 kCopyChunkSize = 4 * 1024 * 1024;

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
    void folderCreated(const QString &folder) { m_folders.insert(QFileInfo(folder).path()); }

    // Moves every file into place; returns the targets that kept their old content.
    QStringList commit(const QString &fileSystemPath)
    {
        QStringList failed;
        const bool synced = m_files.isEmpty() || platform::syncFileSystem(fileSystemPath);
        for (const Written &file : qAsConst(m_files)) {
            if (synced && platform::replaceFile(file.temporary, file.target)) {
                m_folders.insert(QFileInfo(file.target).path());
            } else {
                QFile::remove(file.temporary);
                failed << file.target;
            }
        }
        m_files.clear();
        for (const QString &folder : qAsConst(m_folders))
            platform::syncFolder(folder);
        return failed;
    }

private:
    struct Written
    {
        QString temporary;
        QString target;
    };
    QVector<Written> m_files;
    QSet<QString> m_targets;
    QSet<QString> m_folders;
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
    ExtractionBatch batch;

    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &info = entries.at(i);
        const QString name = stored.isEmpty() ? info.filePath : stored.at(i).name;
        const QString destPath = cleanWindowsPath(destDir + QLatin1Char('/') + name);
        if (!landsInside(root, destPath, info.isDir)) {
            TLOG_INFO() << QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2")
                               .arg(name, root);
            continue;
        }
        if (info.isDir) {
            if (!batch.holds(destPath) && !QDir(destPath).exists() && QDir().mkdir(destPath))
                batch.folderCreated(destPath);
        } else if (info.isFile) {
            const QString temporary = platform::createTemporaryBeside(destPath);
            if (temporary.isEmpty()) {
                logEntryFailure(kCreateFailed, destPath);
                continue;
            }
            const QByteArray data =
                reader.fileData(stored.isEmpty() ? info.filePath : stored.at(i).dataKey);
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
    // A file that cannot take its name after the batch was written counts as a failed write.
    const QStringList failed = batch.commit(cleanWindowsPath(destDir));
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
