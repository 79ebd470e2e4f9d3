#pragma once
// The progress window: a frameless, always-on-top panel that owns and starts the install worker
// and turns the worker's queued signals into pixels. GUI thread only; every way out of the window
// ends the event loop with code 0.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class Ui_MainWindow;
class Ui_MainWindow4k;
class UpgradeToolThread;

// The five widgets the window drives, taken from whichever form was built. Owns the form object
// (exactly one of the two pointers is set); the widgets belong to the window's widget tree.
struct MainWindowControls
{
    QLabel *logo = nullptr;
    QLabel *background = nullptr;
    QLabel *statusLabel = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *closeButton = nullptr;
    Ui_MainWindow *normalForm = nullptr;
    Ui_MainWindow4k *form4k = nullptr;
};

class MainWindow : public QWidget
{
    Q_OBJECT
public:
    // Builds the form chosen by gConfig.is_4k, connects and starts the worker. Does not show.
    explicit MainWindow(QWidget *parent = nullptr);
    // Hands the worker to deferred deletion; neither stops nor waits for it.
    ~MainWindow() override;

    // The first top-level MainWindow of the application, or null.
    static MainWindow *findInstance();

protected:
    enum class WorkerStart { Start, LeaveIdle };
    // For tests: the same window, its worker created and connected but left unstarted, so its
    // signals can be emitted from the GUI thread without any install work running.
    MainWindow(QWidget *parent, WorkerStart workerStart);
    UpgradeToolThread *upgradeThread() const { return m_upgradeThread; }

protected slots:
    void onSendFinish();
    void onSendProgress(int total, int progress);
    void onSendToUpgrade();
    void onSendToUpgradeStatus(int status);
    void onShowProgress();
    void onCloseClicked();

private:
    // Starts the worker's thread; where it cannot be made, the worker's job runs on this thread
    // once the event loop turns.
    void startWorker();

    MainWindowControls *ui = nullptr;
    UpgradeToolThread *m_upgradeThread = nullptr;
};
