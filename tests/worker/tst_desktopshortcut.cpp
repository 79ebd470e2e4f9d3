// Desktop search for the product, the shortcut file read back by lnkinfo, and the launch argument
// text. Fixture executables are stand-in main tools built with chosen product names.

#include "DesktopShortcut.h"
#include "LogCapture.h"
#include "TavexLog.h"
#include "TestWaits.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Converts to the wide form that CreateShortcut and formatLaunchCommandLine take; the result must
// outlive any pointer taken from it.
std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// Passes an optional text as nullptr when it is absent, otherwise as its buffer, which is valid
// only while the pointed-to wstring lives.
const wchar_t *orNull(const std::wstring *text)
{
    return text ? text->c_str() : nullptr;
}

} // namespace

// Each slot with a matching _data slot runs once per row added there, and init and cleanup run
// around every row.
class TestDesktopShortcut : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void desktopSearch_data();
    void desktopSearch();
    void desktopSearchMissingFolder();

    void createShortcut_data();
    void createShortcut();
    void createShortcutReplacesExistingLink();
    void createShortcutRefuses_data();
    void createShortcutRefuses();

    void formatLaunchCommandLine_data();
    void formatLaunchCommandLine();

private:
    QString lnkinfo(const QString &linkPath);

    // A fresh folder for every row; resetting it in cleanup removes the folder with everything a
    // test wrote.
    std::shared_ptr<QTemporaryDir> m_dir;
};

void TestDesktopShortcut::init()
{
    // Desktop folders, links and the refusal checks all work below this path, so rows never see
    // each other's files.
    m_dir = std::make_shared<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The log lines of the code under test are collected from here, so that the tests can compare
    // them exactly.
    LogCapture::start();
}

void TestDesktopShortcut::cleanup()
{
    // Drops any lines a failing test left untaken, so the next row starts from an empty capture.
    LogCapture::take();
    m_dir.reset();
}

// files: "name=kind" with kind standin (ProductName "Tavex Lumora"), capitals ("TAVEX LUMORA"),
// other ("Other Product"), plain (no version resource) or text (any bytes).
// examined: "file=prodName" for each file the search looks at, in order.
void TestDesktopShortcut::desktopSearch_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QStringList>("examined");

    // With an empty name the search examines no file, so neither log lines nor a result message
    // are expected.
    QTest::newRow("empty product name: nothing listed")
        << QStringList{"Tavex Lumora.exe=standin"} << QString() << false << QStringList();
    // Both the upper-case extension and a product name differing only in case must still count as
    // a match.
    QTest::newRow("upper-case file, product in capitals")
        << QStringList{"TAVEX.EXE=capitals"} << "tavex lumora" << true
        << QStringList{"TAVEX.EXE=TAVEX LUMORA"};
    QTest::newRow("copy of a program of the product")
        << QStringList{"Tavex Lumora.exe=standin"} << "Tavex Lumora" << true
        << QStringList{"Tavex Lumora.exe=Tavex Lumora"};
    // Only .exe files are examined; a .lnk, even one named after the product, is not opened.
    QTest::newRow("only a link: never examined")
        << QStringList{"Tavex Lumora.lnk=text"} << "Tavex Lumora" << false << QStringList();
    // Case-sensitive order would put "B.exe" first.
    QTest::newRow("two matches: first in name order ignoring case")
        << QStringList{"B.exe=capitals", "a.exe=standin"} << "Tavex Lumora" << true
        << QStringList{"a.exe=Tavex Lumora"};
    // A file without a version resource reports an empty product name, and the search moves on to
    // the next file.
    QTest::newRow("no version resource: empty name, search goes on")
        << QStringList{"plain.exe=plain", "zz.exe=other"} << "Tavex Lumora" << false
        << QStringList{"plain.exe=", "zz.exe=Other Product"};
    // A hidden file, one in a subfolder, a .com and a .exe.bak are each left unexamined.
    QTest::newRow("hidden files, subfolders and other extensions are passed over")
        << QStringList{".hidden.exe=standin", "sub/x.exe=standin", "tool.com=standin",
                       "tool.exe.bak=standin"}
        << "Tavex Lumora" << false << QStringList();
}

void TestDesktopShortcut::desktopSearch()
{
    QFETCH(QStringList, files);
    QFETCH(QString, productName);
    QFETCH(bool, found);
    QFETCH(QStringList, examined);

    const QString desktop = m_dir->path() + QStringLiteral("/Desktop");
    for (const QString &entry : qAsConst(files)) {
        // The part before the first '=' is the file name, which may hold a subfolder such as
        // "sub/x.exe".
        const QString name = entry.section(QLatin1Char('='), 0, 0);
        const QString kind = entry.section(QLatin1Char('='), 1);
        const QString path = desktop + QLatin1Char('/') + name;
        // Creates the parent folder first, which the "sub/x.exe" row needs.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (kind == QLatin1String("standin"))
            QVERIFY(QFile::copy(QStringLiteral(STANDIN_TOOL), path));
        else if (kind == QLatin1String("capitals"))
            QVERIFY(QFile::copy(QStringLiteral(STANDIN_TOOL_CAPITALS), path));
        else if (kind == QLatin1String("other"))
            QVERIFY(QFile::copy(QStringLiteral(STANDIN_TOOL_OTHER), path));
        else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // "plain" gets 4096 bytes that hold no version resource; any other kind gets a short
            // text.
            file.write(kind == QLatin1String("plain") ? QByteArray(4096, '\x7f')
                                                      : QByteArray("not a program"));
        }
    }

    QStringList expectedLog;
    // Two capture lines are expected per examined file, in the order examined: the full path, then
    // the product name read from it.
    for (const QString &entry : qAsConst(examined)) {
        const QString fullExe = desktop + QLatin1Char('/') + entry.section(QLatin1Char('='), 0, 0);
        const QString prodName = entry.section(QLatin1Char('='), 1);
        expectedLog << QStringLiteral("desktopHasExeWithProductName called, and fullExe: \"%1\" ").arg(fullExe)
                    << QStringLiteral("desktopHasExeWithProductName called, and prodName: \"%1\" ").arg(prodName);
    }
    if (!productName.isEmpty()) {
        if (found) {
            // The match message names the last examined file, because the search stops at its
            // first match.
            const QString last = examined.constLast();
            QTest::ignoreMessage(QtDebugMsg,
                                 qPrintable(QStringLiteral("找到匹配程序： \"%1/%2\" 产品名： \"%3\"")
                                                .arg(desktop, last.section(QLatin1Char('='), 0, 0),
                                                     last.section(QLatin1Char('='), 1))));
        } else {
            // The not-found message carries the product name in lower case, whatever case the row
            // gave.
            QTest::ignoreMessage(QtDebugMsg, "桌面未找到产品名称为 tavex lumora 的 exe");
        }
    }
    // The version reader reports each file without a version resource in its own words.
    for (const QString &entry : qAsConst(examined)) {
        // Lets through one message per file without a version resource: any message not beginning
        // like the search's own match and not-found lines.
        if (entry.endsWith(QLatin1Char('=')))
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^(?!找到|桌面)")));
    }

    QCOMPARE(desktopHasExeWithProductName(desktop, productName), found);

    // Comparing the whole capture checks both which files were examined and their order.
    QCOMPARE(LogCapture::take(), expectedLog);
}

void TestDesktopShortcut::desktopSearchMissingFolder()
{
    QCOMPARE(desktopHasExeWithProductName(QString(), QStringLiteral("Tavex Lumora")), false);
    // The not-found message is awaited only from this second call, for a folder that does not
    // exist.
    QTest::ignoreMessage(QtDebugMsg, "桌面未找到产品名称为 tavex lumora 的 exe");
    QCOMPARE(desktopHasExeWithProductName(m_dir->path() + QStringLiteral("/none"),
                                          QStringLiteral("Tavex Lumora")),
             false);
    // Neither failed search adds anything to the capture.
    QVERIFY(LogCapture::take().isEmpty());
}

QString TestDesktopShortcut::lnkinfo(const QString &linkPath)
{
    QProcess process;
    process.start(QStringLiteral("lnkinfo"), {linkPath});
    // An empty result covers a tool that never started, ran past the wait, or exited non-zero;
    // callers treat it as unreadable.
    if (!process.waitForFinished(kGenerousWaitMs) || process.exitCode() != 0)
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A field's line in lnkinfo's report, e.g. "Description : Tavex Lumora"; empty when absent.
static QString lnkField(const QString &report, const QString &label)
{
    // MultilineOption lets ^ and $ match at each line; a report line "\tDescription\t\t: Tavex
    // Lumora" yields "Tavex Lumora", and only the first matching line counts.
    const QRegularExpression line(QStringLiteral("^\\t%1\\s*: (.*)$").arg(QRegularExpression::escape(label)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(report);
    return match.hasMatch() ? match.captured(1) : QString();
}

void TestDesktopShortcut::createShortcut_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("arguments");     // null: left out
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("workingDir");
    QTest::addColumn<QString>("icon");

    // An install path with a space, as the worker's own link uses, quoted in the arguments.
    const QString install = QStringLiteral("C:/Windows/TAVEX HALVERN");
    QTest::newRow("the worker's link")
        << install + QStringLiteral("/Tavex Lumora.exe")
        << QStringLiteral("\"%1\" launch_tavex_lumora").arg(install) << "Tavex Lumora" << install
        << QString();
    QTest::newRow("all fields, texts beyond ASCII")
        << QStringLiteral("/opt/工具 目录/Tavex Lumora.exe")
        << QStringLiteral("\"/opt/工具 目录\" launch_tavex_lumora") << QStringLiteral("Tavex Lumora 磁盘")
        << QStringLiteral("/opt/工具 目录") << QStringLiteral("/opt/工具 目录/icon.ico");
    // Every optional field is null, so none of the "Contains ..." flags may appear in the report.
    QTest::newRow("target alone") << QStringLiteral("/opt/tool/Tavex Lumora.exe") << QString()
                                  << QString() << QString() << QString();
}

void TestDesktopShortcut::createShortcut()
{
    QFETCH(QString, target);
    QFETCH(QString, arguments);
    QFETCH(QString, description);
    QFETCH(QString, workingDir);
    QFETCH(QString, icon);

    const QString link = m_dir->path() + QStringLiteral("/Tavex Lumora.lnk");
    const std::wstring t = wide(target), l = wide(link), a = wide(arguments),
                       d = wide(description), w = wide(workingDir), i = wide(icon);
    // A null QString becomes nullptr, while an empty but non-null one would pass an empty text;
    // the rows use only null for absent fields.
    QVERIFY(CreateShortcut(t.c_str(), l.c_str(), orNull(arguments.isNull() ? nullptr : &a),
                           orNull(description.isNull() ? nullptr : &d),
                           orNull(workingDir.isNull() ? nullptr : &w),
                           orNull(icon.isNull() ? nullptr : &i)));

    const QString report = lnkinfo(link);
    QVERIFY2(!report.isEmpty(), "lnkinfo could not read the link");
    QCOMPARE(lnkField(report, QStringLiteral("Local path")), target);
    QCOMPARE(lnkField(report, QStringLiteral("Command line arguments")), arguments);
    QCOMPARE(lnkField(report, QStringLiteral("Description")), description);
    QCOMPARE(lnkField(report, QStringLiteral("Working directory")), workingDir);
    QCOMPARE(lnkField(report, QStringLiteral("Icon location")), icon);
    // The report's flag lines must appear exactly for the fields that were passed, not merely be
    // empty when absent.
    QCOMPARE(report.contains(QLatin1String("Contains a command line arguments string")), !arguments.isNull());
    QCOMPARE(report.contains(QLatin1String("Contains a description string")), !description.isNull());
    QCOMPARE(report.contains(QLatin1String("Contains a working directory string")), !workingDir.isNull());
    QCOMPARE(report.contains(QLatin1String("Contains an icon location string")), !icon.isNull());

    // Saved through a temporary file that was moved into place: nothing else is left behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Tavex Lumora.lnk")});
}

void TestDesktopShortcut::createShortcutReplacesExistingLink()
{
    const QString link = m_dir->path() + QStringLiteral("/Tavex Lumora.lnk");
    const std::wstring l = wide(link);
    {
        QFile old(link);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(8192, 'x'));   // longer than the new link: no tail may survive
    }
    // The first call writes over a file of junk, and the second over a real link; the report must
    // show only the second call's fields.
    QVERIFY(CreateShortcut(L"/opt/old/Tavex Lumora.exe", l.c_str(), L"\"/opt/old\" launch_tavex_lumora",
                           L"Tavex Lumora", L"/opt/old", nullptr));
    QVERIFY(CreateShortcut(L"/opt/new/Tavex Lumora.exe", l.c_str(), L"\"/opt/new\" launch_tavex_lumora",
                           L"Tavex Lumora", L"/opt/new", nullptr));
    const QString report = lnkinfo(link);
    QCOMPARE(lnkField(report, QStringLiteral("Local path")), QStringLiteral("/opt/new/Tavex Lumora.exe"));
    QCOMPARE(lnkField(report, QStringLiteral("Command line arguments")),
             QStringLiteral("\"/opt/new\" launch_tavex_lumora"));
    QCOMPARE(lnkField(report, QStringLiteral("Working directory")), QStringLiteral("/opt/new"));
    // The junk was 8192 bytes, so a smaller result shows the old content did not survive past the
    // new link's end.
    QVERIFY(QFileInfo(link).size() < 8192);
}

void TestDesktopShortcut::createShortcutRefuses_data()
{
    QTest::addColumn<QString>("linkName");   // relative to the temporary folder; null: no link path
    QTest::addColumn<QString>("target");     // null: no target
    QTest::addColumn<int>("argumentChars");

    QTest::newRow("no target") << "a.lnk" << QString() << 10;
    QTest::newRow("no link path") << QString() << "/opt/t.exe" << 10;
    QTest::newRow("folder missing") << "missing/a.lnk" << "/opt/t.exe" << 10;
    // 300 characters plus ".lnk" makes a 304-byte name, above the 255-byte name limit of common
    // file systems.
    QTest::newRow("file name too long for the file system")
        << QString(300, QLatin1Char('n')) + QStringLiteral(".lnk") << "/opt/t.exe" << 10;
    // The folder itself is made in createShortcutRefuses for every row.
    QTest::newRow("link path is a folder") << "folder.lnk" << "/opt/t.exe" << 10;
    // Each text of the link is counted in 16 bits.
    QTest::newRow("arguments beyond the format's limit") << "a.lnk" << "/opt/t.exe" << 65536;
}

void TestDesktopShortcut::createShortcutRefuses()
{
    QFETCH(QString, linkName);
    QFETCH(QString, target);
    QFETCH(int, argumentChars);

    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder.lnk")));
    // A snapshot of every entry, hidden ones included, so that a temporary left by a refused call
    // would show up.
    const QString before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden).join('|');

    const std::wstring l = wide(m_dir->path() + QLatin1Char('/') + linkName);
    const std::wstring t = wide(target);
    const std::wstring a(std::size_t(argumentChars), L'a');
    // Null columns become nullptr arguments; every row must make CreateShortcut return false.
    QCOMPARE(CreateShortcut(target.isNull() ? nullptr : t.c_str(),
                            linkName.isNull() ? nullptr : l.c_str(), a.c_str(), L"Tavex Lumora",
                            nullptr, nullptr),
             false);
    // A refusal must leave the folder exactly as it was: no link, no temporary file.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden).join('|'), before);
}

void TestDesktopShortcut::formatLaunchCommandLine_data()
{
    QTest::addColumn<int>("dirChars");
    QTest::addColumn<bool>("nullDir");

    // The complete text is the folder plus 22 characters.
    QTest::newRow("null folder") << 0 << true;
    QTest::newRow("empty folder") << 0 << false;
    QTest::newRow("ordinary folder") << 24 << false;
    // 1001 plus 22 gives 1023 characters, which fit in the 1024-wide buffer together with the
    // terminator.
    QTest::newRow("exactly 1023 characters") << 1001 << false;
    // 1024 characters: only 1023 are stored, yet the returned length is still 1024.
    QTest::newRow("one character too many") << 1002 << false;
    QTest::newRow("far too long") << 5000 << false;
}

void TestDesktopShortcut::formatLaunchCommandLine()
{
    QFETCH(int, dirChars);
    QFETCH(bool, nullDir);

    std::wstring dir;
    // Letters cycle through a to z, so a copy shifted by one place would not compare equal.
    for (int i = 0; i < dirChars; ++i)
        dir.push_back(wchar_t(L'a' + i % 26));
    const std::wstring full = L"\"" + dir + L"\" launch_tavex_lumora";

    // Exactly 1024 characters on the heap, so the sanitizer build catches a write past the end.
    std::vector<wchar_t> buffer(1024, L'#');
    // The leading :: calls the free function rather than this test slot of the same name.
    const int length = ::formatLaunchCommandLine(buffer.data(), nullDir ? nullptr : dir.c_str());

    // The length returned is the whole text's, even when truncated: 5022 for the 5000-character
    // folder.
    QCOMPARE(length, int(full.size()));
    // No more than 1023 characters can be kept, leaving the last slot for the terminator.
    const std::size_t stored = std::min<std::size_t>(full.size(), 1023);
    QVERIFY(std::wstring(buffer.data(), stored) == full.substr(0, stored));
    // The terminator must follow the stored text directly, at index 1023 for every truncated row.
    QCOMPARE(int(buffer[stored]), 0);
}

QTEST_GUILESS_MAIN(TestDesktopShortcut)
#include "tst_desktopshortcut.moc"
