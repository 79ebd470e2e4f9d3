#pragma once

#include <QMutex>

namespace TavexLogging {

class LogWriterRunnable;

// Finished queue elements of one dispatcher, kept for reuse with their text buffers, so that
// a statement allocates neither. The writer hands them back in batches; any thread
// takes them one at a time, oldest first. Bounded: what is over the bound is deleted.
//
// Every cache line of a kept element was last written by the writer, and take() reads ahead
// the lines of an element that a later take() returns. On AMD processors a core that reads a
// line another core wrote last receives it ready for writing, so the lines arrive while the
// caller does other work. A line the writer had only read would stay shared with the writer's
// core, and the caller would wait at its next atomic step until the writer's copy is
// invalidated; a prefetch for writing does not avoid that.
class RunnableRecycler
{
public:
    RunnableRecycler() = default;
    // Deletes what it keeps; the writer must have finished every element.
    ~RunnableRecycler();
    RunnableRecycler(const RunnableRecycler &) = delete;
    RunnableRecycler &operator=(const RunnableRecycler &) = delete;

    // Any thread: a kept element with an empty message, or null.
    LogWriterRunnable *take();
    // The writer only (WriterQueue), once the element has run.
    void giveBack(LogWriterRunnable *element);

private:
    // A kept element and the memory its text used, to read ahead.
    struct Spare
    {
        LogWriterRunnable *element;
        const char *textBegin;
        const char *textEnd;
    };

    static constexpr int BatchSize = 32;
    // A burst's worth; a longer backlog is allocated and freed as it comes.
    static constexpr int MaxSpareCount = 1024;

    QMutex mutex;
    int spareFirst = 0; // guarded by mutex
    int spareCount = 0; // guarded by mutex
    Spare spares[MaxSpareCount]; // a ring, guarded by mutex
    // The writer's alone, on a cache line of its own: its changes for every line
    // would otherwise slow every statement's take().
    alignas(64) int batchCount = 0;
    Spare batch[BatchSize];
};

} // namespace TavexLogging
