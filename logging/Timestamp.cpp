#include "Timestamp_p.h"

#include <QCalendar>
#include <QDateTime>

#include <algorithm>
#include <iterator>
#include <limits>

namespace TavexLogging {
namespace detail {

namespace {

// The text of one second, "yyyy-MM-ddThh:mm:ss.". Trivially destructible, so a statement
// completed while its thread's other thread-local objects are destroyed still finds it valid.
struct SecondCache
{
    qint64 second = std::numeric_limits<qint64>::min();
    int length = 0;
    QChar text[32];
};

thread_local SecondCache cache;

qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if (value % divisor < 0)
        --quotient;
    return quotient;
}

} // namespace

void prepareTimestamps()
{
    static const bool prepared = QCalendar().isValid();
    Q_UNUSED(prepared);
}

Timestamp::Timestamp()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = floorDiv(now, 1000);
    millis = int(now - second * 1000);
    if (second != cache.second) {
        // Time-zone offsets are whole seconds, so the local text of a second is fixed.
        QString text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(timestampFormat);
        text.chop(3);
        // The format is filled with C-locale digits: a year of at most ten characters, sign
        // included, and 16 more, so the cache always holds it; the bound only guards the copy.
        cache.length = std::min(text.size(), int(std::size(cache.text)));
        std::copy_n(text.constBegin(), cache.length, cache.text);
        cache.second = second;
    }
    secondText = cache.text;
    secondLength = cache.length;
}

QChar *Timestamp::write(QChar *out) const
{
    out = std::copy(secondText, secondText + secondLength, out);
    *out++ = QLatin1Char(char('0' + millis / 100));
    *out++ = QLatin1Char(char('0' + millis / 10 % 10));
    *out++ = QLatin1Char(char('0' + millis % 10));
    return out;
}

} // namespace detail
} // namespace TavexLogging
