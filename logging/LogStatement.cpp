#include "LogStatement.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"
#include "LogWriterRunnable_p.h"

#include <QDateTime>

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
    LogWriterRunnable *const element = dispatcher.takeQueueElement();
    element->level = level;
    element->withLevelName = dispatcher.showsLevelName();
    element->withTimestamp = dispatcher.showsTimestamp();
    if (element->withTimestamp)
        element->time = QDateTime::currentMSecsSinceEpoch();
    // The statement's text goes with the line and the element's empty one serves the thread's
    // next statement: the caller copies no text, and the writer completes the line.
    element->message.swap(*buffer);
    dispatcher.queueLine(element);
}

} // namespace TavexLogging
