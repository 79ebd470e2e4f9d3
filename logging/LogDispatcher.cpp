#include "LogDispatcher.h"

#include "LogDispatcher_p.h"
#include "LogWriterRunnable_p.h"
#include "Timestamp_p.h"

#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <memory>
#include <utility>

namespace TavexLogging {

namespace {

// Constant-initialised and trivially destructible: usable at any time in the process's life.
std::atomic<LogDispatcher *> globalDispatcher{nullptr};
// Statements that use the dispatcher are counted in the slot of the epoch they began in.
// destroyGlobal unpublishes the dispatcher, moves the epoch on and waits until the old slot
// is empty: a statement that began later can only have found the new pointer. One set aside
// from inside a destination keeps its epoch until the next destroy moves it on.
std::atomic<unsigned> epoch{0};
std::atomic<int> users[2] = {};
// The published dispatcher's threshold, for call sites: one load instead of a pin. Written
// under `lifecycle` with the pointer; a fresh dispatcher starts at Info.
std::atomic<int> globalThreshold{LogLevel::Info};
// Creation, unpublishing and threshold changes of the published dispatcher, the epoch's moves
// and the list of dispatchers set aside.
QBasicMutex lifecycle;
// Held for a whole destroyGlobal, so that destroys are one after the other and a second call
// returns only once the first one's lines are written.
QBasicMutex destruction;
// Dispatchers that destroyGlobal set aside from inside a destination, newest first, linked
// through retiredBefore; the next destroyGlobal made elsewhere destroys them. Guarded by
// `lifecycle`.
LogDispatcher *retired = nullptr;
// Set while this thread hands lines to destinations: a destroyGlobal made there must not wait
// for the delivery it is part of.
thread_local bool deliveringLines = false;

// Under `lifecycle`: takes the process-wide dispatcher out of reach; null when there is none.
LogDispatcher *unpublishGlobal()
{
    LogDispatcher *dispatcher = globalDispatcher.exchange(nullptr);
    if (dispatcher)
        globalThreshold.store(LogLevel::Info, std::memory_order_relaxed);
    return dispatcher;
}

} // namespace

namespace detail {

DispatcherPin::DispatcherPin()
{
    for (;;) {
        const unsigned began = epoch.load();
        slot = began & 1u;
        users[slot].fetch_add(1);
        if (epoch.load() == began) {
            pinned = globalDispatcher.load(std::memory_order_acquire);
            if (pinned)
                return;
        }
        users[slot].fetch_sub(1, std::memory_order_release);
        // Created unpinned: a destroy waiting for the pins never waits for a creation.
        if (!globalDispatcher.load(std::memory_order_acquire))
            LogDispatcher::createGlobal();
    }
}

DispatcherPin::~DispatcherPin()
{
    users[slot].fetch_sub(1, std::memory_order_release);
}

} // namespace detail

LogDispatcher &LogDispatcher::global()
{
    if (LogDispatcher *dispatcher = globalDispatcher.load(std::memory_order_acquire))
        return *dispatcher;
    return *createGlobal();
}

int LogDispatcher::globalThresholdLevel()
{
    return globalThreshold.load(std::memory_order_relaxed);
}

void LogDispatcher::destroyGlobal()
{
    if (deliveringLines) {
        const QMutexLocker lock(&lifecycle);
        if (LogDispatcher *dispatcher = unpublishGlobal()) {
            dispatcher->d->retiredBefore = retired;
            retired = dispatcher;
        }
        return;
    }

    const QMutexLocker serial(&destruction);
    LogDispatcher *ending;
    unsigned old;
    {
        // The set-aside ones and the epoch's move together: every dispatcher taken here was
        // published in the epoch that ends, or drained by an earlier destroy.
        const QMutexLocker lock(&lifecycle);
        ending = retired;
        retired = nullptr;
        if (LogDispatcher *dispatcher = unpublishGlobal()) {
            dispatcher->d->retiredBefore = ending;
            ending = dispatcher;
        }
        if (!ending)
            return;
        old = epoch.fetch_add(1);
    }
    while (users[old & 1u].load() != 0)
        QThread::yieldCurrentThread();
    // Nothing can reach them now; their queued lines still deliver to them while they drain,
    // the oldest dispatcher's first.
    LogDispatcher *oldestFirst = nullptr;
    while (ending) {
        LogDispatcher *const before = std::exchange(ending->d->retiredBefore, oldestFirst);
        oldestFirst = ending;
        ending = before;
    }
    while (oldestFirst) {
        LogDispatcher *const next = oldestFirst->d->retiredBefore;
        delete oldestFirst;
        oldestFirst = next;
    }
}

LogDispatcher *LogDispatcher::createGlobal()
{
    const QMutexLocker lock(&lifecycle);
    LogDispatcher *dispatcher = globalDispatcher.load(std::memory_order_relaxed);
    if (!dispatcher) {
        detail::prepareTimestamps();
        dispatcher = new LogDispatcher;
        globalThreshold.store(dispatcher->d->thresholdLevel, std::memory_order_relaxed);
        globalDispatcher.store(dispatcher, std::memory_order_release);
    }
    return dispatcher;
}

LogDispatcher::LogDispatcher()
    : d(new LogDispatcherData)
{
}

LogDispatcher::~LogDispatcher()
{
    d->writer.finish();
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
    const QMutexLocker lock(&lifecycle);
    d->thresholdLevel = level;
    if (globalDispatcher.load(std::memory_order_relaxed) == this)
        globalThreshold.store(level, std::memory_order_relaxed);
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

LogWriterRunnable *LogDispatcher::takeQueueElement()
{
    if (LogWriterRunnable *element = d->recycler.take())
        return element;
    std::unique_ptr<LogWriterRunnable> element(new LogWriterRunnable(this));
    // Room for a usual line with its prefix, so that the statement writing it need not grow it.
    element->message.reserve(256);
    return element.release();
}

void LogDispatcher::queueLine(LogWriterRunnable *line)
{
    // Without a writer thread this statement takes the writer's part: it writes its line and
    // the ones queued behind it meanwhile, so nothing waits for a writer that never runs.
    if (d->queue.enqueue(line) && !d->writer.start(line))
        line->run();
}

void LogDispatcher::deliverLine(const QString &line, int level)
{
    // Nested when a destination's own statement finds a fresh dispatcher's writer idle.
    const bool nested = std::exchange(deliveringLines, true);
    // A throwing destination ends this line's delivery only; the next line starts afresh.
    try {
        QMutexLocker locker(&d->mutex);
        for (const QSharedPointer<Destination> &destination : qAsConst(d->destinations))
            destination->writeLine(line, level);
    } catch (...) {
    }
    deliveringLines = nested;
}

} // namespace TavexLogging
