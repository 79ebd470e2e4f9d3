#include "LogStatement.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"
#include "LogLevel.h"
#include "LogWriterRunnable_p.h"
#include "Timestamp_p.h"

#include <algorithm>
#include <optional>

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
    const char *const levelName = dispatcher.showsLevelName() ? levelText(level) : nullptr;
    std::optional<detail::Timestamp> stamp;
    if (dispatcher.showsTimestamp())
        stamp.emplace();

    // The length first and one resize: a kept buffer is written in place.
    const int levelLength = levelName ? int(qstrlen(levelName)) : 0;
    int length = buffer->size();
    if (levelName)
        length += levelLength + 1;
    if (stamp)
        length += stamp->length() + 1;
    QString &line = element->message;
    line.resize(length);
    QChar *out = line.data();
    if (levelName) {
        out = std::transform(levelName, levelName + levelLength, out, [](char c) { return QLatin1Char(c); });
        *out++ = QLatin1Char(' ');
    }
    if (stamp) {
        out = stamp->write(out);
        *out++ = QLatin1Char(' ');
    }
    std::copy(buffer->constBegin(), buffer->constEnd(), out);
    element->level = level;
    dispatcher.queueLine(element.release());
}

} // namespace TavexLogging
