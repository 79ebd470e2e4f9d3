#pragma once

#include <QString>
#include <QStringView>

namespace TavexLogging {
namespace detail {

// "yyyy-MM-ddThh:mm:ss.zzz", local time. A constant without destructor, valid at any time in
// the process's life, exit included.
constexpr QStringView timestampFormat = u"yyyy-MM-ddThh:mm:ss.zzz";

// Sets up, once, what formatting a time stamp needs. Called before any statement can format
// one: the toolkit fills its calendar registry on first use without a lock, and threads that
// format their first dates at one moment can get an empty text.
void prepareTimestamps();

// The local time at construction in timestampFormat, for a line whose length is decided
// before it is written. The text down to the second is cached per thread, so most statements
// only format the milliseconds; write() copies from that cache, so it comes before the
// thread's next Timestamp.
class Timestamp
{
public:
    Timestamp();
    Timestamp(const Timestamp &) = delete;
    Timestamp &operator=(const Timestamp &) = delete;

    int length() const { return secondLength + 3; }
    // Writes length() characters; returns the end.
    QChar *write(QChar *out) const;

private:
    const QChar *secondText;
    int secondLength;
    int millis;
};

} // namespace detail
} // namespace TavexLogging
