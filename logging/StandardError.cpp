#include "StandardError_p.h"

#include <atomic>
#include <cstdio>

namespace TavexLogging {
namespace detail {

namespace {

void writeToStandardError(const QByteArray &bytes)
{
    // stderr is unbuffered: each call is one write (an empty text writes nothing).
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

std::atomic<StandardErrorWriter> currentWriter{&writeToStandardError};

} // namespace

void writeStandardError(const QByteArray &bytes)
{
    currentWriter.load()(bytes);
}

StandardErrorWriter setStandardErrorWriter(StandardErrorWriter writer)
{
    return currentWriter.exchange(writer ? writer : &writeToStandardError);
}

} // namespace detail
} // namespace TavexLogging
