#pragma once

#include "LogLevel.h"

#include <QSharedPointer>
#include <QString>

namespace TavexLogging {

class Destination;
struct LogDispatcherData;

// The process-wide logger: statements queue finished lines, one private writer thread hands
// each line to every attached destination, in queue order.
//
// Threads: global()'s first call, attachDestination and the setters are made before logging
// starts; statements may then be completed on any thread. destroyGlobal drains the queue and
// must not race with statements being completed.
class LogDispatcher
{
public:
    static LogDispatcher &global();
    // Waits until every queued line reached the destinations, then releases them (a file
    // destination closes its file). A later global() creates a fresh dispatcher.
    static void destroyGlobal();

    void attachDestination(QSharedPointer<Destination> destination);

    int thresholdLevel() const;
    void setThresholdLevel(int level);
    bool showsLevelName() const;
    void setShowLevelName(bool show);
    bool showsTimestamp() const;
    void setShowTimestamp(bool show);

    // Reads a level from the start of a line ("TRACE", "DEBUG", "INFO ", "WARN ", "ERROR",
    // "FATAL", case-sensitive); anything else gives Silent and clears *ok.
    static LogLevel levelFromText(const QString &text, bool *ok = nullptr);

private:
    friend class LogStatement;
    friend class LogWriterRunnable;

    LogDispatcher();
    ~LogDispatcher();
    LogDispatcher(const LogDispatcher &) = delete;
    LogDispatcher &operator=(const LogDispatcher &) = delete;

    void queueLine(const QString &line, int level);
    void deliverLine(const QString &line, int level);

    LogDispatcherData *d;
};

} // namespace TavexLogging
