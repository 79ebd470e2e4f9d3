/*
 * Qt Test suite for the host layer's configuration helpers. It covers install paths built from the
 * Windows directory (taken from WINDIR, with a fallback to the XDG data folder when WINDIR is
 * unusable), textual path comparison, the INI read, write and group-clear helpers, and the checker
 * that decides whether a settings file's binary values may be decoded. initTestCase points HOME
 * and the XDG folders into one temporary home for the whole run. init gives each test function a
 * fresh temporary folder and resets gConfig. Several tests build raw INI bytes with the helpers in
 * the anonymous namespace and hold the helpers' results against what QSettings itself reads or
 * writes.
 */
#include "ConfigPaths.h"
#include "ConfigPaths_p.h"
#include "IniFileCheck.h"
#include "IniFileCheck_p.h"
#include "TestFiles.h"

#include <QBitArray>
#include <QColor>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace {

// A value's binary form as the toolkit's INI writer makes it, before escaping.
QByteArray streamed(const QVariant &value, int version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The version picks the stream layout: binaryValueKinds passes Qt_4_0 for "@Variant(" texts
    // and Qt_5_6 for "@DateTime(" texts.
    stream.setVersion(version);
    stream << value;
    return bytes;
}

// An INI value text for binary bytes: "\xhh" for every byte, which the reader takes back.
QByteArray escapedBinary(const char *prefix, const QByteArray &bytes)
{
    // The prefix is copied as given, so callers pass the opening part such as "@Variant(" and the
    // closing parenthesis is added at the end.
    QByteArray text(prefix);
    for (const char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    return text + ')';
}

// Four bytes, most significant first, as the data stream writes counts and lengths.
QByteArray be32(quint32 v)
{
    // Each shift keeps the next eight bits through the char conversion: be32(0x10000000) gives the
    // bytes 0x10, 0x00, 0x00, 0x00.
    return QByteArray(1, char(v >> 24)) + char(v >> 16) + char(v >> 8) + char(v);
}

} // namespace

class TestConfigPaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void installPaths_data();
    void installPaths();
    void windowsDirectoryForm_data();
    void windowsDirectoryForm();
    void windirNotAbsoluteFallsBack_data();
    void windirNotAbsoluteFallsBack();
    void samePath_data();
    void samePath();

    void readMissingFileCreatesNothing();
    void readExistingFileWithoutKey();
    void writeCreatesAndKeepsKeys();
    void removeGroupKeysKeepsSubGroupsAndOtherGroups();
    void removeMissingGroupChangesNothing();

    void valueTextsAsTheToolkitReadsThem();
    void binaryValueKinds_data();
    void binaryValueKinds();
    void filesWrittenByTheToolkitStayUsable();
    void hostileSettingsFile_data();
    void hostileSettingsFile();

    void loadToolSettings_data();
    void loadToolSettings();
    void loadToolSettingsWithoutFile();

private:
    // Temporary home shared by all test functions; it lives for the whole run so the HOME and XDG
    // variables set in initTestCase stay valid.
    QTemporaryDir m_home;
    // Replaced in init, so the previous test function's folder is deleted when the pointer takes
    // the new one.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The XDG_DATA_HOME value set in initTestCase; windirNotAbsoluteFallsBack restores it after
    // rows that change the variable.
    QString m_dataHome;
};

void TestConfigPaths::initTestCase()
{
    // Without a valid temporary home the run stops here, before any environment variable is
    // changed.
    QVERIFY(m_home.isValid());
    // Keep every folder lookup away from the real home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // The data folder is the base that windowsDirPath falls back to when WINDIR is unusable, as
    // windirNotAbsoluteFallsBack expects.
    m_dataHome = m_home.path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
}

void TestConfigPaths::init()
{
    // A fresh folder before each test function keeps files written by one test from being read by
    // the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Resetting to a value-initialised GlobalConfig keeps values set by one loadToolSettings test
    // from leaking into another.
    gConfig = GlobalConfig();
}

void TestConfigPaths::installPaths_data()
{
    QTest::addColumn<QString>("windowsDirectory");
    QTest::addColumn<QString>("base");

    QTest::newRow("C:\\Windows") << QStringLiteral("C:\\Windows") << QStringLiteral("C:/Windows");
    // Backslashes anywhere in the input are expected to turn into forward slashes, not just the
    // first one.
    QTest::newRow("mixed separators")
        << QStringLiteral("C:\\Program Files/Win\\x") << QStringLiteral("C:/Program Files/Win/x");
    QTest::newRow("host folder") << QStringLiteral("/srv/win") << QStringLiteral("/srv/win");
}

void TestConfigPaths::installPaths()
{
    QFETCH(QString, windowsDirectory);
    QFETCH(QString, base);

    // installPathsFor takes the directory as an argument instead of reading WINDIR, so these rows
    // need no environment set.
    const detail::InstallPaths paths = detail::installPathsFor(windowsDirectory);
    QCOMPARE(paths.windowsDir, base);
    QCOMPARE(paths.installDir, base + QStringLiteral("/TAVEX HALVERN"));
    QCOMPARE(paths.mainToolExe, base + QStringLiteral("/TAVEX HALVERN/Tavex Lumora.exe"));
    QCOMPARE(paths.upgradeFile, base + QStringLiteral("/TAVEX HALVERN/Upgrade/Tavex Lumora.exe"));
    QCOMPARE(paths.releaseVersionIni, base + QStringLiteral("/TAVEX HALVERN/release_version.ini"));
    // For the plain row the full expected path is also spelled out, so the check does not rest
    // only on concatenating base.
    if (windowsDirectory == QLatin1String("C:\\Windows"))
        QCOMPARE(paths.mainToolExe, QStringLiteral("C:/Windows/TAVEX HALVERN/Tavex Lumora.exe"));
}

// The host's Windows directory comes in the form Windows gives: absolute, clean, no trailing
// separator, whatever form WINDIR holds; the path operations build on that form.
void TestConfigPaths::windowsDirectoryForm_data()
{
    QTest::addColumn<QString>("windir");
    QTest::addColumn<QString>("expected");

    QTest::newRow("clean") << "<tmp>/Win" << "<tmp>/Win";
    QTest::newRow("trailing separator") << "<tmp>/Win/" << "<tmp>/Win";
    QTest::newRow("trailing backslash") << "<tmp>/Win\\" << "<tmp>/Win";
    QTest::newRow("doubled separator") << "<tmp>//Win" << "<tmp>/Win";
    QTest::newRow("dot part") << "<tmp>/./Win" << "<tmp>/Win";
    QTest::newRow("dot-dot part") << "<tmp>/x/../Win" << "<tmp>/Win";
}

void TestConfigPaths::windowsDirectoryForm()
{
    QFETCH(QString, windir);
    QFETCH(QString, expected);
    // The placeholder becomes the per-test folder, so WINDIR is an absolute path that exists on
    // the host.
    windir.replace(QStringLiteral("<tmp>"), m_dir->path());
    expected.replace(QStringLiteral("<tmp>"), m_dir->path());
    qputenv("WINDIR", QFile::encodeName(windir));

    // The expected values come from the clean form; every WINDIR-driven getter must clean WINDIR
    // the same way, e.g. "<tmp>/x/../Win" must give "<tmp>/Win" in all five.
    const detail::InstallPaths paths = detail::installPathsFor(expected);
    QCOMPARE(windowsDirPath(), paths.windowsDir);
    QCOMPARE(installDirPath(), paths.installDir);
    QCOMPARE(mainToolExePath(), paths.mainToolExe);
    QCOMPARE(upgradeFilePath(), paths.upgradeFile);
    QCOMPARE(releaseVersionIniPath(), paths.releaseVersionIni);
    // Unset so later tests see the fallback instead of this row's folder.
    qunsetenv("WINDIR");
}

void TestConfigPaths::windirNotAbsoluteFallsBack_data()
{
    QTest::addColumn<QString>("windir");
    QTest::addColumn<QString>("dataHome");   // XDG_DATA_HOME; null: the test's own
    QTest::addColumn<QString>("expected");   // "<data>": the test's data folder

    // A null windir means WINDIR is unset; the "empty" row instead sets it to an empty value.
    QTest::newRow("unset") << QString() << QString() << "<data>";
    QTest::newRow("empty") << QStringLiteral("") << QString() << "<data>";
    QTest::newRow("relative") << QStringLiteral("Windows") << QString() << "<data>";
    QTest::newRow("drive-relative") << QStringLiteral("C:Windows") << QString() << "<data>";
    QTest::newRow("drive only") << QStringLiteral("C:") << QString() << "<data>";
    // Drive-letter paths are absolute on Windows only; here they would land in the current folder.
    QTest::newRow("drive letter") << QStringLiteral("C:\\Windows") << QString() << "<data>";
    QTest::newRow("drive letter, forward") << QStringLiteral("D:/Win/") << QString() << "<data>";
    // The root cannot be written without a trailing separator.
    QTest::newRow("root") << QStringLiteral("/") << QString() << "<data>";
    // A trailing separator in XDG_DATA_HOME is expected to be dropped, giving the same folder as
    // the test's own.
    QTest::newRow("data folder unclean") << QString() << "<home>/data/" << "<data>";
    // A relative XDG_DATA_HOME is expected to be ignored, leaving HOME's ".local/share" as the
    // base.
    QTest::newRow("data folder relative") << QString() << "data" << "<home>/.local/share";
}

void TestConfigPaths::windirNotAbsoluteFallsBack()
{
    QFETCH(QString, windir);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);
    if (windir.isNull())
        qunsetenv("WINDIR");
    else
        qputenv("WINDIR", windir.toUtf8());
    if (!dataHome.isNull())
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.replace(QStringLiteral("<home>"), m_home.path())));
    expected.replace(QStringLiteral("<data>"), m_dataHome).replace(QStringLiteral("<home>"), m_home.path());

    // Both paths are read before the environment is restored, so a failing QCOMPARE, which returns
    // at once, cannot leave WINDIR or XDG_DATA_HOME changed for later rows.
    const QString windowsDir = windowsDirPath();
    const QString installDir = installDirPath();
    qunsetenv("WINDIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    QCOMPARE(windowsDir, expected);
    // The install folder follows the fallback base as well, not only the Windows folder.
    QCOMPARE(installDir, expected + QStringLiteral("/TAVEX HALVERN"));
}

void TestConfigPaths::samePath_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    // Letter case and the kind of separator are ignored.
    QTest::newRow("case and separators")
        << QStringLiteral("C:/Windows/TAVEX HALVERN/Tavex Lumora.exe")
        << QStringLiteral("C:\\WINDOWS\\tavex halvern\\TAVEX LUMORA.EXE") << true;
    QTest::newRow("identical") << QStringLiteral("/a/b") << QStringLiteral("/a/b") << true;
    // Beyond case and separators the comparison is textual: a trailing separator, an unresolved
    // "..", or a relative against an absolute path all count as different.
    QTest::newRow("trailing separator")
        << QStringLiteral("C:/Windows/TAVEX HALVERN") << QStringLiteral("C:/Windows/TAVEX HALVERN/")
        << false;
    QTest::newRow("dot-dot not resolved")
        << QStringLiteral("C:/Windows/x/../TAVEX HALVERN") << QStringLiteral("C:/Windows/TAVEX HALVERN")
        << false;
    QTest::newRow("relative not made absolute")
        << QStringLiteral("TAVEX HALVERN") << QDir::currentPath() + QStringLiteral("/TAVEX HALVERN")
        << false;
    QTest::newRow("different file") << QStringLiteral("/a/b.exe") << QStringLiteral("/a/c.exe") << false;
}

void TestConfigPaths::samePath()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, same);
    // Both orders are checked, so the comparison must be symmetric for every row.
    QCOMPARE(isSamePath(a, b), same);
    QCOMPARE(isSamePath(b, a), same);
}

void TestConfigPaths::readMissingFileCreatesNothing()
{
    // The parent folder does not exist either; reading must give the default and create neither
    // the file nor the folder.
    const QString ini = m_dir->filePath(QStringLiteral("missing/smart.ini"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("7")),
             QStringLiteral("7"));
    QVERIFY(!QFileInfo::exists(ini));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));

    // The same for a missing file in a folder that does exist.
    const QString flat = m_dir->filePath(QStringLiteral("smart.ini"));
    QCOMPARE(readIniValue(flat, QStringLiteral("Tool/Authorize"), QStringLiteral("0")),
             QStringLiteral("0"));
    QVERIFY(!QFileInfo::exists(flat));
}

void TestConfigPaths::readExistingFileWithoutKey()
{
    const QString ini = m_dir->filePath(QStringLiteral("smart.ini"));
    QFile file(ini);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Written with CRLF line ends, which the reader must accept.
    file.write("[Tool]\r\nThemeType=1\r\n");
    file.close();

    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("0")),
             QStringLiteral("1"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/Authorize"), QStringLiteral("0")),
             QStringLiteral("0"));
    // A key of the right name in an unknown group still gives the default.
    QCOMPARE(readIniValue(ini, QStringLiteral("Other/ThemeType"), QStringLiteral("x")),
             QStringLiteral("x"));
}

void TestConfigPaths::writeCreatesAndKeepsKeys()
{
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    // Backslashes, a space and double quotes in the value exercise the INI writer's escaping.
    const QString path = QStringLiteral("C:\\Windows\\TAVEX HALVERN\\launcher \"x\".exe");
    writeIniValue(ini, QStringLiteral("run1/to_upgrade_file"), path);
    QVERIFY(QFileInfo::exists(ini));
    // The second write must keep the first key in the same group.
    writeIniValue(ini, QStringLiteral("run1/other"), QStringLiteral("2"));

    QSettings check(ini, QSettings::IniFormat);
    // The file must hold exactly one group, so neither write added another.
    QCOMPARE(check.childGroups(), QStringList{QStringLiteral("run1")});
    QCOMPARE(check.value(QStringLiteral("run1/to_upgrade_file")).toString(), path);
    QCOMPARE(check.value(QStringLiteral("run1/other")).toString(), QStringLiteral("2"));
    // What was written reads back unchanged through the reader, escaping and all.
    QCOMPARE(readIniValue(ini, QStringLiteral("run1/to_upgrade_file"), QString()), path);
}

void TestConfigPaths::removeGroupKeysKeepsSubGroupsAndOtherGroups()
{
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    writeIniValue(ini, QStringLiteral("earlier/to_upgrade_file"), QStringLiteral("/old"));
    writeIniValue(ini, QStringLiteral("run/to_upgrade_file"), QStringLiteral("/now"));
    writeIniValue(ini, QStringLiteral("run/extra"), QStringLiteral("1"));
    // This key sits in the sub-group "run/sub"; clearing "run" is expected to remove only the
    // group's direct keys.
    writeIniValue(ini, QStringLiteral("run/sub/kept"), QStringLiteral("yes"));

    removeIniGroupKeys(ini, QStringLiteral("run"));

    QSettings check(ini, QSettings::IniFormat);
    check.beginGroup(QStringLiteral("run"));
    // No direct keys are left in "run", while the sub-group key and the other group survive.
    QVERIFY(check.childKeys().isEmpty());
    QCOMPARE(check.value(QStringLiteral("sub/kept")).toString(), QStringLiteral("yes"));
    check.endGroup();
    QCOMPARE(check.value(QStringLiteral("earlier/to_upgrade_file")).toString(), QStringLiteral("/old"));
}

void TestConfigPaths::removeMissingGroupChangesNothing()
{
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    writeIniValue(ini, QStringLiteral("a/to_upgrade_file"), QStringLiteral("/x"));
    // With no such group the existing key must stay readable with its value.
    removeIniGroupKeys(ini, QStringLiteral("nothere"));
    QCOMPARE(readIniValue(ini, QStringLiteral("a/to_upgrade_file"), QString()), QStringLiteral("/x"));
}

// The checker must see every value text exactly as the toolkit's reader unescapes it, or a
// binary value could slip past it. Random files over the reader's special characters: every
// text the toolkit reads is one the checker reads too.
void TestConfigPaths::valueTextsAsTheToolkitReadsThem()
{
    // Tokens cover quoting, backslash escapes, commas that split lists, semicolons, line ends, hex
    // and octal digits, group brackets and raw non-ASCII bytes.
    static const char *const tokens[] = {
        "k", "=", "\"", "\\", ",", ";", " ", "\t", "\n", "\r", "\r\n", "x", "4", "0", "7", "9",
        "a", "F", "g", "[", "]", "\xc3\xa9", "\xe9", "\\x", "\\0", "\\n", "\\\n", "\"\"", "%", "#"};
    // A fixed seed makes the same 3000 files each run, so a failure can be reproduced.
    QRandomGenerator random(20240611);
    int texts = 0;
    for (int round = 0; round < 3000; ++round) {
        // One round in eight begins the file with a three-byte prefix.
        QByteArray data = random.bounded(8) == 0 ? QByteArray("\xef\xbb\xbf") : QByteArray();
        // Each file has one to four lines; a line may get a group header before its key "k<l>",
        // and its value is 0 to 11 random tokens.
        const int lines = 1 + random.bounded(4);
        for (int l = 0; l < lines; ++l) {
            if (random.bounded(5) == 0)
                data += "[g" + QByteArray::number(l) + "]\n";
            data += "k" + QByteArray::number(l) + "=";
            for (int t = random.bounded(12); t > 0; --t)
                data += tokens[random.bounded(int(sizeof tokens / sizeof *tokens))];
            data += "\n";
        }
        const QString path = m_dir->filePath(QStringLiteral("random-%1.ini").arg(round));
        QVERIFY(writeBytes(path, data));

        // Texts that start with "@" are turned into other values; both sides leave them out.
        QStringList ours = detail::iniValueTexts(data).filter(QRegularExpression(QStringLiteral("^(?!@)")));
        QSettings settings(path, QSettings::IniFormat);
        const QStringList keys = settings.allKeys();
        for (const QString &key : keys) {
            const QVariant value = settings.value(key);
            QStringList theirs;
            // Only strings and string lists carry value texts; values of any other type are
            // skipped.
            if (value.userType() == QMetaType::QString)
                theirs << value.toString();
            else if (value.userType() == QMetaType::QStringList)
                theirs = value.toStringList();
            for (const QString &text : qAsConst(theirs)) {
                if (text.startsWith(QLatin1Char('@')))
                    continue;
                ++texts;
                // removeOne makes each text the toolkit reads use up one distinct checker text, so
                // a text read twice must appear twice; extra checker texts are allowed.
                QVERIFY2(ours.removeOne(text),
                         qPrintable(QStringLiteral("file %1: the toolkit reads \"%2\", the checker %3")
                                        .arg(QString::fromLatin1(data.toPercentEncoding()), text,
                                             detail::iniValueTexts(data).join(QStringLiteral(" | ")))));
            }
        }
    }
    // Ensures the random files produced enough comparable texts for the test to mean anything.
    QVERIFY(texts > 3000);
}

// Every kind the checker knows, as the toolkit's writer streams it: whole it passes, one byte
// short it fails, so the checker's idea of each layout is the toolkit's.
void TestConfigPaths::binaryValueKinds_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("dateTimeForm");   // "@DateTime(" (Qt 5.6 stream) instead of "@Variant("

    // One date and time shared by the "@Variant(" row and the time-spec rows below.
    const QDateTime when(QDate(2024, 1, 2), QTime(1, 2, 3));
    QTest::newRow("bool") << QVariant(true) << false;
    QTest::newRow("int") << QVariant(-5) << false;
    QTest::newRow("uint") << QVariant(5u) << false;
    QTest::newRow("long long") << QVariant(qint64(-5)) << false;
    QTest::newRow("unsigned long long") << QVariant(quint64(5)) << false;
    QTest::newRow("double") << QVariant(1.5) << false;
    QTest::newRow("float") << QVariant::fromValue(1.5f) << false;
    QTest::newRow("long") << QVariant::fromValue(long(5)) << false;
    QTest::newRow("unsigned long") << QVariant::fromValue(ulong(5)) << false;
    QTest::newRow("short") << QVariant::fromValue(short(5)) << false;
    QTest::newRow("unsigned short") << QVariant::fromValue(ushort(5)) << false;
    QTest::newRow("char") << QVariant::fromValue(char(5)) << false;
    QTest::newRow("signed char") << QVariant::fromValue((signed char)5) << false;
    QTest::newRow("unsigned char") << QVariant::fromValue(uchar(5)) << false;
    QTest::newRow("QChar") << QVariant(QChar(0x4e2d)) << false;
    QTest::newRow("string") << QVariant(QStringLiteral("中文 text")) << false;
    QTest::newRow("byte array") << QVariant(QByteArray("\0\1\2", 3)) << false;
    QTest::newRow("bit array") << QVariant(QBitArray(11, true)) << false;
    QTest::newRow("string list") << QVariant(QStringList{"a", "", "b,c"}) << false;
    QTest::newRow("byte array list") << QVariant::fromValue(QByteArrayList{"a", "bc"}) << false;
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("x"), QVariant(), QVariantList{2.5}}) << false;
    QTest::newRow("map") << QVariant(QVariantMap{{"k", QStringList{"a"}}, {"n", QVariantMap{{"m", 1}}}}) << false;
    QTest::newRow("hash") << QVariant(QVariantHash{{"k", 1}}) << false;
    QTest::newRow("date") << QVariant(QDate(2024, 1, 2)) << false;
    QTest::newRow("time") << QVariant(QTime(1, 2, 3)) << false;
    QTest::newRow("date and time") << QVariant(when) << false;
    QTest::newRow("url") << QVariant(QUrl(QStringLiteral("https://example.invalid/a?b"))) << false;
    QTest::newRow("locale") << QVariant(QLocale(QLocale::German)) << false;
    QTest::newRow("rect") << QVariant(QRect(1, 2, 3, 4)) << false;
    QTest::newRow("rectf") << QVariant(QRectF(1, 2, 3, 4)) << false;
    QTest::newRow("size") << QVariant(QSize(1, 2)) << false;
    QTest::newRow("sizef") << QVariant(QSizeF(1, 2)) << false;
    QTest::newRow("line") << QVariant(QLine(1, 2, 3, 4)) << false;
    QTest::newRow("linef") << QVariant(QLineF(1, 2, 3, 4)) << false;
    QTest::newRow("point") << QVariant(QPoint(1, 2)) << false;
    QTest::newRow("pointf") << QVariant(QPointF(1, 2)) << false;
    QTest::newRow("regexp") << QVariant(QRegExp(QStringLiteral("a+"))) << false;
    QTest::newRow("regular expression") << QVariant(QRegularExpression(QStringLiteral("a+"))) << false;
    QTest::newRow("uuid, by type name") << QVariant(QUuid::createUuid()) << false;
    QTest::newRow("null pointer") << QVariant::fromValue(nullptr) << false;
    QTest::newRow("color") << QVariant(QColor(1, 2, 3)) << false;
    QTest::newRow("font") << QVariant(QFont(QStringLiteral("Sans"), 10)) << false;
    // These rows stream with Qt_5_6 under "@DateTime(", one row for each time spec a QDateTime can
    // hold.
    QTest::newRow("local time") << QVariant(when) << true;
    QTest::newRow("UTC") << QVariant(QDateTime(when.date(), when.time(), Qt::UTC)) << true;
    QTest::newRow("offset") << QVariant(QDateTime(when.date(), when.time(), Qt::OffsetFromUTC, 3600)) << true;
    QTest::newRow("zone by name") << QVariant(QDateTime(when.date(), when.time(), QTimeZone("Europe/Berlin"))) << true;
    QTest::newRow("zone by offset") << QVariant(QDateTime(when.date(), when.time(), QTimeZone(3600))) << true;
}

void TestConfigPaths::binaryValueKinds()
{
    QFETCH(QVariant, value);
    QFETCH(bool, dateTimeForm);
    const QByteArray bytes = streamed(value, dateTimeForm ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
    const QString prefix = dateTimeForm ? QStringLiteral("@DateTime(") : QStringLiteral("@Variant(");
    // fromLatin1 maps each byte to the character of the same value, so the text carries the
    // streamed bytes unchanged.
    QVERIFY(detail::isSafeValueText(prefix + QString::fromLatin1(bytes.constData(), bytes.size()) + QLatin1Char(')')));
    // The reader decodes the closing ")" as well: two bytes less leave it one byte short.
    QVERIFY(!detail::isSafeValueText(prefix + QString::fromLatin1(bytes.constData(), bytes.size() - 2) + QLatin1Char(')')));
}

// What the toolkit itself writes, in every form its writer uses, reads back through the INI
// operations, and they keep writing to the file.
void TestConfigPaths::filesWrittenByTheToolkitStayUsable()
{
    const QString ini = m_dir->filePath(QStringLiteral("smart.ini"));
    {
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Tool/ThemeType"), 1);
        settings.setValue(QStringLiteral("Tool/When"), QDateTime(QDate(2024, 1, 2), QTime(1, 2, 3), QTimeZone("Asia/Shanghai")));
        settings.setValue(QStringLiteral("Tool/Map"), QVariantMap{{"k", QVariantList{1, "a", QSize(1, 2)}}});
        // A string starting with "@" inside a list, next to a date, tests the writer's escaping
        // within list values.
        settings.setValue(QStringLiteral("Tool/List"), QVariantList{1, QDate(2024, 1, 2), QStringLiteral("@x")});
        settings.setValue(QStringLiteral("Tool/Strings"), QStringList{"a", "b, \"c\"", " d "});
        settings.setValue(QStringLiteral("Tool/Bytes"), QByteArray("\0\xff", 2));
        settings.setValue(QStringLiteral("Tool/Colour"), QColor(Qt::red));
        settings.setValue(QStringLiteral("Tool/Font"), QFont(QStringLiteral("Noto Sans"), 12));
        // A plain string that only looks like a binary value; the checker must not take it for
        // one.
        settings.setValue(QStringLiteral("Other/Text"), QStringLiteral("@Variant(not binary)"));
    }
    // Every form written above must pass the checker, or the reads and writes below would be
    // refused.
    QVERIFY(isIniFileUsable(ini));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("0")), QStringLiteral("1"));
    writeIniValue(ini, QStringLiteral("Tool/LanguageType"), QStringLiteral("2"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/LanguageType"), QStringLiteral("0")), QStringLiteral("2"));
    QSettings check(ini, QSettings::IniFormat);
    // After the helper's write, QSettings must still decode the binary colour and keep the
    // look-alike text as a string.
    QCOMPARE(check.value(QStringLiteral("Tool/Colour")).value<QColor>(), QColor(Qt::red));
    QCOMPARE(check.value(QStringLiteral("Other/Text")).toString(), QStringLiteral("@Variant(not binary)"));
}

// Settings files whose binary values claim more than they hold, or cannot be checked: reading
// gives the default, writing and clearing leave the file as it is, and the process goes on.
// The toolkit itself throws std::bad_alloc on most of them (a write is retried by the next
// settings object on the file) or reads past what it should.
void TestConfigPaths::hostileSettingsFile_data()
{
    QTest::addColumn<QByteArray>("content");

    // A count of 2^28, far larger than the bytes that follow.
    const QByteArray huge = be32(0x10000000);
    // A string list type id followed by that count.
    const QByteArray list = be32(QMetaType::QStringList) + huge;
    // Written with the reader's short escapes; the next row gives the same bytes through
    // escapedBinary.
    QTest::newRow("string list claiming 2^28 entries") << QByteArray("[Tool]\nThemeType=1\nbad=@Variant(\\0\\0\\0\\v\\x10\\0\\0\\0)\n");
    QTest::newRow("same, as \\x escapes") << "[Tool]\nThemeType=1\nbad=" + escapedBinary("@Variant(", list) + "\n";
    QTest::newRow("variant list claiming 2^28 entries")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(QMetaType::QVariantList) + huge) + "\n";
    QTest::newRow("byte array list claiming 2^28 entries")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(146) + huge) + "\n";
    QTest::newRow("inside a map")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(QMetaType::QVariantMap) + be32(1) + be32(2) + QByteArray(2, 'k') + list) + "\n";
    QTest::newRow("named by its type name")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(127) + be32(12) + QByteArray("QStringList", 12) + huge) + "\n";
    QTest::newRow("in another group, quoted")
        << "[Tool]\nThemeType=1\n[run]\nbad=\"" + escapedBinary("@Variant(", list) + "\"\n";
    QTest::newRow("element of a list value")
        << "[Tool]\nbad=1, " + escapedBinary("@Variant(", list) + ", x\n";
    QTest::newRow("date and time form (null flag after the type)")
        << "[Tool]\nbad=" + escapedBinary("@DateTime(", be32(QMetaType::QStringList) + '\0' + huge) + "\n";
    QTest::newRow("byte array longer than the value")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(QMetaType::QByteArray) + huge) + "\n";
    QTest::newRow("a kind not checked (picture)")
        << "[Tool]\nbad=" + escapedBinary("@Variant(", be32(QMetaType::QPolygon) + huge) + "\n";
    // Each level a list of one: the toolkit decodes it by recursion, one stack frame a level.
    QByteArray deep;
    // Each level adds eight bytes, so 100000 levels give 800000 bytes before escaping.
    for (int i = 0; i < 100000; ++i)
        deep += be32(QMetaType::QVariantList) + be32(1);
    // An int closes the innermost list, so the value ends well formed after all the levels.
    QTest::newRow("nested 100000 levels") << "[Tool]\nbad=" + escapedBinary("@Variant(", deep + be32(2) + be32(1)) + "\n";
    // The toolkit opens the zone database file that a zone name names, and waits forever on a
    // pipe; "<zone>" becomes a value whose zone name leads to one.
    QTest::newRow("zone name leading out of the zone database") << QByteArray("[Tool]\nbad=<zone>\n");
}

void TestConfigPaths::hostileSettingsFile()
{
    QFETCH(QByteArray, content);
    // The zone row is built at run time because the pipe's path depends on the per-test folder.
    if (content.contains("<zone>")) {
        const QString pipe = m_dir->filePath(QStringLiteral("pipe"));
        // The test relies on the host's mkfifo command and fails at once if it does not return 0.
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {pipe}), 0);
        // The "../../.." prefix is put before the absolute path of the pipe.
        const QString zone = QStringLiteral("../../..") + pipe;
        // A date-time type id, zeroed fields, the time-zone spec byte, then the zone name's length
        // in bytes: a 20-character name gives 40.
        QByteArray dateTime = be32(QMetaType::QDateTime) + QByteArray(1 + 8 + 4, '\0') + char(Qt::TimeZone)
                              + be32(quint32(zone.size() * 2));
        // Each UTF-16 unit is written high byte first, matching the length of twice the unit
        // count.
        for (const QChar c : zone)
            dateTime += QByteArray(1, char(c.unicode() >> 8)) + char(c.unicode());
        content.replace("<zone>", escapedBinary("@DateTime(", dateTime));
    }
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    // writeBytes puts the content on disk byte for byte, with no INI processing.
    QVERIFY(writeBytes(ini, content));

    // Every operation after the refused check must leave the file alone: the read gives the
    // default, the writes and the clear are dropped, and the file bytes are unchanged.
    QVERIFY(!isIniFileUsable(ini));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("0")), QStringLiteral("0"));
    writeIniValue(ini, QStringLiteral("run/to_upgrade_file"), QStringLiteral("/x"));
    writeIniValue(ini, QStringLiteral("run/other"), QStringLiteral("/y"));
    removeIniGroupKeys(ini, QStringLiteral("Tool"));
    // The default "-" shows the earlier write did not reach the file.
    QCOMPARE(readIniValue(ini, QStringLiteral("run/to_upgrade_file"), QStringLiteral("-")), QStringLiteral("-"));
    QCOMPARE(fileBytes(ini), content);
}

void TestConfigPaths::loadToolSettings_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("expectedTheme");
    QTest::addColumn<int>("expectedLanguage");

    // Theme is expected to accept only 0 and 1, and language only 0 to 2.
    QTest::newRow("in range") << "1" << "2" << 1 << 2;
    QTest::newRow("zero and one") << "0" << "1" << 0 << 1;
    // Any value outside those ranges gives 0, not a clamped value.
    QTest::newRow("just out of range") << "2" << "3" << 0 << 0;
    QTest::newRow("negative and text") << "-1" << "english" << 0 << 0;
    // 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits; the expected 0 shows it is
    // not.
    QTest::newRow("huge") << "4294967297" << "99999999999" << 0 << 0;
    // Only plain decimal digits are expected to count: hex and a decimal point both give 0.
    QTest::newRow("not decimal") << "0x1" << "1.0" << 0 << 0;
    // Null means the key is not written at all.
    QTest::newRow("missing keys") << QString() << QString() << 0 << 0;
}

void TestConfigPaths::loadToolSettings()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, expectedTheme);
    QFETCH(int, expectedLanguage);
    // WINDIR points into the per-test folder, so the install folder and its smart.ini live there.
    qputenv("WINDIR", QFile::encodeName(m_dir->path()));
    const QString ini = installDirPath() + QStringLiteral("/smart.ini");
    // The install folder is created first so the INI writes below have a place to go.
    QVERIFY(QDir().mkpath(installDirPath()));
    // Writing an unrelated key makes the file exist even in the row where both tested keys are
    // missing.
    writeIniValue(ini, QStringLiteral("Tool/Authorize"), QStringLiteral("0"));
    if (!theme.isNull())
        writeIniValue(ini, QStringLiteral("Tool/ThemeType"), theme);
    if (!language.isNull())
        writeIniValue(ini, QStringLiteral("Tool/LanguageType"), language);
    // Values that no row expects show that each field is set by loadToolSettings, while is_4k,
    // checked below, must stay as it is.
    gConfig.theme_type = 5;
    gConfig.language_type = 5;
    gConfig.is_4k = 1;

    ::loadToolSettings();

    QCOMPARE(gConfig.theme_type, expectedTheme);
    QCOMPARE(gConfig.language_type, expectedLanguage);
    QCOMPARE(gConfig.is_4k, 1);
    qunsetenv("WINDIR");
}

void TestConfigPaths::loadToolSettingsWithoutFile()
{
    qputenv("WINDIR", QFile::encodeName(m_dir->path()));
    // Nonzero starting values show that a missing file resets both fields to 0.
    gConfig.theme_type = 1;
    gConfig.language_type = 2;
    ::loadToolSettings();
    QCOMPARE(gConfig.theme_type, 0);
    QCOMPARE(gConfig.language_type, 0);
    // Loading without a file must create neither the file nor the install folder.
    QVERIFY(!QFileInfo::exists(installDirPath() + QStringLiteral("/smart.ini")));
    QVERIFY(!QFileInfo::exists(installDirPath()));
    qunsetenv("WINDIR");
}

QTEST_GUILESS_MAIN(TestConfigPaths)
#include "tst_configpaths.moc"
