#pragma once

#include <QDebug>
#include <QString>

#include <memory>

namespace TavexLogging {

// One log statement on the caller's stack: items are streamed into writer() with QDebug's
// default formatting; the destructor reads the clock and queues the message with its level
// and time, which the writer thread puts in front of it. It never throws into the caller.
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
