#pragma once

#include "Destination.h"

#include <QSharedPointer>
#include <QString>

namespace TavexLogging {

// Sends every line to the debugger's output channel (here: standard error).
class DebugOutputDestination : public Destination
{
public:
    void writeLine(const QString &message, int level) override;
    bool isUsable() override;
};

QSharedPointer<Destination> createDebugOutputDestination();

// The text, then a line feed, as two separate outputs.
void outputDebugLine(const QString &text);

} // namespace TavexLogging
