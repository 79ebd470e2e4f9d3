#include "RunnableRecycler_p.h"

#include "LogWriterRunnable_p.h"

#include <QMutexLocker>

#include <atomic>

namespace TavexLogging {

namespace {
// One lock per this many lines on the writer's side.
constexpr int BatchSize = 32;
// A few bursts' worth; a longer backlog is allocated and freed as it comes.
constexpr int MaxSpareCount = 1024;
// Larger texts are released rather than kept.
constexpr int MaxKeptTextCapacity = 1024;
} // namespace

RunnableRecycler::~RunnableRecycler()
{
    deleteChain(spareFirst);
    deleteChain(batchFirst);
}

LogWriterRunnable *RunnableRecycler::take()
{
    const QMutexLocker lock(&mutex);
    LogWriterRunnable *element = spareFirst;
    if (element) {
        spareFirst = element->next;
        if (!spareFirst)
            spareLast = nullptr;
        --spareCount;
    }
    return element;
}

void RunnableRecycler::giveBack(LogWriterRunnable *element)
{
    QString &text = element->message;
    if (text.isDetached() && text.capacity() <= MaxKeptTextCapacity) {
        // A destination's copy may have been released on another thread just now: order its
        // last reads before the next statement's writes into this buffer.
        std::atomic_thread_fence(std::memory_order_acquire);
        text.resize(0);
    } else {
        text = QString();
    }
    element->next = nullptr;
    if (batchLast)
        batchLast->next = element;
    else
        batchFirst = element;
    batchLast = element;
    if (++batchCount < BatchSize)
        return;

    LogWriterRunnable *const first = batchFirst;
    LogWriterRunnable *const last = batchLast;
    batchFirst = batchLast = nullptr;
    batchCount = 0;
    {
        const QMutexLocker lock(&mutex);
        if (spareCount < MaxSpareCount) {
            if (spareLast)
                spareLast->next = first;
            else
                spareFirst = first;
            spareLast = last;
            spareCount += BatchSize;
            return;
        }
    }
    deleteChain(first);
}

void RunnableRecycler::deleteChain(LogWriterRunnable *first)
{
    while (first) {
        LogWriterRunnable *const next = first->next;
        delete first;
        first = next;
    }
}

} // namespace TavexLogging
