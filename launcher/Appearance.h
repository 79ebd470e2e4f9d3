#pragma once
// Start-up appearance: font, language, screen class, style sheet, widget style, centring.

class QWidget;

bool isHighResolutionScreen();
