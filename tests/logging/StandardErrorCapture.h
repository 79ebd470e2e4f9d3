#pragma once

#include "StandardError_p.h"

#include <QByteArray>
#include <QList>

// Collects, while it lives, every write the logging library makes to standard error.
// Writes come from the test thread or the dispatcher's writer, never from both at once.
class StandardErrorCapture
{
public:
    StandardErrorCapture()
    {
        writes().clear();
        previous = TavexLogging::detail::setStandardErrorWriter([](const QByteArray &bytes) { writes().append(bytes); });
    }
    ~StandardErrorCapture() { TavexLogging::detail::setStandardErrorWriter(previous); }
    StandardErrorCapture(const StandardErrorCapture &) = delete;
    StandardErrorCapture &operator=(const StandardErrorCapture &) = delete;

    static QList<QByteArray> &writes()
    {
        static QList<QByteArray> recorded;
        return recorded;
    }
    static QByteArray text() { return writes().join(); }

private:
    TavexLogging::detail::StandardErrorWriter previous;
};
