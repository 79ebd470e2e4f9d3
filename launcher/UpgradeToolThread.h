#pragma once
// The install worker: one run() per start installs, upgrades or hands over, then launches the
// main tool. It never touches a widget; it reports through signals only, which reach the window
// queued (directly where no thread could be made for it, see runWithoutThread).

#include <QThread>
#include <QString>
#include <QStringList>

class UpgradeToolThread : public QThread
{
    Q_OBJECT
public:
    UpgradeToolThread();
    ~UpgradeToolThread() override;

    // run() on the calling thread, for when the thread cannot be started. The signals then reach
    // receivers on that thread directly, each as it is emitted.
    void runWithoutThread() { run(); }

signals:
    void sendFinish();
    void sendProgress(int total, int progress);
    void sendNewProcess(QString process, QStringList parameter);
    void sendToUpgrade();
    void sendToUpgradeStatus(int status);
    void sendShowProgress();

protected:
    void run() override;

private:
    friend class PayloadExtractionAccess;   // tests and benchmarks call the two extractors
    struct RunState;

    void unZipResourceFiles(const QString &zipPath, const QString &destDir);
    void unZipResourceMainTool();

    void setProgress(double value);
    void addProgress(double step);
    void decideInstall(RunState &state);
    bool installStep();
    bool examineMainTool(RunState &state);
    void launchAndWatch(RunState &state);
    void createDesktopShortcut();
    bool upgradeGroupNamesUpgradeFile(const RunState &state) const;
    void finishRun(const RunState &state);

    double m_progress;
};
