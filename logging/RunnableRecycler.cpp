#include "RunnableRecycler_p.h"

#include "LogWriterRunnable_p.h"

#include <QMutexLocker>

#include <algorithm>
#include <atomic>

namespace TavexLogging {

namespace {

// Larger texts are released rather than kept.
constexpr int MaxKeptTextCapacity = 1024;
constexpr int CacheLine = 64;
constexpr int ReadAhead = 2;

// Every cache line that [begin, end) touches.
void readAhead(const void *begin, const void *end)
{
    const quintptr last = reinterpret_cast<quintptr>(end) - 1;
    for (quintptr line = reinterpret_cast<quintptr>(begin) & ~quintptr(CacheLine - 1); line <= last; line += CacheLine)
        __builtin_prefetch(reinterpret_cast<const void *>(line));
}

} // namespace

RunnableRecycler::~RunnableRecycler()
{
    for (int i = 0; i < spareCount; ++i)
        delete spares[(spareFirst + i) % MaxSpareCount].element;
    for (int i = 0; i < batchCount; ++i)
        delete batch[i].element;
}

LogWriterRunnable *RunnableRecycler::take()
{
    LogWriterRunnable *element;
    Spare upcoming{};
    {
        const QMutexLocker lock(&mutex);
        if (spareCount == 0)
            return nullptr;
        element = spares[spareFirst].element;
        spareFirst = (spareFirst + 1) % MaxSpareCount;
        --spareCount;
        // Two takes ahead: a line comes from another core in about the time of one statement.
        if (spareCount > ReadAhead)
            upcoming = spares[(spareFirst + ReadAhead) % MaxSpareCount];
        __builtin_prefetch(&spares[(spareFirst + 4 * ReadAhead) % MaxSpareCount]);
    }
    if (upcoming.element) {
        readAhead(upcoming.element, upcoming.element + 1);
        if (upcoming.textBegin)
            readAhead(upcoming.textBegin, upcoming.textEnd);
    }
    return element;
}

void RunnableRecycler::giveBack(LogWriterRunnable *element)
{
    QString &text = element->message;
    Spare &kept = batch[batchCount];
    kept.element = element;
    if (text.isDetached() && text.capacity() <= MaxKeptTextCapacity) {
        // A destination's copy may have been released on another thread just now: order its
        // last reads before the next statement's writes into this buffer.
        std::atomic_thread_fence(std::memory_order_acquire);
        // Wiped rather than only emptied: every line of the text is then written here last
        // (see the class comment).
        QChar *const chars = text.data();
        std::fill_n(chars, text.size(), QChar());
        kept.textBegin = reinterpret_cast<const char *>(text.data_ptr());
        kept.textEnd = reinterpret_cast<const char *>(chars + text.size() + 1);
        text.resize(0);
    } else {
        text = QString();
        kept.textBegin = kept.textEnd = nullptr;
    }
    if (++batchCount < BatchSize)
        return;

    batchCount = 0;
    {
        const QMutexLocker lock(&mutex);
        if (spareCount + BatchSize <= MaxSpareCount) {
            for (const Spare &spare : batch)
                spares[(spareFirst + spareCount++) % MaxSpareCount] = spare;
            return;
        }
    }
    for (const Spare &surplus : batch)
        delete surplus.element;
}

} // namespace TavexLogging
