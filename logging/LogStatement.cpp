#include "LogStatement.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"
#include "LogLevel.h"
#include "LogWriterRunnable_p.h"
#include "Timestamp_p.h"

namespace TavexLogging {

namespace {

// Trivially destructible, so it stays readable for the whole life of the thread: a statement
// completed by another thread-local object's destructor, after the scratch is gone, sees it
// set and uses a buffer of its own.
thread_local bool scratchDestroyed = false;

// Building a QDebug on a QString is costly (it sets up a text stream), so each thread keeps
// one with its text buffer and reuses it for every statement that is not nested in another.
struct ThreadScratch
{
    ~ThreadScratch() { scratchDestroyed = true; }

    QString text;
    QDebug stream{&text};
    bool inUse = false;
};

// Null once the thread has destroyed its scratch.
ThreadScratch *threadScratch()
{
    if (scratchDestroyed)
        return nullptr;
    thread_local ThreadScratch scratch;
    return &scratch;
}

// Above this the per-thread buffer is released after the statement instead of kept.
constexpr int MaxKeptBufferCapacity = 16 * 1024;

QDebug openStream(std::unique_ptr<QString> &ownBuffer, QString *&buffer)
{
    ThreadScratch *scratch = threadScratch();
    if (!scratch || scratch->inUse) {
        ownBuffer.reset(new QString);
        buffer = ownBuffer.get();
        return QDebug(buffer);
    }
    scratch->inUse = true;
    scratch->text.resize(0);
    buffer = &scratch->text;
    QDebug stream = scratch->stream;
    stream.resetFormat();
    return stream;
}

} // namespace

LogStatement::LogStatement(int level)
    : level(level), buffer(nullptr), debugStream(openStream(ownBuffer, buffer))
{
}

LogStatement::~LogStatement()
{
    try {
        submit();
    } catch (...) {
        // Out of memory while building or queueing: the line is lost, the caller goes on.
    }
    if (!ownBuffer) {
        // The scratch outlives any statement of its thread: both end inside one call.
        ThreadScratch *scratch = threadScratch();
        if (scratch->text.capacity() > MaxKeptBufferCapacity)
            scratch->text.clear();
        scratch->inUse = false;
    }
}

void LogStatement::submit()
{
    const detail::DispatcherPin pin;
    LogDispatcher &dispatcher = pin.dispatcher();
    std::unique_ptr<LogWriterRunnable> element(dispatcher.takeQueueElement());
    QString &line = element->message;
    line.reserve(5 + 1 + 23 + 1 + buffer->size());
    if (dispatcher.showsLevelName()) {
        line += QLatin1String(levelText(level));
        line += QLatin1Char(' ');
    }
    if (dispatcher.showsTimestamp()) {
        detail::appendTimestamp(line);
        line += QLatin1Char(' ');
    }
    line += *buffer;
    element->level = level;
    dispatcher.queueLine(element.release());
}

} // namespace TavexLogging
