#pragma once

#include <QRunnable>
#include <QString>

namespace TavexLogging {

// One queued line; the pool deletes it after it has run.
class LogWriterRunnable : public QRunnable
{
public:
    LogWriterRunnable(const QString &message, int level);
    void run() override;
    ~LogWriterRunnable() override;

private:
    QString message;
    int level;
};

} // namespace TavexLogging
