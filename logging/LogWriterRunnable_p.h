#pragma once

#include <QRunnable>
#include <QString>

namespace TavexLogging {

class LogDispatcher;

// One queued line; the pool deletes it after it has run. It delivers to the dispatcher it
// was queued on, which drains its pool before it is destroyed.
class LogWriterRunnable : public QRunnable
{
public:
    LogWriterRunnable(LogDispatcher *dispatcher, const QString &message, int level);
    void run() override;
    ~LogWriterRunnable() override;

private:
    LogDispatcher *dispatcher;
    QString message;
    int level;
};

} // namespace TavexLogging
