// Puts the payload on disk: the runtime archive entry by entry, then the main tool's executable.
#include "UpgradeToolThread.h"

#include "ConfigPaths.h"
#include "EntryReadAhead.h"
#include "TavexLog.h"
#include "ZipStoredNames.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <limits>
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
const char kNameUnreadable[] =
    "[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 whose stored name cannot be read";

// The toolkit's reader holds an entry's compressed bytes and its content each in one byte array
// and reads the declared sizes as signed 32-bit numbers; a larger entry would end the process.
constexpr quint32 kLargestEntryBytes = quint32(std::numeric_limits<int>::max()) - 25;

// Where an entry lands and whether it may be written, from its stored name and sizes.
struct EntryPlan
{
    QString name;        // as stored, for the log
    QString destPath;
    StoredZipName read;  // for a file entry that may be written: its data key and sizes
    QString refusal;     // the log line when the entry is refused
};

// Decides every entry before anything is read. Names and sizes come from the archive as stored,
// where they can be read in step with the reader's list; otherwise nothing can be judged and
// every entry is refused.
QVector<EntryPlan> planEntries(const QString &zipPath, const QString &destDir,
                               const QVector<QZipReader::FileInfo> &entries)
{
    QVector<StoredZipName> stored = storedZipNames(zipPath);
    bool inStep = stored.size() == entries.size();
    for (int i = 0; inStep && i < entries.size(); ++i)
        inStep = readerListedName(stored.at(i).name) == entries.at(i).filePath;
    const QString root = cleanWindowsPath(destDir + QStringLiteral("/TAVEX HALVERN"));

    QVector<EntryPlan> plans;
    for (int i = 0; i < entries.size(); ++i) {
        const QZipReader::FileInfo &info = entries.at(i);
        EntryPlan plan;
        if (!inStep) {
            plan.name = info.filePath;
            plan.refusal = QString::fromLatin1(kNameUnreadable).arg(plan.name);
            plans << plan;
            continue;
        }
        const StoredZipName &entry = stored.at(i);
        plan.name = entry.name;
        plan.destPath = cleanWindowsPath(destDir + QLatin1Char('/') + entry.name);
        const bool isFile = info.isFile && !info.isDir;
        if (!landsInside(root, plan.destPath, info.isDir)) {
            plan.refusal = QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2")
                               .arg(plan.name, root);
        } else if (isFile && qMax(entry.compressedSize, entry.uncompressedSize) > kLargestEntryBytes) {
            plan.refusal = QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 of %2 bytes, more than the reader takes")
                               .arg(plan.name)
                               .arg(qMax(entry.compressedSize, entry.uncompressedSize));
        } else if (isFile) {
            plan.read = entry;
        }
        plans << plan;
    }
    return plans;
}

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
    // Nothing would be installed; the reader itself tells nobody why.
    const bool opened = reader.status() == QZipReader::NoError;
    if (!opened || entries.isEmpty()) {
        const QString reason = opened ? QStringLiteral("it lists no entry") : QStringLiteral("it cannot be opened");
        TLOG_ERROR() << QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles read archive %1 failed: %2")
                            .arg(zipPath, reason);
    }
    const QVector<EntryPlan> plans = planEntries(zipPath, destDir, entries);
    QVector<StoredZipName> toRead;   // the file entries that may be written, in entry order
    for (const EntryPlan &plan : plans) {
        if (!plan.read.dataKey.isNull())
            toRead << plan.read;
    }

    platform::FileBatch batch;
    {
        EntryReadAhead readAhead(zipPath, toRead);
        for (int i = 0; i < entries.size(); ++i) {
            const QZipReader::FileInfo &info = entries.at(i);
            const EntryPlan &plan = plans.at(i);
            if (!plan.refusal.isEmpty()) {
                TLOG_INFO() << plan.refusal;
                continue;
            }
            if (info.isDir) {
                if (!batch.holds(plan.destPath) && !QDir(plan.destPath).exists())
                    batch.makeFolder(plan.destPath);
            } else if (info.isFile) {
                const QByteArray data = readAhead.takeNext();
                if (!batch.open(plan.destPath)) {
                    logEntryFailure(kCreateFailed, plan.destPath);
                    continue;
                }
                // An entry the reader cannot deliver whole must not replace a good file.
                if (data.size() != info.size) {
                    batch.discard();
                    logEntryFailure(kReadFailed, plan.destPath);
                } else if (!batch.write(data)) {
                    logEntryFailure(kWriteFailed, plan.destPath);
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
        data, total, kCopyChunkSize, platform::CopyMode::Runnable, mainToolExePath(),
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
