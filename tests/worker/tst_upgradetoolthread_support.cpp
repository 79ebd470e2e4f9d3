#include "tst_upgradetoolthread_support.h"

#include "TavexLog.h"
#include "UpgradeToolThread.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QVector>

WorkerSandbox::WorkerSandbox()
{
    m_desktop = m_root.path() + QStringLiteral("/home/Desktop");
    QDir().mkpath(windowsDir());
    QDir().mkpath(m_desktop);
    QDir().mkpath(m_root.path() + QStringLiteral("/config"));
    applyEnvironment();
}

WorkerSandbox::~WorkerSandbox()
{
    endPrograms();
}

void WorkerSandbox::useDesktopPathOfLength(int length)
{
    QString home = m_root.path() + QStringLiteral("/h");
    // Each loop pass adds exactly min(left, 100) characters. For example, with a root of 20
    // characters and length 250, home starts at 22 characters, missing is 250 - 30 = 220, and
    // segments of 100, 100 and 20 give 250. A length below the root plus 10 leaves that minimum.
    const int missing = length - int(home.size() + QStringLiteral("/Desktop").size());
    for (int left = missing; left > 0; left -= 100)
        home += QLatin1Char('/') + QString(qMin(left, 100) - 1, QLatin1Char('d'));
    m_desktop = home + QStringLiteral("/Desktop");
    QDir().mkpath(m_desktop);
    applyEnvironment();
}

void WorkerSandbox::applyEnvironment() const
{
    // HOME is the desktop's parent, so moving the desktop also moves home.
    const QString home = QFileInfo(m_desktop).path();
    qputenv("WINDIR", QFile::encodeName(windowsDir()));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/cache")));
    qputenv("TAVEX_STANDIN_RECORD", QFile::encodeName(recordPath()));
    qputenv("TAVEX_STANDIN_NO_WINDOW", "1");
    qputenv("TAVEX_STANDIN_LIFETIME_MS", "8000");
    qputenv("TAVEX_TEST_SCRIPT_RECORD", QFile::encodeName(scriptRecordPath()));
}

bool WorkerSandbox::place(const QString &source, const QString &target, bool executable)
{
    QDir().mkpath(QFileInfo(target).path());
    // QFile::copy refuses to overwrite an existing target, so any old copy is removed first.
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return false;
    // Only owner bits are set, and every other permission is dropped.
    QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        permissions |= QFileDevice::ExeOwner;
    return QFile::setPermissions(target, permissions);
}

QList<QStringList> WorkerSandbox::standinStarts() const
{
    QList<QStringList> starts;
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return starts;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // This skips the empty piece after the final newline.
        if (line.isEmpty())
            continue;
        QStringList start;
        // A line that is not a JSON array still adds an empty start.
        const QJsonArray array = QJsonDocument::fromJson(line).array();
        for (const QJsonValue &value : array)
            start << value.toString();
        starts << start;
    }
    return starts;
}

QStringList WorkerSandbox::scriptStarts() const
{
    QFile file(scriptRecordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void WorkerSandbox::endPrograms() const
{
    // Without a valid root the prefix would be just "/", which matches nearly every process.
    if (!m_root.isValid())
        return;
    QVector<platform::ProcessEntry> processes;
    if (!platform::processSnapshot(&processes))
        return;
    const QString prefix = m_root.path() + QLatin1Char('/');
    for (const platform::ProcessEntry &process : qAsConst(processes)) {
        QStringList modules;
        // A process is skipped when its module list can't be read or is empty. It is killed when
        // its first module lies inside the root.
        if (!platform::moduleSnapshot(process.processId, &modules) || modules.isEmpty())
            continue;
        if (modules.first().startsWith(prefix))
            QProcess::execute(QStringLiteral("kill"),
                              {QStringLiteral("-KILL"), QString::number(process.processId)});
    }
}

SignalRecorder::SignalRecorder(UpgradeToolThread *worker)
{
    // Context object in the GUI thread: every signal arrives queued, as in the window.
    connect(worker, &UpgradeToolThread::sendFinish, this, [this] {
        events << QStringLiteral("finish");
        ended = true;
    });
    connect(worker, &UpgradeToolThread::sendProgress, this, [this](int total, int value) {
        events << QStringLiteral("progress %1").arg(value);
        progress << value;
        // Once any total differs from 1000, the flag stays false.
        totalAlways1000 = totalAlways1000 && total == 1000;
    });
    connect(worker, &UpgradeToolThread::sendNewProcess, this,
            [this](const QString &, const QStringList &) { events << QStringLiteral("newProcess"); });
    connect(worker, &UpgradeToolThread::sendToUpgrade, this,
            [this] { events << QStringLiteral("toUpgrade"); });
    connect(worker, &UpgradeToolThread::sendToUpgradeStatus, this, [this](int status) {
        events << QStringLiteral("status %1").arg(status);
        ended = true;
    });
    connect(worker, &UpgradeToolThread::sendShowProgress, this,
            [this] { events << QStringLiteral("show"); });
}

bool runWorker(UpgradeToolThread &worker, SignalRecorder &recorder)
{
    worker.start();
    // qWaitFor keeps the event loop running, so the queued signals can reach the recorder while it
    // polls.
    const bool ended = QTest::qWaitFor([&] { return recorder.ended; }, kGenerousWaitMs);
    // This lets the thread itself end after its last signal. processEvents then delivers anything
    // queued late.
    worker.wait(kGenerousWaitMs);
    QCoreApplication::processEvents();
    return ended && worker.isFinished();
}

QList<int> progressRange(int from, int to, int step)
{
    QList<int> values;
    // For example, (900, 1000, 20) gives 900, 920, …, 1000, six values. When to is not reached
    // exactly, the last value stays below it.
    for (int value = from; value <= to; value += step)
        values << value;
    return values;
}

QString line(const QString &text)
{
    return text + QLatin1Char(' ');
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QStringList workerLines(const QStringList &log)
{
    // The "$" matches only at the very end, after the blank that every streamed item ends with.
    static const QRegularExpression size(QStringLiteral("Size: \\d+ MB $"));
    QStringList lines;
    for (QString message : log) {
        if (message.startsWith(QLatin1String("checkTavexHalvernRunning"))
            || message.startsWith(QLatin1String("desktopHasExeWithProductName")))
            continue;
        lines << message.replace(size, QStringLiteral("Size: N MB "));
    }
    return lines;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A marker is returned instead of an empty array, so an unreadable file never matches expected
    // empty content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList filesBelow(const QString &dir)
{
    QStringList files;
    // Hidden files are listed as well, and folders themselves are not. Sorting keeps the order the
    // same on every run.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
}
