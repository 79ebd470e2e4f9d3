#include "MainWindow.h"

#include "Appearance.h"
#include "ConfigPaths.h"
#include "TavexLog.h"
#include "UpgradeToolThread.h"
#include "ui_MainWindow.h"
#include "ui_MainWindow4k.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// One text per language: English for 2, Traditional Chinese for 1, Simplified for the rest.
QString localized(const char *simplified, const char *traditional, const char *english)
{
    switch (gConfig.language_type) {
    case English:
        return QString::fromUtf8(english);
    case TraditionalChinese:
        return QString::fromUtf8(traditional);
    default:
        return QString::fromUtf8(simplified);
    }
}

QString initialText()
{
    return localized("工具初始化中...", "工具初始化中...", "Initializing...");
}

QString installingText()
{
    return localized("工具升级安装中...", "工具升級安裝中...", "Installing...");
}

QString insufficientSpaceText()
{
    return localized("软件所安装的硬盘分区剩余空间不足，工具无法正常安装!",
                     "軟體所安裝的硬碟分割區剩餘空間不足，工具無法正常安裝!",
                     "Insufficient space available on the volume, The tool\n"
                     "cannot be installed properly.");
}

// The application sheet's groove with the filled part turned plain red.
QString errorProgressBarSheet()
{
    const bool dark = gConfig.theme_type == Dark;
    if (gConfig.is_4k) {
        return dark ? QStringLiteral("QProgressBar { border-radius: 16px; text-align: center;background-color: rgba(255, 255, 255, 0.04); } QProgressBar::chunk { border-radius: 16px;  background-color: #FF0000; }")
                    : QStringLiteral("QProgressBar { border-radius: 16px; text-align: center;background-color: rgba(10, 33, 50, 0.04); } QProgressBar::chunk { border-radius: 16px;  background-color: #FF0000; }");
    }
    return dark ? QStringLiteral("QProgressBar { border-radius: 8px; text-align: center;background-color: rgba(255, 255, 255, 0.04); } QProgressBar::chunk { border-radius: 8px;  background-color: #FF0000; }")
                : QStringLiteral("QProgressBar { border-radius: 8px; text-align: center;background-color: rgba(10, 33, 50, 0.04); } QProgressBar::chunk { border-radius: 8px;  background-color: #FF0000; }");
}

template <typename Form>
void takeControls(MainWindowControls *controls, const Form *form)
{
    controls->logo = form->m_logo;
    controls->background = form->label_background;
    controls->statusLabel = form->m_progress_status;
    controls->progressBar = form->m_progressBar;
    controls->closeButton = form->pushButtonClose;
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : MainWindow(parent, WorkerStart::Start) {}

MainWindow::MainWindow(QWidget *parent, WorkerStart workerStart) : QWidget(parent)
{
    auto *controls = new MainWindowControls;
    // "()" value-initialises the form, so its pointers start null.
    if (gConfig.is_4k == 1) {
        controls->form4k = new Ui_MainWindow4k();
        controls->form4k->setupUi(this);
        takeControls(controls, controls->form4k);
    } else {
        controls->normalForm = new Ui_MainWindow();
        controls->normalForm->setupUi(this);
        takeControls(controls, controls->normalForm);
    }
    ui = controls;

    ui->closeButton->setVisible(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowFlags(windowFlags() | Qt::Tool | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
    setWindowTitle(tr("Tavex Lumora Engine"));
    ui->statusLabel->setAlignment(Qt::AlignBottom);
    ui->statusLabel->setText(gConfig.is_upgrade_tool ? installingText() : initialText());

    m_upgradeThread = new UpgradeToolThread();
    connect(m_upgradeThread, &UpgradeToolThread::sendFinish, this, &MainWindow::onSendFinish);
    connect(m_upgradeThread, &UpgradeToolThread::sendProgress, this, &MainWindow::onSendProgress);
    connect(m_upgradeThread, &UpgradeToolThread::sendToUpgrade, this, &MainWindow::onSendToUpgrade);
    connect(m_upgradeThread, &UpgradeToolThread::sendToUpgradeStatus, this,
            &MainWindow::onSendToUpgradeStatus);
    connect(m_upgradeThread, &UpgradeToolThread::sendShowProgress, this,
            &MainWindow::onShowProgress);
    connect(ui->closeButton, &QPushButton::clicked, this, &MainWindow::onCloseClicked);

    // Last, so that no signal of the worker can come before every connection exists.
    if (workerStart == WorkerStart::Start)
        startWorker();
}

void MainWindow::startWorker()
{
    m_upgradeThread->start(QThread::InheritPriority);
    if (m_upgradeThread->isRunning() || m_upgradeThread->isFinished())
        return;
    // At the process's thread limit the toolkit only warns, and no signal would ever come. The
    // install is what the user started the launcher for, so this thread does the worker's job
    // once the event loop runs (its finish has to end that loop); the window does not repaint
    // meanwhile.
    TLOG_INFO() << "[MainWindow.cpp] MainWindow the system refused the worker's thread, its work "
                   "runs on the window's thread";
    QMetaObject::invokeMethod(
        m_upgradeThread, [worker = m_upgradeThread] { worker->runWithoutThread(); },
        Qt::QueuedConnection);
}

MainWindow::~MainWindow()
{
    if (ui) {
        delete ui->normalForm;
        ui->normalForm = nullptr;
        delete ui->form4k;
        delete ui;
        ui = nullptr;
    }
    if (m_upgradeThread) {
        m_upgradeThread->deleteLater();
        m_upgradeThread = nullptr;
    }
}

MainWindow *MainWindow::findInstance()
{
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevels) {
        if (auto *window = qobject_cast<MainWindow *>(widget))
            return window;
    }
    return nullptr;
}

void MainWindow::onSendFinish()
{
    QCoreApplication::exit(0);
}

void MainWindow::onSendProgress(int total, int progress)
{
    // A total of 0 or less never comes from the worker; show 0 rather than divide by it.
    // 64-bit product: the quotient is the 32-bit one wherever that one does not overflow.
    int value = 0;
    if (progress >= total)
        value = total > 0 ? 100 : 0;
    else if (total > 0)
        value = int(qint64(progress) * 100 / total);
    ui->progressBar->setValue(value);
}

void MainWindow::onSendToUpgrade()
{
    ui->statusLabel->setText(installingText());
}

void MainWindow::onSendToUpgradeStatus(int status)
{
    Q_UNUSED(status)
    ui->closeButton->setVisible(true);
    ui->statusLabel->setStyleSheet(QStringLiteral("color: #FF0000"));
    ui->progressBar->setStyleSheet(errorProgressBarSheet());
    ui->statusLabel->setText(insufficientSpaceText());
    // A window left hidden at start-up would hide the error and its only way out. It is placed
    // as a window shown at start-up is, not left wherever the toolkit maps it.
    if (!isVisible()) {
        moveToPrimaryScreenCentre(this);
        show();
    }
}

void MainWindow::onShowProgress()
{
    show();
}

void MainWindow::onCloseClicked()
{
    QCoreApplication::exit(0);
}
