#include "WindowTestSupport.h"

#include "Appearance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStyleFactory>

bool applyAppearance(int themeType, int is4k)
{
    // The font step of start-up: only the family changes, size and the rest stay.
    static const QStringList families = QFontDatabase::applicationFontFamilies(
        QFontDatabase::addApplicationFont(QStringLiteral(":/resources/fonts/HarmonyOS_Sans_SC_Regular.ttf")));
    if (!families.isEmpty()) {
        QFont font = QApplication::font();
        font.setFamily(families.first());
        QApplication::setFont(font);
    }
    QString sheet;
    const bool loaded = readStyleSheetWords(styleSheetResource(themeType, is4k), &sheet);
    qApp->setStyleSheet(loaded ? sheet : QString());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
    return loaded;
}
