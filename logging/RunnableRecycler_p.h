#pragma once

#include <QMutex>

namespace TavexLogging {

class LogWriterRunnable;

// Finished queue elements of one dispatcher, kept for reuse with their text buffers, so that
// a statement allocates neither. The writer thread hands them back in batches; any thread
// takes them one at a time. Bounded: what is over the bound is deleted.
class RunnableRecycler
{
public:
    RunnableRecycler() = default;
    // Deletes what it keeps; the pool must have finished every element.
    ~RunnableRecycler();
    RunnableRecycler(const RunnableRecycler &) = delete;
    RunnableRecycler &operator=(const RunnableRecycler &) = delete;

    // Any thread: a kept element with an empty message, or null.
    LogWriterRunnable *take();
    // The writer thread only, once the element has run.
    void giveBack(LogWriterRunnable *element);

private:
    static void deleteChain(LogWriterRunnable *first);

    QMutex mutex;
    // Oldest first: an element the writer finished long ago is less likely still in its cache.
    LogWriterRunnable *spareFirst = nullptr; // guarded by mutex
    LogWriterRunnable *spareLast = nullptr;  // guarded by mutex
    int spareCount = 0;                      // guarded by mutex
    // The writer thread's alone, on a cache line of its own: its changes for every line
    // would otherwise slow every statement's take().
    alignas(64) LogWriterRunnable *batchFirst = nullptr;
    LogWriterRunnable *batchLast = nullptr;
    int batchCount = 0;
};

} // namespace TavexLogging
