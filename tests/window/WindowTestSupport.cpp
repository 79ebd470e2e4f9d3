#include "WindowTestSupport.h"

#include "Appearance.h"

#include <QApplication>
#include <QStyleFactory>

bool applyAppearance(int themeType, int is4k)
{
    // The font step of start-up, once per process: the font stays registered.
    static const bool fontApplied = (applyApplicationFont(), true);
    Q_UNUSED(fontApplied)
    QString sheet;
    const bool loaded = readStyleSheetWords(styleSheetResource(themeType, is4k), &sheet);
    qApp->setStyleSheet(loaded ? sheet : QString());
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("windows")));
    return loaded;
}
