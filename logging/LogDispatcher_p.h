#pragma once

#include "Destination.h"
#include "LogLevel.h"

#include <QMutex>
#include <QSharedPointer>
#include <QThreadPool>
#include <QVector>

namespace TavexLogging {

struct LogDispatcherData
{
    LogDispatcherData()
    {
        // One writer thread keeps the output in order and the destinations single-threaded;
        // it never expires, so it is created once.
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(-1);
        destinations.reserve(2);
    }

    QThreadPool pool;
    QMutex mutex;
    int thresholdLevel = LogLevel::Info;
    QVector<QSharedPointer<Destination>> destinations;
    bool showTimestamp = true;
    bool showLevelName = true;
};

} // namespace TavexLogging
