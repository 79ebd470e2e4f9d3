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
#include <QVector>
#include <private/qzipreader_p.h>

namespace {

constexpr qint64 kCopyChunkSize = 4 * 1024 * 1024;

enum class WriteResult { Written, OpenFailed, WriteFailed };

// Writes through a temporary file beside the target, so a kill or a full disk leaves either the
// old file or the new one, never a truncated mix.
WriteResult writeWholeFile(const QString &path, const QByteArray &data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return WriteResult::OpenFailed;
    if (file.write(data) != data.size() || !file.commit())
        return WriteResult::WriteFailed;
    return WriteResult::Written;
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
    for (const QZipReader::FileInfo &entry : entries) {
        const QString destPath = QDir::cleanPath(destDir + QDir::separator() + entry.filePath);
        if (!staysInside(cleanRoot, destPath)) {
            TLOG_INFO() << QStringLiteral(
                               "[UpgradeToolThread.cpp] unZipResourceFiles refuse entry %1 outside %2")
                               .arg(entry.filePath, destDir);
            continue;
        }
        if (entry.isDir) {
            if (!QDir(destPath).exists())
                QDir().mkdir(destPath);
        } else if (entry.isFile) {
            const QByteArray data = reader.fileData(entry.filePath);
            // An entry the reader cannot deliver whole must not replace a good file.
            if (data.size() != entry.size) {
                TLOG_INFO() << QStringLiteral(
                                   "[UpgradeToolThread.cpp] unZipResourceFiles read entry %1 failed")
                                   .arg(destPath);
                continue;
            }
            const WriteResult result = writeWholeFile(destPath, data);
            if (result == WriteResult::OpenFailed) {
                TLOG_INFO() << QStringLiteral(
                                   "[UpgradeToolThread.cpp] unZipResourceFiles create dest file %1 failed")
                                   .arg(destPath);
                continue;
            }
            if (result == WriteResult::WriteFailed) {
                TLOG_INFO() << QStringLiteral(
                                   "[UpgradeToolThread.cpp] unZipResourceFiles write dest file %1 failed")
                                   .arg(destPath);
                continue;
            }
        }
        addProgress(400.0 / entryCount);
    }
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
