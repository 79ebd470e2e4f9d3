// Start-up appearance in process: screen class, language, style sheet, font, style, centring.

#include "Appearance.h"
#include "ConfigPaths.h"
#include "LogLines.h"
#include "TavexLog.h"
#include "XvfbServer.h"

#include <QApplication>
#include <QFontDatabase>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

// Start-up appearance checks run in this process against the global config, the global log
// dispatcher and the application object, so init and cleanup reset each of these around every test
// function and data row.
class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    // Gives each row a fresh WINDIR folder, a log file fed by the dispatcher, a default global
    // config and the C locale, so nothing a previous row's start-up set carries over; DISPLAY is
    // saved because the screen tests point it at their own server.
    void init();
    void cleanup();

    void highResolutionDecision_data();
    void highResolutionDecision();
    void screenLineAndClass_data();
    void screenLineAndClass();

    void language_data();
    void language();

    void styleSheetChoice_data();
    void styleSheetChoice();
    void fontAndWidgetStyle();

    void centring();

private:
    QString settingsPath() const { return m_windows->path() + QStringLiteral("/TAVEX HALVERN/smart.ini"); }
    // Drains by destroying the global dispatcher, so a test calls it once, after everything it
    // expects in the log.
    QStringList loggedLines();

    // Reset in init, so each row gets a new folder and the previous one is removed with its files.
    QScopedPointer<QTemporaryDir> m_windows;
    QString m_logPath;
    QByteArray m_display;
};

void TestAppearance::init()
{
    m_windows.reset(new QTemporaryDir);
    QVERIFY(m_windows->isValid());
    // Set before any settings path is built, since settingsPath and the code under test both end
    // up in this folder.
    qputenv("WINDIR", m_windows->path().toLocal8Bit());
    // The settings folder must exist before the language rows open smart.ini for writing, or the
    // open fails.
    QDir().mkpath(m_windows->path() + QStringLiteral("/TAVEX HALVERN"));
    m_logPath = m_windows->path() + QStringLiteral("/test-log.txt");
    captureLog(m_logPath);
    m_display = qgetenv("DISPLAY");
    // language_type and is_4k from an earlier call of applyStartupAppearance would otherwise meet
    // the next row.
    gConfig = GlobalConfig();
    // Rows that need a locale set it themselves; all others start from C, which the language rows
    // count as not Chinese.
    QLocale::setDefault(QLocale::c());
}

void TestAppearance::cleanup()
{
    // Also covers tests that never read their log back, such as highResolutionDecision.
    TavexLogging::LogDispatcher::destroyGlobal();
    // Done after each test's Xvfb object has gone, so later tests use the display the run started
    // with.
    qputenv("DISPLAY", m_display);
}

QStringList TestAppearance::loggedLines()
{
    return drainedLogLines(m_logPath);
}

// The rows pin the rule: 3840 by 2160 or more is high resolution at any size; 2100 by 1600 or more
// only below 14.1 inches, 14.1 itself being too large; 0 inches means the size is unknown and the
// pixels alone decide; one pixel short of a threshold fails it, as the 2099, 1599, 3839 and 2159
// rows show.
void TestAppearance::highResolutionDecision_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("inches");
    QTest::addColumn<bool>("expected");

    QTest::newRow("1920x1080 laptop") << 1920 << 1080 << 15.5485 << false;
    QTest::newRow("2560x1600 small screen") << 2560 << 1600 << 13.2834 << true;
    QTest::newRow("2560x1440 small screen, too few lines") << 2560 << 1440 << 13.2731 << false;
    QTest::newRow("2100x1600 just under 14.1 inches") << 2100 << 1600 << 14.09 << true;
    QTest::newRow("2100x1600 at exactly 14.1 inches") << 2100 << 1600 << 14.1 << false;
    QTest::newRow("2099x1600 small screen") << 2099 << 1600 << 13.0 << false;
    QTest::newRow("2100x1599 small screen") << 2100 << 1599 << 13.0 << false;
    QTest::newRow("3840x2160 any size") << 3840 << 2160 << 26.9708 << true;
    QTest::newRow("3839x2160 large") << 3839 << 2160 << 27.0 << false;
    QTest::newRow("3840x2159 large") << 3840 << 2159 << 27.0 << false;
    QTest::newRow("no physical size: pixels decide") << 2100 << 1600 << 0.0 << true;
    QTest::newRow("no display") << 0 << 0 << 0.0 << false;
}

void TestAppearance::highResolutionDecision()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, inches);
    QFETCH(bool, expected);
    QCOMPARE(isHighResolution(width, height, inches), expected);
}

// Xvfb turns pixels and dpi into millimetres: 2560 at 227 dpi is 2560 / 227 × 25.4 ≈ 286 mm, 1600
// gives 179 mm, and the diagonal √(286² + 179²) / 25.4 ≈ 13.2834 inches; the logged length is the
// horizontal size, the width the vertical one.
void TestAppearance::screenLineAndClass_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("expected");

    QTest::newRow("2560x1600, 13 inches")
        << 2560 << 1600 << 227
        << "screen pixel width 2560, height 1600, physical length 286mm, width 179mm, inch size 13.2834"
        << true;
    QTest::newRow("1920x1080, 15.5 inches")
        << 1920 << 1080 << 142
        << "screen pixel width 1920, height 1080, physical length 343mm, width 193mm, inch size 15.4949"
        << false;
    QTest::newRow("3840x2160, 27 inches")
        << 3840 << 2160 << 163
        << "screen pixel width 3840, height 2160, physical length 598mm, width 337mm, inch size 27.0244"
        << true;
}

void TestAppearance::screenLineAndClass()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, dpi);
    QFETCH(QString, line);
    QFETCH(bool, expected);

    // Lives until the function returns, so the display stays up through both comparisons.
    XvfbServer server(width, height, dpi);
    if (server.display().isEmpty())
        QSKIP("Xvfb could not be started for a screen of the chosen size");
    // Set after the server is up and before the call, so the screen queried is the private one;
    // cleanup puts the old value back.
    qputenv("DISPLAY", server.display().toLocal8Bit());
    QCOMPARE(isHighResolutionScreen(), expected);
    // The call logs exactly this one line, its message in quotation marks.
    QCOMPARE(loggedLines(), QStringList{QStringLiteral("INFO  \"%1\"").arg(line)});
}

// The rows show zh_CN giving 0, zh_TW and zh_HK 1 and other locales 2, each written back; zh_SG
// keeps the stored value (0 when none) and writes nothing, as does Authorize=1, while
// Authorize=true is not taken as set.
void TestAppearance::language_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("settings");   // contents of "smart.ini"; null: no file
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("written");    // "Tool/LanguageType" afterwards; null: file untouched

    QTest::newRow("en_US, no settings file") << "en_US" << QString() << 2 << "2";
    QTest::newRow("C locale counts as not Chinese") << "C" << QString() << 2 << "2";
    QTest::newRow("zh_CN") << "zh_CN" << "[Tool]\nLanguageType=2\n" << 0 << "0";
    QTest::newRow("zh_TW") << "zh_TW" << QString() << 1 << "1";
    QTest::newRow("zh_HK") << "zh_HK" << "[Tool]\nLanguageType=0\n" << 1 << "1";
    QTest::newRow("zh_SG keeps the stored language") << "zh_SG" << "[Tool]\nLanguageType=1\n"
                                                     << 1 << QString();
    QTest::newRow("zh_SG without settings") << "zh_SG" << QString() << 0 << QString();
    QTest::newRow("Authorize 1 keeps even 0") << "en_US" << "[Tool]\nAuthorize=1\nLanguageType=0\n"
                                              << 0 << QString();
    QTest::newRow("Authorize true does not count") << "en_US"
                                                   << "[Tool]\nAuthorize=true\nLanguageType=0\n"
                                                   << 2 << "2";
}

void TestAppearance::language()
{
    QFETCH(QString, locale);
    QFETCH(QString, settings);
    QFETCH(int, language);
    QFETCH(QString, written);

    // Written before the call, so start-up reads these settings.
    if (!settings.isNull()) {
        QFile file(settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(settings.toUtf8());
    }
    // The toolkit's temporary from a write cut short goes with the next write, and only then.
    const QString leftover = settingsPath() + QStringLiteral(".Ab12Cd");
    {
        // Only its existence matters; it is created empty.
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QLocale::setDefault(QLocale(locale));
    // Confirms the default locale took effect; "C" gives the name "C", whose first two letters are
    // "C" again.
    QCOMPARE(QLocale().name().left(2), locale.left(2));

    applyStartupAppearance();

    QCOMPARE(gConfig.language_type, language);
    // The leftover is gone exactly when the settings were written, tying its removal to the write.
    QCOMPARE(QFileInfo::exists(leftover), written.isNull());
    if (written.isNull()) {
        // Nothing written: the file must be byte for byte as the row wrote it, or still absent.
        QFile file(settingsPath());
        if (settings.isNull())
            QVERIFY(!file.exists());
        else
            QVERIFY(file.open(QIODevice::ReadOnly) && file.readAll() == settings.toUtf8());
    } else {
        // The null default makes a missing key fail against the expected text.
        QCOMPARE(readIniValue(settingsPath(), QStringLiteral("Tool/LanguageType"), QString()), written);
    }
}

// The sheet follows the stored theme and the screen class: 1 picks the dark sheet, other values,
// even 5, the light one, and a 3840 by 2160 screen the 4K variant.
void TestAppearance::styleSheetChoice_data()
{
    QTest::addColumn<QString>("theme");   // "Tool/ThemeType" in "smart.ini"
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("sheet");

    QTest::newRow("light, normal screen") << "0" << 1920 << 1080 << ":/resources/qss/lightStyle.qss";
    QTest::newRow("dark, normal screen") << "1" << 1920 << 1080 << ":/resources/qss/darkStyle.qss";
    QTest::newRow("dark, 4K screen") << "1" << 3840 << 2160 << ":/resources/qss/darkStyle4K.qss";
    QTest::newRow("stored theme 5 is light") << "5" << 3840 << 2160 << ":/resources/qss/lightStyle4K.qss";
}

void TestAppearance::styleSheetChoice()
{
    QFETCH(QString, theme);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, sheet);

    writeIniValue(settingsPath(), QStringLiteral("Tool/ThemeType"), theme);
    // At 96 dpi both pixel sizes decide the class without the inches: by the rule above 1920 by
    // 1080 is never high resolution and 3840 by 2160 always is.
    XvfbServer server(width, height, 96);
    if (server.display().isEmpty())
        QSKIP("Xvfb could not be started for a screen of the chosen size");
    qputenv("DISPLAY", server.display().toLocal8Bit());

    applyStartupAppearance();

    // Only the 3840-wide rows count as 4K.
    QCOMPARE(gConfig.is_4k, width >= 3840 ? 1 : 0);
    // Every run of white space becomes one line feed; trailing white space leaves one more.
    QFile file(sheet);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // For "a {\n  color: red; }\n" the words a, {, color:, red; and } are joined by line feeds,
    // and the trailing line feed adds one more at the end.
    QString expected = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)
                           .join(QLatin1Char('\n'));
    if (!text.isEmpty() && text.back().isSpace())
        expected += QLatin1Char('\n');
    QCOMPARE(qApp->styleSheet(), expected);
}

void TestAppearance::fontAndWidgetStyle()
{
    // Kept to show that start-up changes the family and not the point size.
    const QFont before = QApplication::font();
    applyStartupAppearance();
    // Without the sheet the application shows its own style again, not the sheet's wrapper.
    qApp->setStyleSheet(QString());
    QCOMPARE(QApplication::style()->objectName(), QStringLiteral("windows"));
    QFile font(QStringLiteral(":/resources/fonts/HarmonyOS_Sans_SC_Regular.ttf"));
    QVERIFY(font.open(QIODevice::ReadOnly));
    // Loading the bundled font again yields the family it registers, which the application font
    // must carry.
    const int id = QFontDatabase::addApplicationFontFromData(font.readAll());
    QVERIFY(id >= 0);
    QCOMPARE(QApplication::font().family(), QFontDatabase::applicationFontFamilies(id).first());
    QCOMPARE(QApplication::font().pointSizeF(), before.pointSizeF());
}

void TestAppearance::centring()
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWidget window;
    window.resize(screen.width() + 3, 101);
    window.show();
    centreOnPrimaryScreen(&window);
    // Three pixels wider than the screen: x is (width − (width + 3)) / 2 = −3 / 2, which integer
    // division cuts to −1; for a 1080-high screen y is (1080 − 101) / 2 = 489.
    QCOMPARE(window.pos(), QPoint(-1, (screen.height() - 101) / 2));
    // The screen line is logged again after the move.
    QVERIFY(loggedLines().value(0).startsWith(QLatin1String("INFO  \"screen pixel width ")));
}

int main(int argc, char *argv[])
{
    // A full QApplication, since the tests build widgets and read the style and fonts.
    QApplication app(argc, argv);
    TestAppearance test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_appearance.moc"
