#pragma once

#include <QDebug>
#include <QString>

#include <memory>

namespace TavexLogging {

// One log statement on the caller's stack: items are streamed into writer() with QDebug's
// default formatting; the destructor builds the line (level text, time stamp, message) and
// queues it. It never throws into the caller.
class LogStatement
{
public:
    explicit LogStatement(int level);
    ~LogStatement();
    LogStatement(const LogStatement &) = delete;
    LogStatement &operator=(const LogStatement &) = delete;

    QDebug &writer() { return debugStream; }

private:
    void submit();

    int level;
    // Private text for a statement opened while the thread's reusable one is busy
    // (a statement completed inside another statement's items).
    std::unique_ptr<QString> ownBuffer;
    QString *buffer;
    QDebug debugStream;
};

} // namespace TavexLogging
