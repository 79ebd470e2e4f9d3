// Puts the payload on disk: the runtime archive entry by entry, then the main tool's executable.
#include "UpgradeToolThread.h"

#include "ConfigPaths.h"
#include "TavexLog.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QVector>
#include <private/qzipreader_p.h>

#include <deque>
#include <future>
#include <memory>

namespace {

constexpr qint64 kCopyChunkSize = 4 * 1024 * 1024;

// Written files are synced to disk before they replace the old ones; a few writers overlap
// those waits. Results are taken back in entry order, so progress and log lines keep that order.
constexpr int kWriterThreads = 4;
constexpr int kMaxEntriesInFlight = 16;
constexpr qint64 kMaxBytesInFlight = 32 * 1024 * 1024;

enum class EntryOutcome { Counted, OpenFailed, WriteFailed, ReadFailed, Refused };

struct PendingEntry
{
    QString destPath;
    QString entryPath;
    qint64 bytes = 0;
    std::future<EntryOutcome> outcome;
};

const char *failureFormat(EntryOutcome outcome)
{
    switch (outcome) {
    case EntryOutcome::OpenFailed:
        return "[UpgradeToolThread.cpp] unZipResourceFiles create dest file %1 failed";
    case EntryOutcome::WriteFailed:
        return "[UpgradeToolThread.cpp] unZipResourceFiles write dest file %1 failed";
    case EntryOutcome::ReadFailed:
        return "[UpgradeToolThread.cpp] unZipResourceFiles read entry %1 failed";
    case EntryOutcome::Refused:
        return "[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2";
    case EntryOutcome::Counted:
        break;
    }
    return "";
}

std::future<EntryOutcome> readyOutcome(EntryOutcome outcome)
{
    std::promise<EntryOutcome> promise;
    promise.set_value(outcome);
    return promise.get_future();
}

// Writes through a temporary file beside the target, so a kill or a full disk leaves either the
// old file or the new one, never a truncated mix.
EntryOutcome writeWholeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return EntryOutcome::OpenFailed;
    if (file.write(data) != data.size() || !file.commit())
        return EntryOutcome::WriteFailed;
    return EntryOutcome::Counted;
}

// A cleaned entry path must stay below the destination: "../" entries would otherwise write
// anywhere the launcher (an administrator) may write.
bool staysInside(const QString &cleanRoot, const QString &cleanPath)
{
    const QString prefix = cleanRoot.endsWith(QLatin1Char('/')) ? cleanRoot
                                                                 : cleanRoot + QLatin1Char('/');
    return cleanPath.startsWith(prefix);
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
    const QString cleanRoot = QDir::cleanPath(destDir);

    QThreadPool writers;
    writers.setMaxThreadCount(kWriterThreads);
    std::deque<PendingEntry> pending;
    qint64 bytesInFlight = 0;
    // Takes back the oldest entry's result: its log line, or its progress step.
    const auto settleOldest = [&] {
        PendingEntry entry = std::move(pending.front());
        pending.pop_front();
        bytesInFlight -= entry.bytes;
        const EntryOutcome outcome = entry.outcome.get();
        if (outcome == EntryOutcome::Counted) {
            addProgress(400.0 / entryCount);
            return;
        }
        TLOG_INFO() << (outcome == EntryOutcome::Refused
                            ? QString::fromLatin1(failureFormat(outcome)).arg(entry.entryPath, destDir)
                            : QString::fromLatin1(failureFormat(outcome)).arg(entry.destPath));
    };
    const auto isPending = [&](const QString &destPath) {
        for (const PendingEntry &entry : pending) {
            if (entry.destPath == destPath)
                return true;
        }
        return false;
    };

    for (const QZipReader::FileInfo &info : entries) {
        PendingEntry entry;
        entry.entryPath = info.filePath;
        entry.destPath = QDir::cleanPath(destDir + QDir::separator() + info.filePath);
        // An archive that names one file twice gets it written in entry order.
        while (isPending(entry.destPath))
            settleOldest();

        if (!staysInside(cleanRoot, entry.destPath)) {
            entry.outcome = readyOutcome(EntryOutcome::Refused);
        } else if (info.isDir) {
            if (!QDir(entry.destPath).exists())
                QDir().mkdir(entry.destPath);
            entry.outcome = readyOutcome(EntryOutcome::Counted);
        } else if (info.isFile) {
            const QByteArray data = reader.fileData(info.filePath);
            // An entry the reader cannot deliver whole must not replace a good file.
            if (data.size() != info.size) {
                entry.outcome = readyOutcome(EntryOutcome::ReadFailed);
            } else {
                auto promise = std::make_shared<std::promise<EntryOutcome>>();
                entry.outcome = promise->get_future();
                entry.bytes = data.size();
                const QString destPath = entry.destPath;
                writers.start([promise, destPath, data] {
                    promise->set_value(writeWholeFile(destPath, data));
                });
            }
        } else {
            entry.outcome = readyOutcome(EntryOutcome::Counted);
        }
        bytesInFlight += entry.bytes;
        pending.push_back(std::move(entry));
        while (!pending.empty()
               && (int(pending.size()) > kMaxEntriesInFlight || bytesInFlight > kMaxBytesInFlight
                   || pending.front().outcome.wait_for(std::chrono::seconds(0))
                          == std::future_status::ready))
            settleOldest();
    }
    while (!pending.empty())
        settleOldest();
    reader.close();

    TLOG_INFO() << QStringLiteral("[UpgradeToolThread.cpp] unZipResourceFiles from %1 to %2 finished")
                       .arg(zipPath, destDir);
}

void UpgradeToolThread::unZipResourceMainTool()
{
    QFile source(QStringLiteral(":/release_patch/Tavex Lumora.exe"));
    const QString destPath = mainToolExePath();
    QSaveFile dest(destPath);
    if (!source.open(QIODevice::ReadOnly)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool open resource failed";
        return;
    }
    if (!dest.open(QIODevice::WriteOnly)) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool open dest file failed";
        return;
    }

    // Streamed through one buffer: the executable is some hundreds of MB.
    const qint64 total = source.size();
    QByteArray buffer(int(kCopyChunkSize), Qt::Uninitialized);
    bool copied = true;
    for (;;) {
        const qint64 bytesRead = source.read(buffer.data(), kCopyChunkSize);
        if (bytesRead == 0)
            break;
        if (bytesRead < 0 || dest.write(buffer.constData(), bytesRead) != bytesRead) {
            copied = false;
            break;
        }
        addProgress(bytesRead * 400.0 / total);
    }
    source.close();

    if (!copied || !dest.commit()) {
        TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool write dest file failed";
        return;
    }
    platform::makeExecutable(destPath);
    TLOG_INFO() << "[UpgradeToolThread.cpp] unZipResourceMainTool finished";
}
