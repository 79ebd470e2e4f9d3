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

void appendTimestamp(QString &line)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = floorDiv(now, 1000);
    const int millis = int(now - second * 1000);
    if (second == cache.second) {
        line.append(cache.text, cache.length);
    } else {
        // Time-zone offsets are whole seconds, so the local text of a second is fixed.
        QString text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(timestampFormat);
        text.chop(3);
        line += text;
        if (text.size() <= int(std::size(cache.text))) {
            std::copy(text.constBegin(), text.constEnd(), cache.text);
            cache.length = text.size();
            cache.second = second;
        }
    }
    const QChar digits[3] = {QChar('0' + millis / 100), QChar('0' + millis / 10 % 10),
                             QChar('0' + millis % 10)};
    line.append(digits, 3);
}

} // namespace detail
} // namespace TavexLogging
