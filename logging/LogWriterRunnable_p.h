#pragma once

#include <QRunnable>
#include <QString>

namespace TavexLogging {

class LogDispatcher;

// One queued line. It delivers to the dispatcher it was queued on, which waits for its writer
// before it is destroyed. Run by the writer thread (or, when that cannot be made, by the
// statement that queued it), it also runs the lines queued behind it while it ran
// (WriterQueue). Once run, an element goes back to its dispatcher for reuse; the dispatcher
// deletes it when it is destroyed.
//
// On a cache line of its own: the writer writes the lines of the elements it works on, and a
// neighbour in memory (another element, a text) would take the line from the caller that
// fills this element.
class alignas(64) LogWriterRunnable : public QRunnable
{
public:
    explicit LogWriterRunnable(LogDispatcher *dispatcher);
    void run() override;
    ~LogWriterRunnable() override;

    QString message;
    int level = 0;

private:
    friend class RunnableRecycler;
    friend class WriterQueue;

    void deliver();

    LogDispatcher *const dispatcher;
    // The element after this one, while it waits in the writer queue.
    LogWriterRunnable *next = nullptr;
};

} // namespace TavexLogging
