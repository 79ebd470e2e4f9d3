#pragma once

#include <QString>

namespace TavexLogging {
namespace detail {

// "yyyy-MM-ddThh:mm:ss.zzz", local time.
extern const QString timestampFormat;

// Appends the current local time in timestampFormat. The text down to the second is cached
// per thread, so most lines only format the milliseconds.
void appendTimestamp(QString &line);

} // namespace detail
} // namespace TavexLogging
