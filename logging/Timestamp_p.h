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

// Writes a time (milliseconds since the epoch) as local time in timestampFormat, at most
// MaxTimestampLength characters; returns the end. The text down to the second is cached per
// thread, so most lines only format the milliseconds.
constexpr int MaxTimestampLength = 32 + 3;
QChar *writeTimestamp(qint64 msecsSinceEpoch, QChar *out);

} // namespace detail
} // namespace TavexLogging
