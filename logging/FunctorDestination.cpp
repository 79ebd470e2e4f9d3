/*
 * Delivers each line to an optional plain callback and, for levels of zero or more, emits it as a
 * signal; the receiver constructor sets up only the queued signal route.
 */
#include "FunctorDestination.h"

namespace TavexLogging {

FunctorDestination::FunctorDestination(QObject *receiver, const char *member)
    : QObject(nullptr)
{
    // The member comes as SLOT()/SIGNAL() text, so only the string-based connect fits.
    QObject::connect(this, "2logMessageReady(QString,int)", receiver, member, Qt::QueuedConnection);
}

FunctorDestination::FunctorDestination(LineCallback callback)
    : QObject(nullptr), callback(callback)
{
}

FunctorDestination::~FunctorDestination() = default;

void FunctorDestination::writeLine(const QString &message, int level)
{
    // Null when built from a receiver, so only the signal path runs then.
    if (callback)
        callback(message, level);
    // Negative levels reach the callback but are never emitted: level -1 calls the callback only.
    if (level >= 0)
        emit logMessageReady(message, level);
}

bool FunctorDestination::isUsable()
{
    return true;
}

QSharedPointer<Destination> createFunctorDestination(QObject *receiver, const char *member)
{
    return QSharedPointer<Destination>(new FunctorDestination(receiver, member));
}

QSharedPointer<Destination> createFunctorDestination(LineCallback callback)
{
    return QSharedPointer<Destination>(new FunctorDestination(callback));
}

} // namespace TavexLogging
