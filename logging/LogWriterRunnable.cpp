#include "LogWriterRunnable_p.h"

#include "LogDispatcher.h"

namespace TavexLogging {

LogWriterRunnable::LogWriterRunnable(const QString &message, int level)
    : message(message), level(level)
{
    setAutoDelete(true);
}

void LogWriterRunnable::run()
{
    LogDispatcher::global().deliverLine(message, level);
}

LogWriterRunnable::~LogWriterRunnable() = default;

} // namespace TavexLogging
