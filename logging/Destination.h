#pragma once

#include <QString>

namespace TavexLogging {

// A sink for finished lines. writeLine is called on the dispatcher's writer thread (while that
// thread cannot be made, on the thread of a statement), one line at a time, so
// implementations need no lock of their own. The line carries no
// line end; each destination adds its own.
class Destination
{
public:
    virtual ~Destination();
    virtual void writeLine(const QString &message, int level) = 0;
    virtual bool isUsable() = 0;
};

} // namespace TavexLogging
