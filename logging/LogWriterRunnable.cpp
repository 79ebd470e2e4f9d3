#include "LogWriterRunnable_p.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"

namespace TavexLogging {

LogWriterRunnable::LogWriterRunnable(LogDispatcher *dispatcher)
    : dispatcher(dispatcher)
{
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
    dispatcher->deliverLine(message, level);
    // Last use of this element here: it may be taken for a new line at once.
    dispatcher->d->recycler.giveBack(this);
}

LogWriterRunnable::~LogWriterRunnable() = default;

} // namespace TavexLogging
