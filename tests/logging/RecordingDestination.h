#pragma once

#include "Destination.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QVector>

#include <stdexcept>

// A deterministic destination for asynchronous tests: records every line it is given and can
// be told to throw for a line or to hold the writer thread until the test releases it.
// It keeps the dispatcher's own text of each line unless copyText is set.
class RecordingDestination : public TavexLogging::Destination
{
public:
    void writeLine(const QString &message, int level) override
    {
        {
            QMutexLocker locker(&mutex);
            lines.append(copyText ? QString(message.constData(), message.size()) : message);
            levels.append(level);
            arrived.release();
            if (holdNext) {
                holdNext = false;
                locker.unlock();
                held.release();
                resume.acquire();
            }
        }
        if (!throwOn.isEmpty() && message.contains(throwOn))
            throw std::runtime_error("destination failure");
    }
    bool isUsable() override { return true; }

    // The writer thread blocks inside the next line until release() is called;
    // waitUntilHeld() returns once it is blocked there.
    void holdNextLine()
    {
        QMutexLocker locker(&mutex);
        holdNext = true;
    }
    void waitUntilHeld() { held.acquire(); }
    void release() { resume.release(); }
    // Returns once `count` more lines have arrived.
    void waitForLines(int count) { arrived.acquire(count); }

    QStringList recordedLines() const
    {
        QMutexLocker locker(&mutex);
        return lines;
    }
    QVector<int> recordedLevels() const
    {
        QMutexLocker locker(&mutex);
        return levels;
    }

    QString throwOn; // set before logging starts
    // Set before logging starts: records copies, so the dispatcher's texts stay unshared and
    // are reused for later lines.
    bool copyText = false;

private:
    mutable QMutex mutex;
    QStringList lines;
    QVector<int> levels;
    bool holdNext = false;
    QSemaphore held;
    QSemaphore resume;
    QSemaphore arrived;
};
