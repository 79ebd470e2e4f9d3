#pragma once
// Shared pieces of the worker tests: a sandbox standing in for the user's machine, the log
// lines of a run, the worker's signals in arrival order, and the records of started programs.

#include "LogCapture.h"
#include "TestWaits.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class UpgradeToolThread;


// A temporary Windows directory, home and desktop, pointed to by WINDIR, HOME and XDG_*; the
// stand-in main tool records its starts in recordPath and shows no window.
class WorkerSandbox
{
public:
    WorkerSandbox();
    ~WorkerSandbox();   // ends every program still running from inside the sandbox

    bool isValid() const { return m_root.isValid(); }
    QString root() const { return m_root.path(); }
    QString windowsDir() const { return m_root.path() + QStringLiteral("/Windows"); }
    QString installDir() const { return windowsDir() + QStringLiteral("/TAVEX HALVERN"); }
    QString mainTool() const { return installDir() + QStringLiteral("/Tavex Lumora.exe"); }
    QString upgradeFile() const { return installDir() + QStringLiteral("/Upgrade/Tavex Lumora.exe"); }
    QString releaseIni() const { return installDir() + QStringLiteral("/release_version.ini"); }
    QString desktop() const { return m_desktop; }
    QString recordPath() const { return m_root.path() + QStringLiteral("/starts.jsonl"); }
    QString scriptRecordPath() const { return m_root.path() + QStringLiteral("/script-starts.txt"); }

    // Moves the desktop (and home) to a folder whose path has the given length.
    void useDesktopPathOfLength(int length);
    // Environment for child processes started by the test itself.
    void applyEnvironment() const;

    // Copies a file into place, creating its folders; executable keeps or drops the run bits.
    static bool place(const QString &source, const QString &target, bool executable = true);

    // The starts the stand-in main tool recorded: argument vectors, program first.
    QList<QStringList> standinStarts() const;
    // The starts the quick script recorded: its arguments joined by "|".
    QStringList scriptStarts() const;

    void endPrograms() const;

private:
    QTemporaryDir m_root;
    QString m_desktop;
};

// The worker's signals as they reach the GUI thread, e.g. "progress 920", "toUpgrade",
// "status 1000", "show", "finish".
class SignalRecorder : public QObject
{
public:
    explicit SignalRecorder(UpgradeToolThread *worker);

    QStringList events;
    QList<int> progress;   // the progress values in order
    bool totalAlways1000 = true;
    bool ended = false;    // sendFinish or sendToUpgradeStatus arrived
};

// Runs the worker to its end (final signal delivered); false on timeout.
bool runWorker(UpgradeToolThread &worker, SignalRecorder &recorder);

// Ascending values from..to (inclusive) in steps of step.
QList<int> progressRange(int from, int to, int step);

// A log message as the worker streams it: every item is followed by a blank.
QString line(const QString &text);
QString quoted(const QString &text);
// The worker's own messages, without those of the process and desktop searches it calls, and
// with the machine's free space in line S1 replaced by N.
QStringList workerLines(const QStringList &log);
QByteArray readFile(const QString &path);
// Every file below dir, relative, sorted.
QStringList filesBelow(const QString &dir);
