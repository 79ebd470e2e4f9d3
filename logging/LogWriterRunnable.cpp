#include "LogWriterRunnable_p.h"

#include "LogDispatcher.h"

namespace TavexLogging {

LogWriterRunnable::LogWriterRunnable(LogDispatcher *dispatcher, const QString &message, int level)
    : dispatcher(dispatcher), message(message), level(level)
{
    setAutoDelete(true);
}

void LogWriterRunnable::run()
{
    dispatcher->deliverLine(message, level);
}

LogWriterRunnable::~LogWriterRunnable() = default;

} // namespace TavexLogging
