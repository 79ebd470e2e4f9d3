#include "ConfigPaths.h"
#include "ConfigPaths_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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

    void loadToolSettings_data();
    void loadToolSettings();
    void loadToolSettingsWithoutFile();

private:
    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_dataHome;
};

void TestConfigPaths::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Keep every folder lookup away from the real home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    m_dataHome = m_home.path() + QStringLiteral("/data");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
}

void TestConfigPaths::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    gConfig = GlobalConfig();
}

void TestConfigPaths::installPaths_data()
{
    QTest::addColumn<QString>("windowsDirectory");
    QTest::addColumn<QString>("base");

    QTest::newRow("C:\\Windows") << QStringLiteral("C:\\Windows") << QStringLiteral("C:/Windows");
    QTest::newRow("mixed separators")
        << QStringLiteral("C:\\Program Files/Win\\x") << QStringLiteral("C:/Program Files/Win/x");
    QTest::newRow("host folder") << QStringLiteral("/srv/win") << QStringLiteral("/srv/win");
}

void TestConfigPaths::installPaths()
{
    QFETCH(QString, windowsDirectory);
    QFETCH(QString, base);

    const detail::InstallPaths paths = detail::installPathsFor(windowsDirectory);
    QCOMPARE(paths.windowsDir, base);
    QCOMPARE(paths.installDir, base + QStringLiteral("/TAVEX HALVERN"));
    QCOMPARE(paths.mainToolExe, base + QStringLiteral("/TAVEX HALVERN/Tavex Lumora.exe"));
    QCOMPARE(paths.upgradeFile, base + QStringLiteral("/TAVEX HALVERN/Upgrade/Tavex Lumora.exe"));
    QCOMPARE(paths.releaseVersionIni, base + QStringLiteral("/TAVEX HALVERN/release_version.ini"));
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
    windir.replace(QStringLiteral("<tmp>"), m_dir->path());
    expected.replace(QStringLiteral("<tmp>"), m_dir->path());
    qputenv("WINDIR", QFile::encodeName(windir));

    const detail::InstallPaths paths = detail::installPathsFor(expected);
    QCOMPARE(windowsDirPath(), paths.windowsDir);
    QCOMPARE(installDirPath(), paths.installDir);
    QCOMPARE(mainToolExePath(), paths.mainToolExe);
    QCOMPARE(upgradeFilePath(), paths.upgradeFile);
    QCOMPARE(releaseVersionIniPath(), paths.releaseVersionIni);
    qunsetenv("WINDIR");
}

void TestConfigPaths::windirNotAbsoluteFallsBack_data()
{
    QTest::addColumn<QString>("windir");
    QTest::addColumn<QString>("dataHome");   // XDG_DATA_HOME; null: the test's own
    QTest::addColumn<QString>("expected");   // "<data>": the test's data folder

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
    QTest::newRow("data folder unclean") << QString() << "<home>/data/" << "<data>";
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

    const QString windowsDir = windowsDirPath();
    const QString installDir = installDirPath();
    qunsetenv("WINDIR");
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome));
    QCOMPARE(windowsDir, expected);
    QCOMPARE(installDir, expected + QStringLiteral("/TAVEX HALVERN"));
}

void TestConfigPaths::samePath_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("same");

    QTest::newRow("case and separators")
        << QStringLiteral("C:/Windows/TAVEX HALVERN/Tavex Lumora.exe")
        << QStringLiteral("C:\\WINDOWS\\tavex halvern\\TAVEX LUMORA.EXE") << true;
    QTest::newRow("identical") << QStringLiteral("/a/b") << QStringLiteral("/a/b") << true;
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
    QCOMPARE(isSamePath(a, b), same);
    QCOMPARE(isSamePath(b, a), same);
}

void TestConfigPaths::readMissingFileCreatesNothing()
{
    const QString ini = m_dir->filePath(QStringLiteral("missing/smart.ini"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("7")),
             QStringLiteral("7"));
    QVERIFY(!QFileInfo::exists(ini));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));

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
    file.write("[Tool]\r\nThemeType=1\r\n");
    file.close();

    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/ThemeType"), QStringLiteral("0")),
             QStringLiteral("1"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Tool/Authorize"), QStringLiteral("0")),
             QStringLiteral("0"));
    QCOMPARE(readIniValue(ini, QStringLiteral("Other/ThemeType"), QStringLiteral("x")),
             QStringLiteral("x"));
}

void TestConfigPaths::writeCreatesAndKeepsKeys()
{
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    const QString path = QStringLiteral("C:\\Windows\\TAVEX HALVERN\\launcher \"x\".exe");
    writeIniValue(ini, QStringLiteral("run1/to_upgrade_file"), path);
    QVERIFY(QFileInfo::exists(ini));
    writeIniValue(ini, QStringLiteral("run1/other"), QStringLiteral("2"));

    QSettings check(ini, QSettings::IniFormat);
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
    writeIniValue(ini, QStringLiteral("run/sub/kept"), QStringLiteral("yes"));

    removeIniGroupKeys(ini, QStringLiteral("run"));

    QSettings check(ini, QSettings::IniFormat);
    check.beginGroup(QStringLiteral("run"));
    QVERIFY(check.childKeys().isEmpty());
    QCOMPARE(check.value(QStringLiteral("sub/kept")).toString(), QStringLiteral("yes"));
    check.endGroup();
    QCOMPARE(check.value(QStringLiteral("earlier/to_upgrade_file")).toString(), QStringLiteral("/old"));
}

void TestConfigPaths::removeMissingGroupChangesNothing()
{
    const QString ini = m_dir->filePath(QStringLiteral("release_version.ini"));
    writeIniValue(ini, QStringLiteral("a/to_upgrade_file"), QStringLiteral("/x"));
    removeIniGroupKeys(ini, QStringLiteral("nothere"));
    QCOMPARE(readIniValue(ini, QStringLiteral("a/to_upgrade_file"), QString()), QStringLiteral("/x"));
}

void TestConfigPaths::loadToolSettings_data()
{
    QTest::addColumn<QString>("theme");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("expectedTheme");
    QTest::addColumn<int>("expectedLanguage");

    QTest::newRow("in range") << "1" << "2" << 1 << 2;
    QTest::newRow("zero and one") << "0" << "1" << 0 << 1;
    QTest::newRow("just out of range") << "2" << "3" << 0 << 0;
    QTest::newRow("negative and text") << "-1" << "english" << 0 << 0;
    QTest::newRow("huge") << "4294967297" << "99999999999" << 0 << 0;
    QTest::newRow("not decimal") << "0x1" << "1.0" << 0 << 0;
    QTest::newRow("missing keys") << QString() << QString() << 0 << 0;
}

void TestConfigPaths::loadToolSettings()
{
    QFETCH(QString, theme);
    QFETCH(QString, language);
    QFETCH(int, expectedTheme);
    QFETCH(int, expectedLanguage);
    qputenv("WINDIR", QFile::encodeName(m_dir->path()));
    const QString ini = installDirPath() + QStringLiteral("/smart.ini");
    QVERIFY(QDir().mkpath(installDirPath()));
    writeIniValue(ini, QStringLiteral("Tool/Authorize"), QStringLiteral("0"));
    if (!theme.isNull())
        writeIniValue(ini, QStringLiteral("Tool/ThemeType"), theme);
    if (!language.isNull())
        writeIniValue(ini, QStringLiteral("Tool/LanguageType"), language);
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
    gConfig.theme_type = 1;
    gConfig.language_type = 2;
    ::loadToolSettings();
    QCOMPARE(gConfig.theme_type, 0);
    QCOMPARE(gConfig.language_type, 0);
    QVERIFY(!QFileInfo::exists(installDirPath() + QStringLiteral("/smart.ini")));
    QVERIFY(!QFileInfo::exists(installDirPath()));
    qunsetenv("WINDIR");
}

QTEST_GUILESS_MAIN(TestConfigPaths)
#include "tst_configpaths.moc"
