#include "LogWriterRunnable_p.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"
#include "LogLevel.h"
#include "Timestamp_p.h"

namespace TavexLogging {

LogWriterRunnable::LogWriterRunnable(LogDispatcher *dispatcher)
    : dispatcher(dispatcher)
{
    setAutoDelete(false);
}

void LogWriterRunnable::run()
{
    LogDispatcherData *const owner = dispatcher->d;
    deliver();
    while (LogWriterRunnable *element = owner->queue.takeAllOrGoIdle()) {
        while (element) {
            LogWriterRunnable *const following = element->next;
            element->deliver();
            element = following;
        }
    }
}

void LogWriterRunnable::deliver()
{
    dispatcher->deliverLine(*this);
    // Last use of this element here: it may be taken for a new line at once.
    dispatcher->d->recycler.giveBack(this);
}

void LogWriterRunnable::completeLine()
{
    QChar prefix[5 + 1 + detail::MaxTimestampLength + 1];
    QChar *out = prefix;
    if (withLevelName) {
        for (const char *name = levelText(level); *name; ++name)
            *out++ = QLatin1Char(*name);
        *out++ = QLatin1Char(' ');
    }
    if (withTimestamp) {
        out = detail::writeTimestamp(time, out);
        *out++ = QLatin1Char(' ');
    }
    message.insert(0, prefix, int(out - prefix));
}

LogWriterRunnable::~LogWriterRunnable() = default;

} // namespace TavexLogging
