#pragma once

#include <QtGlobal>

#include <atomic>

namespace TavexLogging {

class LogWriterRunnable;

// Lines queued while the writer is busy. The element that finds the writer idle is started
// on the pool; the ones queued after it wait here, and the writer runs them, in queue order,
// before it goes idle. A line then costs its caller one atomic step, not a start on the pool
// and its lock, which the writer takes for every element it runs.
class WriterQueue
{
public:
    // Any thread. True when the writer was idle: the caller then starts the element on the
    // pool. Otherwise the element waits for the running writer.
    bool enqueue(LogWriterRunnable *element);
    // The writer thread: the waiting elements in queue order, linked through `next`; or null,
    // and the writer counts as idle from then on.
    LogWriterRunnable *takeAllOrGoIdle();

private:
    // The last queued element (each links to the one queued before it) and the busy bit.
    static constexpr quintptr Busy = 1;
    // On a cache line of its own: the writer's other changes need not move it between cores.
    alignas(64) std::atomic<quintptr> state{0};
};

} // namespace TavexLogging
