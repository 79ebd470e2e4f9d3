#pragma once

// The logging library's public header: levels, dispatcher, statements, destinations and the
// call-site macros.
//
//   TLOG_INFO() << "[main.cpp] run from path:" << path;
//
// A statement below the dispatcher's threshold is skipped without evaluating its items; one
// that is built queues its line when the full expression ends. The statement is one
// expression, so a following `else` stays bound to the caller's own `if`.

#include "DebugOutputDestination.h"
#include "Destination.h"
#include "FileDestination.h"
#include "FunctorDestination.h"
#include "LogDispatcher.h"
#include "LogLevel.h"
#include "LogStatement.h"
#include "RotationStrategy.h"

namespace TavexLogging {
namespace detail {
// Turns a streamed statement into a void expression, so the macro needs no `if` that a
// caller's own `if` without braces would trip over.
struct StatementEnd
{
    void operator&(const QDebug &) const {}
};
} // namespace detail
} // namespace TavexLogging

// `&` binds looser than `<<`, so every item belongs to the statement; `?:` skips them all.
#define TLOG_AT(level)                                                                   \
    (::TavexLogging::LogDispatcher::globalThresholdLevel() > int(level))                 \
        ? (void)0                                                                        \
        : ::TavexLogging::detail::StatementEnd() & ::TavexLogging::LogStatement(int(level)).writer()

#define TLOG_TRACE() TLOG_AT(::TavexLogging::LogLevel::Trace)
#define TLOG_DEBUG() TLOG_AT(::TavexLogging::LogLevel::Debug)
#define TLOG_INFO() TLOG_AT(::TavexLogging::LogLevel::Info)
#define TLOG_WARN() TLOG_AT(::TavexLogging::LogLevel::Warn)
#define TLOG_ERROR() TLOG_AT(::TavexLogging::LogLevel::Error)
#define TLOG_FATAL() TLOG_AT(::TavexLogging::LogLevel::Fatal)
