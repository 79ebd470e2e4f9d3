#pragma once

#include "LogLevel.h"

#include <QSharedPointer>
#include <QString>

namespace TavexLogging {

class Destination;
class LogWriterRunnable;
struct LogDispatcherData;
namespace detail {
class DispatcherPin;
}

// The process-wide logger: statements queue finished lines, one private writer thread hands
// each line to every attached destination, in queue order. While that thread cannot be made
// (the process is at its thread limit), a statement that finds no writer at work writes the
// lines itself, and a later one tries to make the thread again.
//
// Threads: statements may be completed on any thread at any time, also while destroyGlobal
// runs (they then reach a fresh dispatcher). attachDestination and the setters are made
// before logging starts, and a reference from global() is not used after destroyGlobal.
class LogDispatcher
{
public:
    // The process-wide dispatcher, created when there is none.
    static LogDispatcher &global();
    // Waits until every queued line reached the destinations, then releases them (a file
    // destination closes its file). A later global() creates a fresh dispatcher.
    //
    // Called from inside a destination it cannot wait for the delivery that it is part of: it
    // sets the dispatcher aside and returns at once. Statements after it reach a fresh
    // dispatcher; the lines queued before it, the one being delivered included, still reach
    // every destination, and the next destroyGlobal made outside a destination waits for them
    // and releases the dispatcher set aside too.
    static void destroyGlobal();
    // The process-wide dispatcher's threshold, for call sites: Info while there is none, as a
    // new one starts with it. Safe against a concurrent destroyGlobal; creates nothing.
    static int globalThresholdLevel();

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
    friend class detail::DispatcherPin;

    LogDispatcher();
    ~LogDispatcher();
    // Creates the process-wide dispatcher unless another thread just did; returns it.
    static LogDispatcher *createGlobal();
    LogDispatcher(const LogDispatcher &) = delete;
    LogDispatcher &operator=(const LogDispatcher &) = delete;

    // A queue element for one line: a recycled one, or a new one.
    LogWriterRunnable *takeQueueElement();
    void queueLine(LogWriterRunnable *line);
    void deliverLine(const QString &line, int level);

    LogDispatcherData *d;
};

} // namespace TavexLogging
