#pragma once
// Shared by the window tests and the screenshot program: a progress window whose worker is
// connected but never started, and the application-wide look as start-up applies it.

#include "MainWindow.h"

class IdleMainWindow : public MainWindow
{
public:
    explicit IdleMainWindow(QWidget *parent = nullptr) : MainWindow(parent, WorkerStart::LeaveIdle) {}

    using MainWindow::onCloseClicked;
    using MainWindow::onSendFinish;
    using MainWindow::onSendProgress;
    using MainWindow::onSendToUpgrade;
    using MainWindow::onSendToUpgradeStatus;
    using MainWindow::onShowProgress;
    using MainWindow::upgradeThread;
};

// Application font, the style sheet for the theme and size, and the "windows" widget style.
// Returns false when the sheet resource does not open.
bool applyAppearance(int themeType, int is4k);
