#pragma once

#include <QString>
#include <QStringView>

namespace TavexLogging {
namespace detail {

// "yyyy-MM-ddThh:mm:ss.zzz", local time. A constant without destructor, valid at any time in
// the process's life, exit included.
constexpr QStringView timestampFormat = u"yyyy-MM-ddThh:mm:ss.zzz";

// Appends the current local time in timestampFormat. The text down to the second is cached
// per thread, so most lines only format the milliseconds.
void appendTimestamp(QString &line);

} // namespace detail
} // namespace TavexLogging
