#pragma once

#include <QtGlobal>

#include <atomic>

namespace TavexLogging {

class LogWriterRunnable;

// Lines queued while the writer is busy. The element that finds the writer idle is handed to
// the writer thread; the ones queued after it wait here, and the writer runs them, in queue
// order, before it goes idle. A line then costs its caller one atomic step, not a hand-over
// and its lock. Whoever runs the element that found the writer idle is the writer until it
// goes idle: the writer thread, or the statement's own thread when no writer thread exists.
class WriterQueue
{
public:
    // Any thread. True when the writer was idle: the caller then has the element run, which
    // makes it the writer. Otherwise the element waits for the running writer.
    bool enqueue(LogWriterRunnable *element);
    // The writer: the waiting elements in queue order, linked through `next`; or null,
    // and the writer counts as idle from then on.
    LogWriterRunnable *takeAllOrGoIdle();

private:
    // The last queued element (each links to the one queued before it) and the busy bit.
    static constexpr quintptr Busy = 1;
    // On a cache line of its own: the writer's other changes need not move it between cores.
    alignas(64) std::atomic<quintptr> state{0};
};

} // namespace TavexLogging
