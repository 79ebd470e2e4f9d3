/*
 * Searches a desktop folder for an executable whose product name matches, saves a shell link from
 * wide-character texts, and builds the quoted argument text of the launch shortcut.
 * formatLaunchCommandLine cuts its text to the buffer but reports the full length, so a caller can
 * spot a cut.
 */
#include "DesktopShortcut.h"

#include "TavexLog.h"
#include "VersionInfo.h"
#include "platform/Platform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cwchar>

namespace {

// Matches the declared buffer size; the last slot is kept for the terminator.
constexpr int kArgsBufferChars = 1024;

// A null pointer stays a null QString, so the field is left out of the link.
QString optionalText(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

} // namespace

bool desktopHasExeWithProductName(const QString &dirPath, const QString &productName)
{
    // Empty inputs give false without listing the folder.
    if (dirPath.isEmpty() || productName.isEmpty())
        return false;

    QDir dir(dirPath);
    // Only files ending in .exe directly in the folder are checked; the first whose product name
    // matches, ignoring case, ends the search.
    dir.setNameFilters({QStringLiteral("*.exe")});
    dir.setFilter(QDir::Files | QDir::NoDotAndDotDot);
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo &entry : entries) {
        const QString fullExe = entry.absoluteFilePath();
        TLOG_INFO() << "desktopHasExeWithProductName called, and fullExe:" << fullExe;
        const QString prodName = getExeProductName(fullExe);
        TLOG_INFO() << "desktopHasExeWithProductName called, and prodName:" << prodName;
        if (prodName.compare(productName, Qt::CaseInsensitive) == 0) {
            qDebug() << "找到匹配程序：" << fullExe << "产品名：" << prodName;
            return true;
        }
    }
    qDebug() << "桌面未找到产品名称为 tavex lumora 的 exe";
    return false;
}

bool CreateShortcut(const wchar_t *targetPath, const wchar_t *linkPath, const wchar_t *arguments,
                    const wchar_t *description, const wchar_t *workingDirectory,
                    const wchar_t *iconPath)
{
    // Only these two are required; the other texts may be null and are then left out.
    if (!targetPath || !linkPath)
        return false;
    platform::ShellLinkFields fields;
    fields.targetPath = QString::fromWCharArray(targetPath);
    fields.arguments = optionalText(arguments);
    fields.description = optionalText(description);
    fields.workingDirectory = optionalText(workingDirectory);
    fields.iconLocation = optionalText(iconPath);
    fields.iconIndex = 0;
    return platform::saveShellLink(QString::fromWCharArray(linkPath), fields);
}

int formatLaunchCommandLine(wchar_t argsBuffer[1024], const wchar_t *installDir)
{
    // Built by hand rather than with swprintf, which on this C library reports a cut text as -1
    // instead of its full length.
    static const wchar_t kTail[] = L"\" launch_tavex_lumora";
    const std::size_t dirLength = installDir ? std::wcslen(installDir) : 0;
    const std::size_t tailLength = sizeof kTail / sizeof kTail[0] - 1;
    // One opening quote, the folder, then the 21-character tail: for "C:\X" that is 1 + 4 + 21 =
    // 26.
    const std::size_t fullLength = 1 + dirLength + tailLength;

    std::size_t stored = 0;
    const auto put = [&](const wchar_t *text, std::size_t length) {
        // Each piece gets at most what is left of 1023 characters. A 1100-character folder keeps
        // 1022 characters, the tail is dropped, and 1122 is returned.
        const std::size_t n = std::min(length, std::size_t(kArgsBufferChars - 1) - stored);
        std::wmemcpy(argsBuffer + stored, text, n);
        stored += n;
    };
    put(L"\"", 1);
    put(installDir ? installDir : L"", dirLength);
    put(kTail, tailLength);
    argsBuffer[stored] = L'\0';
    // Clamped so that the count still fits in an int.
    return int(std::min<std::size_t>(fullLength, std::size_t(INT_MAX)));
}
