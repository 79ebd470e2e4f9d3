#include "LogWriterRunnable_p.h"

#include "LogDispatcher.h"
#include "LogDispatcher_p.h"

namespace TavexLogging {

LogWriterRunnable::LogWriterRunnable(LogDispatcher *dispatcher)
    : dispatcher(dispatcher)
{
    setAutoDelete(false);
}

void LogWriterRunnable::run()
{
    dispatcher->deliverLine(message, level);
    dispatcher->d->recycler.giveBack(this);
}

LogWriterRunnable::~LogWriterRunnable() = default;

} // namespace TavexLogging
