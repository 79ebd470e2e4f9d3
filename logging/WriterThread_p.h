#pragma once

#include <QMutex>
#include <QWaitCondition>

#include <thread>

namespace TavexLogging {

class LogWriterRunnable;

// A dispatcher's one writer thread: made when the first element is handed over, then kept,
// waiting for the next one, until the dispatcher ends. Keeping the output in order and the
// destinations single-threaded takes one writer, and with one kept thread it is created once.
//
// The thread may not be made (at the process's thread limit): start() then says so, and the
// caller runs the element itself. A later start() tries again.
class WriterThread
{
public:
    WriterThread() = default;
    ~WriterThread();
    WriterThread(const WriterThread &) = delete;
    WriterThread &operator=(const WriterThread &) = delete;

    // Any thread, only while the writer is idle (WriterQueue::enqueue gave true): has the
    // writer thread run the element, making the thread first when there is none. False when
    // the thread cannot be made; the element is then still the caller's to run.
    bool start(LogWriterRunnable *element);
    // Waits until the element handed over last has run, then ends the thread. No start()
    // may follow.
    void finish();

private:
    void run();

    QMutex mutex;
    QWaitCondition handedOver;
    LogWriterRunnable *pending = nullptr; // guarded by mutex
    bool finishing = false; // guarded by mutex
    std::thread thread; // guarded by mutex
};

} // namespace TavexLogging
