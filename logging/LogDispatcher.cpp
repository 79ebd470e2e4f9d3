#include "LogDispatcher.h"

#include "LogDispatcher_p.h"
#include "LogWriterRunnable_p.h"

#include <QMutexLocker>

namespace TavexLogging {

namespace {
LogDispatcher *globalDispatcher = nullptr;
}

LogDispatcher &LogDispatcher::global()
{
    if (!globalDispatcher)
        globalDispatcher = new LogDispatcher;
    return *globalDispatcher;
}

void LogDispatcher::destroyGlobal()
{
    // The pointer stays set while draining: queued lines deliver through global().
    delete globalDispatcher;
    globalDispatcher = nullptr;
}

LogDispatcher::LogDispatcher()
    : d(new LogDispatcherData)
{
}

LogDispatcher::~LogDispatcher()
{
    d->pool.waitForDone(-1);
    delete d;
}

void LogDispatcher::attachDestination(QSharedPointer<Destination> destination)
{
    d->destinations.append(destination);
}

int LogDispatcher::thresholdLevel() const
{
    return d->thresholdLevel;
}

void LogDispatcher::setThresholdLevel(int level)
{
    d->thresholdLevel = level;
}

bool LogDispatcher::showsLevelName() const
{
    return d->showLevelName;
}

void LogDispatcher::setShowLevelName(bool show)
{
    d->showLevelName = show;
}

bool LogDispatcher::showsTimestamp() const
{
    return d->showTimestamp;
}

void LogDispatcher::setShowTimestamp(bool show)
{
    d->showTimestamp = show;
}

LogLevel LogDispatcher::levelFromText(const QString &text, bool *ok)
{
    if (ok)
        *ok = true;
    for (int level = Trace; level <= Fatal; ++level) {
        if (text.startsWith(QLatin1String(levelTexts[level], 5)))
            return LogLevel(level);
    }
    if (ok)
        *ok = false;
    return Silent;
}

void LogDispatcher::queueLine(const QString &line, int level)
{
    d->pool.start(new LogWriterRunnable(line, level), 0);
}

void LogDispatcher::deliverLine(const QString &line, int level)
{
    // A throwing destination ends this line's delivery only; the next line starts afresh.
    try {
        QMutexLocker locker(&d->mutex);
        for (const QSharedPointer<Destination> &destination : qAsConst(d->destinations))
            destination->writeLine(line, level);
    } catch (...) {
    }
}

} // namespace TavexLogging
