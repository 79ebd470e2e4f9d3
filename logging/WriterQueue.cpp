#include "WriterQueue_p.h"

#include "LogWriterRunnable_p.h"

namespace TavexLogging {

namespace {
LogWriterRunnable *elementOf(quintptr state)
{
    return reinterpret_cast<LogWriterRunnable *>(state & ~quintptr(1));
}
} // namespace

bool WriterQueue::enqueue(LogWriterRunnable *element)
{
    quintptr seen = state.load(std::memory_order_relaxed);
    for (;;) {
        if (!(seen & Busy)) {
            // Idle means nothing waits: the element becomes the writer's next run.
            if (state.compare_exchange_weak(seen, Busy, std::memory_order_acquire, std::memory_order_relaxed))
                return true;
            continue;
        }
        element->next = elementOf(seen);
        if (state.compare_exchange_weak(seen, quintptr(element) | Busy, std::memory_order_release,
                                        std::memory_order_relaxed))
            return false;
    }
}

LogWriterRunnable *WriterQueue::takeAllOrGoIdle()
{
    quintptr taken = state.exchange(Busy, std::memory_order_acquire);
    if (!elementOf(taken)) {
        quintptr expected = Busy;
        if (state.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
            return nullptr;
        // An element came in meanwhile; elements only ever come in while busy.
        taken = state.exchange(Busy, std::memory_order_acquire);
    }
    // Last queued first: turn the chain round into queue order.
    LogWriterRunnable *ordered = nullptr;
    for (LogWriterRunnable *element = elementOf(taken); element;) {
        LogWriterRunnable *const before = element->next;
        element->next = ordered;
        ordered = element;
        element = before;
    }
    return ordered;
}

} // namespace TavexLogging
