#pragma once

#include <QByteArray>

namespace TavexLogging {
namespace detail {

// The library's one way to standard error (diagnostics and the debugger-output channel):
// each call is one unbuffered write. Tests may swap the writer; null restores the default.
using StandardErrorWriter = void (*)(const QByteArray &bytes);

void writeStandardError(const QByteArray &bytes);
StandardErrorWriter setStandardErrorWriter(StandardErrorWriter writer);

} // namespace detail
} // namespace TavexLogging
