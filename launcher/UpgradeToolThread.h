#pragma once
// The install worker: one run() per start installs, upgrades or hands over, then launches the
// main tool. It never touches a widget; it reports through queued signals only.

#include <QThread>
#include <QString>
#include <QStringList>

class UpgradeToolThread : public QThread
{
    Q_OBJECT
public:
    UpgradeToolThread();
    ~UpgradeToolThread() override;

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
    void unZipResourceFiles(const QString &zipPath, const QString &destDir);
    void unZipResourceMainTool();

    double m_progress;
};
