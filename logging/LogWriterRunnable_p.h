#pragma once

#include <QRunnable>
#include <QString>

namespace TavexLogging {

class LogDispatcher;

// One queued line. It delivers to the dispatcher it was queued on, which drains its pool
// before it is destroyed. Once run, it goes back to that dispatcher for reuse, so the pool
// does not delete it; the dispatcher does, when it is destroyed.
class LogWriterRunnable : public QRunnable
{
public:
    explicit LogWriterRunnable(LogDispatcher *dispatcher);
    void run() override;
    ~LogWriterRunnable() override;

    QString message;
    int level = 0;

private:
    friend class RunnableRecycler;

    LogDispatcher *const dispatcher;
    LogWriterRunnable *nextSpare = nullptr;
};

} // namespace TavexLogging
