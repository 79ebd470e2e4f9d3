#pragma once
// Start-up appearance: font, language, screen class, style sheet, widget style, centring.
// GUI thread only. applyStartupAppearance runs before the window (and so the worker) exists.

#include <QString>

class QWidget;

// Application font, language (gConfig and "smart.ini"), is_4k, style sheet and widget style,
// in this order.
void applyStartupAppearance();
// The embedded font becomes the application font's family; nothing changes when it does not load.
void applyApplicationFont();
// Moves a shown window to the middle of the primary screen and logs the screen line again.
void centreOnPrimaryScreen(QWidget *window);
// The move alone: the window's top-left corner where it puts the window in the middle of the
// primary screen (negative when the window is larger than the screen).
void moveToPrimaryScreenCentre(QWidget *window);

// Logs the desktop's metrics; true for a screen that gets the double-size ("4K") layout.
bool isHighResolutionScreen();
// The decision itself: small screens need 2100 x 1600 pixels, any screen 3840 x 2160.
bool isHighResolution(int pixelWidth, int pixelHeight, double diagonalInches);
// LanguageType chosen by a locale name ("zh_HK"); -1 when the stored language stays.
int languageForLocale(const QString &localeName);
// Resource path of the style sheet for a theme and screen class.
QString styleSheetResource(int themeType, int is4k);
// The sheet's words joined by line feeds; false when the file does not open.
bool readStyleSheetWords(const QString &path, QString *sheet);
