#pragma once

#include "Destination.h"
#include "LogLevel.h"
#include "RunnableRecycler_p.h"
#include "WriterQueue_p.h"
#include "WriterThread_p.h"

#include <QMutex>
#include <QSharedPointer>
#include <QVector>

namespace TavexLogging {

class LogDispatcher;

struct LogDispatcherData
{
    LogDispatcherData() { destinations.reserve(2); }

    WriterThread writer;
    // Taken by the writer for every line: kept off the cache line of the fields below, which
    // every statement reads.
    alignas(64) QMutex mutex;
    alignas(64) int thresholdLevel = LogLevel::Info;
    QVector<QSharedPointer<Destination>> destinations;
    bool showTimestamp = true;
    bool showLevelName = true;
    // The dispatcher set aside before this one, while this one waits to be destroyed.
    LogDispatcher *retiredBefore = nullptr;
    WriterQueue queue;
    // Declared last: destroyed first, once the writer has finished every element.
    RunnableRecycler recycler;
};

namespace detail {

// The process-wide dispatcher, created when there is none, kept from destroyGlobal while the
// pin lives. For the library's own steps: the thread that holds it must not wait in
// destroyGlobal. Only destinations run while it is held, when a statement writes its line
// itself for want of a writer thread, and a destroyGlobal made there does not wait.
class DispatcherPin
{
public:
    DispatcherPin();
    ~DispatcherPin();
    DispatcherPin(const DispatcherPin &) = delete;
    DispatcherPin &operator=(const DispatcherPin &) = delete;

    LogDispatcher &dispatcher() const { return *pinned; }

private:
    LogDispatcher *pinned;
    unsigned slot;
};

} // namespace detail
} // namespace TavexLogging
