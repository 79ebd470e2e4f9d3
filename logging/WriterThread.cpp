/*
 * Runs handed-over elements on one kept std::thread. start() stores an element in pending and
 * wakes run(). run() takes the element, runs it without the lock and then waits again. finish()
 * sets finishing and joins the thread.
 */
#include "WriterThread_p.h"

#include "LogWriterRunnable_p.h"

#include <QMutexLocker>

#include <utility>

namespace TavexLogging {

WriterThread::~WriterThread()
{
    finish();
}

bool WriterThread::start(LogWriterRunnable *element)
{
    const QMutexLocker lock(&mutex);
    if (!thread.joinable()) {
        // std::thread rather than QThread: it reports a thread it could not make (by throwing),
        // where QThread::start only warns.
        try {
            thread = std::thread(&WriterThread::run, this);
        } catch (...) {
            return false;
        }
    }
    pending = element;
    handedOver.wakeOne();
    return true;
}

void WriterThread::finish()
{
    std::thread ending;
    {
        const QMutexLocker lock(&mutex);
        finishing = true;
        ending = std::move(thread);
        handedOver.wakeOne();
    }
    // Joined outside the lock, since run() needs the lock to see finishing and return.
    if (ending.joinable())
        ending.join();
}

void WriterThread::run()
{
    QMutexLocker lock(&mutex);
    for (;;) {
        // Pending is checked before finishing, so an element handed over before finish() still
        // runs before the thread returns.
        if (LogWriterRunnable *element = std::exchange(pending, nullptr)) {
            lock.unlock();
            element->run();
            lock.relock();
        } else if (finishing) {
            return;
        } else {
            handedOver.wait(&mutex);
        }
    }
}

} // namespace TavexLogging
