#pragma once

#include "Destination.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace TavexLogging {

using LineCallback = void (*)(const QString &message, int level);

// Hands every line to a plain function (on the thread that delivers it, see Destination) and
// emits it, when its level is 0 or more, through logMessageReady, which reaches connected
// receivers queued.
class FunctorDestination : public QObject, public Destination
{
    Q_OBJECT

public:
    // Connects logMessageReady to member of receiver (string form, queued). A failed
    // connection is only reported by the toolkit's warning; the destination still works.
    FunctorDestination(QObject *receiver, const char *member);
    explicit FunctorDestination(LineCallback callback);
    ~FunctorDestination() override;

    void writeLine(const QString &message, int level) override;
    bool isUsable() override;

protected:
    Q_SIGNAL void logMessageReady(const QString &message, int level);

private:
    LineCallback callback = nullptr;
};

QSharedPointer<Destination> createFunctorDestination(QObject *receiver, const char *member);
QSharedPointer<Destination> createFunctorDestination(LineCallback callback);

} // namespace TavexLogging
