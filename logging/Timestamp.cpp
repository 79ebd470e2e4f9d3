#include "Timestamp_p.h"

#include <QDateTime>

#include <limits>

namespace TavexLogging {
namespace detail {

const QString timestampFormat = QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz");

namespace {

struct SecondCache
{
    qint64 second = std::numeric_limits<qint64>::min();
    QString text; // "yyyy-MM-ddThh:mm:ss." of that second
};

qint64 floorDiv(qint64 value, qint64 divisor)
{
    qint64 quotient = value / divisor;
    if (value % divisor < 0)
        --quotient;
    return quotient;
}

} // namespace

void appendTimestamp(QString &line)
{
    thread_local SecondCache cache;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = floorDiv(now, 1000);
    const int millis = int(now - second * 1000);
    if (second != cache.second) {
        // Time-zone offsets are whole seconds, so the local text of a second is fixed.
        cache.text = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(timestampFormat);
        cache.text.chop(3);
        cache.second = second;
    }
    line += cache.text;
    const QChar digits[3] = {QChar('0' + millis / 100), QChar('0' + millis / 10 % 10),
                             QChar('0' + millis % 10)};
    line.append(digits, 3);
}

} // namespace detail
} // namespace TavexLogging
