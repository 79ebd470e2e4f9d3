/*
 * Implements a destination that ignores the level and always reports usable, passing each line to
 * outputDebugLine, which writes it to standard error in the local 8-bit encoding.
 */
#include "DebugOutputDestination.h"

#include "StandardError_p.h"

namespace TavexLogging {

void DebugOutputDestination::writeLine(const QString &message, int)
{
    outputDebugLine(message);
}

bool DebugOutputDestination::isUsable()
{
    return true;
}

QSharedPointer<Destination> createDebugOutputDestination()
{
    return QSharedPointer<Destination>(new DebugOutputDestination);
}

void outputDebugLine(const QString &text)
{
    detail::writeStandardError(text.toLocal8Bit());
    detail::writeStandardError(QByteArrayLiteral("\n"));
}

} // namespace TavexLogging
