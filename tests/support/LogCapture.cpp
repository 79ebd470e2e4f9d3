/*
 * Collects log lines in memory for tests. start() empties the store and attaches a destination
 * that appends each line under a mutex. take() destroys the global dispatcher first, so queued
 * lines arrive, then removes each line's level and time-stamp prefix.
 */
#include "LogCapture.h"

#include "TavexLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

QMutex captureMutex;
QStringList capturedLines;

// The int argument is ignored; only the formatted line is kept.
void captureLine(const QString &line, int)
{
    QMutexLocker lock(&captureMutex);
    capturedLines << line;
}

} // namespace

void LogCapture::start()
{
    {
        QMutexLocker lock(&captureMutex);
        capturedLines.clear();
    }
    TavexLogging::LogDispatcher::global().attachDestination(
        TavexLogging::createFunctorDestination(&captureLine));
}

QStringList LogCapture::take()
{
    TavexLogging::LogDispatcher::destroyGlobal();
    static const QRegularExpression prefix(
        QStringLiteral("^(TRACE|DEBUG|INFO |WARN |ERROR|FATAL) "
                       "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3} "));
    QMutexLocker lock(&captureMutex);
    QStringList messages;
    for (const QString &line : qAsConst(capturedLines)) {
        QString message = line;
        messages << message.remove(prefix);
    }
    capturedLines.clear();
    return messages;
}
