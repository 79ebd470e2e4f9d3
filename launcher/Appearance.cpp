#include "Appearance.h"

#include "ConfigPaths.h"
#include "IniFileCheck.h"
#include "IniLeftovers.h"
#include "TavexLog.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QLocale>
#include <QResource>
#include <QScreen>
#include <QStringList>
#include <QStyleFactory>
#include <QTextStream>
#include <QWidget>

#include <cmath>

namespace {

TavexLogging::LogDispatcher &initDispatcherRef()
{
    return TavexLogging::LogDispatcher::global();
}

// Held only so that this unit, like the others, reaches the dispatcher during static
// initialisation; it is never read.
[[maybe_unused]] TavexLogging::LogDispatcher &dispatcherRef = initDispatcherRef();

void chooseLanguage()
{
    const QString localeName = QLocale().name();
    loadToolSettings();
    const QString settingsPath = installDirPath() + QStringLiteral("/smart.ini");
    // Such a file is left as it is and read as empty: the defaults apply.
    if (!isIniFileUsable(settingsPath))
        TLOG_INFO() << "[Appearance.cpp] chooseLanguage smart.ini cannot be used:" << settingsPath;
    // A language the user picked in the main tool ("Authorize" = "1") is never overridden.
    if (readIniValue(settingsPath, QStringLiteral("Tool/Authorize"), QStringLiteral("0"))
        == QLatin1String("1"))
        return;
    const int language = languageForLocale(localeName);
    if (language < 0)
        return;
    gConfig.language_type = language;
    // What an earlier start ended mid-write left beside the file goes before this write; a file
    // locked by the main tool keeps its temporaries until a later start.
    removeIniLeftovers(settingsPath);
    writeIniValue(settingsPath, QStringLiteral("Tool/LanguageType"), QString::number(language));
}

void applyStyleSheet()
{
    QString sheet;
    if (readStyleSheetWords(styleSheetResource(gConfig.theme_type, gConfig.is_4k), &sheet))
        qApp->setStyleSheet(sheet);
}

} // namespace

void applyApplicationFont()
{
    // Registered from the resource's own bytes: the font is stored uncompressed, so this wraps
    // the compiled-in data instead of copying several megabytes (a compressed one would be
    // unpacked here all the same).
    const QResource resource(QStringLiteral(":/resources/fonts/HarmonyOS_Sans_SC_Regular.ttf"));
    const int id = QFontDatabase::addApplicationFontFromData(resource.uncompressedData());
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return;
    QFont font = QApplication::font();
    font.setFamily(families.first());
    QApplication::setFont(font);
}

void applyStartupAppearance()
{
    applyApplicationFont();
    chooseLanguage();
    gConfig.is_4k = isHighResolutionScreen() ? 1 : 0;
    applyStyleSheet();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
}

void moveToPrimaryScreenCentre(QWidget *window)
{
    // The primary screen starts at 0,0, so its origin is not added.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window->move((screen.width() - window->width()) / 2, (screen.height() - window->height()) / 2);
}

void centreOnPrimaryScreen(QWidget *window)
{
    moveToPrimaryScreenCentre(window);
    window->update();
    isHighResolutionScreen();
}

bool isHighResolution(int pixelWidth, int pixelHeight, double diagonalInches)
{
    return (diagonalInches < 14.1 && pixelWidth > 2099 && pixelHeight > 1599)
        || (pixelWidth > 3839 && pixelHeight > 2159);
}

bool isHighResolutionScreen()
{
    // Zeros without a display: the diagonal is then 0 and the screen is not high resolution.
    platform::ScreenMetrics metrics;
    platform::desktopScreenMetrics(&metrics);
    const double widthInches = metrics.widthMm / 25.4;
    const double heightInches = metrics.heightMm / 25.4;
    const double diagonal = std::sqrt(widthInches * widthInches + heightInches * heightInches);

    TLOG_INFO() << QStringLiteral("screen pixel width %1, height %2, physical length %3mm, "
                                  "width %4mm, inch size %5")
                       .arg(metrics.pixelWidth)
                       .arg(metrics.pixelHeight)
                       .arg(metrics.widthMm)
                       .arg(metrics.heightMm)
                       .arg(diagonal, 0, 'g');
    return isHighResolution(metrics.pixelWidth, metrics.pixelHeight, diagonal);
}

int languageForLocale(const QString &localeName)
{
    if (!localeName.startsWith(QLatin1String("zh")))
        return English;
    if (localeName == QLatin1String("zh_CN"))
        return SimplifiedChinese;
    if (localeName == QLatin1String("zh_TW") || localeName == QLatin1String("zh_HK"))
        return TraditionalChinese;
    return -1;
}

QString styleSheetResource(int themeType, int is4k)
{
    const bool light = themeType == Light;
    if (is4k == 1)
        return light ? QStringLiteral(":/resources/qss/lightStyle4K.qss")
                     : QStringLiteral(":/resources/qss/darkStyle4K.qss");
    return light ? QStringLiteral(":/resources/qss/lightStyle.qss")
                 : QStringLiteral(":/resources/qss/darkStyle.qss");
}

bool readStyleSheetWords(const QString &path, QString *sheet)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Word by word: white space inside the sheet becomes single line breaks, and white space
    // at the end gives one last empty word.
    QTextStream in(&file);
    QStringList words;
    while (!in.atEnd()) {
        QString word;
        in >> word;
        words.append(word);
    }
    *sheet = words.join(QLatin1Char('\n'));
    return true;
}
