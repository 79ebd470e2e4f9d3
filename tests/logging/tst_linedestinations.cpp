/*
 * Tests the destinations that pass lines to standard error, to a plain callback, or to a QObject
 * slot, each fed through the global dispatcher or called directly. The callback runs on the
 * dispatcher's writer thread, so its deliveries go into a mutex-guarded global vector that the
 * test takes and empties. Slot deliveries are queued to the receiver's thread and run only when
 * posted events are sent. cleanup destroys the dispatcher and clears the recorded callbacks after
 * each test.
 */
#include "StandardErrorCapture.h"
#include "TavexLog.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <QVector>

using namespace TavexLogging;

namespace {

// One delivered line and the thread it arrived on, used to check which thread each destination
// calls.
struct Delivery
{
    QString message;
    int level;
    QThread *thread;
};

// Guards callbackDeliveries, which the writer thread fills and the test thread reads.
QMutex deliveriesMutex;
QVector<Delivery> callbackDeliveries;

void recordCallback(const QString &message, int level)
{
    QMutexLocker locker(&deliveriesMutex);
    callbackDeliveries.append({message, level, QThread::currentThread()});
}

QVector<Delivery> takeCallbackDeliveries()
{
    QMutexLocker locker(&deliveriesMutex);
    QVector<Delivery> taken;
    // Swapping leaves the global empty, so cleanup can also use this call to reset it.
    taken.swap(callbackDeliveries);
    return taken;
}

// Lines logged without prefixes, drained before returning.
void logLevels(const QVector<int> &levels)
{
    // With level name and timestamp off, each line reads "level N ", with a space after every
    // streamed item.
    LogDispatcher::global().setShowLevelName(false);
    LogDispatcher::global().setShowTimestamp(false);
    for (int level : levels)
        LogStatement(level).writer().noquote() << QStringLiteral("level") << level;
    // Destroying the dispatcher drains it, so direct destinations have every line on return;
    // queued slot calls still wait for posted events.
    LogDispatcher::destroyGlobal();
}

} // namespace

class Receiver : public QObject
{
    Q_OBJECT

public slots:
    // Runs through a queued call on the receiver's thread, so it needs no lock.
    void onLine(const QString &message, int level) { deliveries.append({message, level, QThread::currentThread()}); }

public:
    QVector<Delivery> deliveries;
};

class TestLineDestinations : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Runs after every test function, so no dispatcher and no recorded callback line leaks
        // into the next test.
        LogDispatcher::destroyGlobal();
        takeCallbackDeliveries();
    }

    void debugOutputWritesLineThenLineFeed_data();
    void debugOutputWritesLineThenLineFeed();
    void debugOutputKeepsDispatcherOrder();
    void callbackGetsEveryLineOnWriterThread();
    void receiverGetsQueuedLinesOfLevelZeroAndUp();
    void callbackDestinationStillEmits();
    void destinationsWithoutTarget_data();
    void destinationsWithoutTarget();
    void functorMetaObject();
};

void TestLineDestinations::debugOutputWritesLineThenLineFeed_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("line") << QStringLiteral("INFO  2024-05-06T07:08:09.010 x ") << QByteArray("INFO  2024-05-06T07:08:09.010 x ");
    // An empty line still makes two writes: an empty chunk and the line feed.
    QTest::newRow("empty") << QString() << QByteArray();
}

void TestLineDestinations::debugOutputWritesLineThenLineFeed()
{
    QFETCH(QString, line);
    QFETCH(QByteArray, text);

    StandardErrorCapture capture;
    const QSharedPointer<Destination> destination = createDebugOutputDestination();
    QVERIFY(destination->isUsable());
    // The level has no effect on this output; -3 passes through.
    destination->writeLine(line, -3);
    QCOMPARE(StandardErrorCapture::writes(), (QList<QByteArray>{text, "\n"}));
}

void TestLineDestinations::debugOutputKeepsDispatcherOrder()
{
    StandardErrorCapture capture;
    LogDispatcher::global().attachDestination(createDebugOutputDestination());
    logLevels({2, 4});
    // Each line arrives as its own write followed by a separate line feed, in dispatch order.
    QCOMPARE(StandardErrorCapture::writes(), (QList<QByteArray>{"level 2 ", "\n", "level 4 ", "\n"}));
}

void TestLineDestinations::callbackGetsEveryLineOnWriterThread()
{
    const QSharedPointer<Destination> destination = createFunctorDestination(&recordCallback);
    QVERIFY(destination->isUsable());
    LogDispatcher::global().attachDestination(destination);
    // Negative and zero levels are included: the plain callback receives every level.
    const QVector<int> levels{2, 7, -1, 0, 6};
    logLevels(levels);

    const QVector<Delivery> deliveries = takeCallbackDeliveries();
    QCOMPARE(deliveries.size(), levels.size());
    for (int i = 0; i < levels.size(); ++i) {
        QCOMPARE(deliveries[i].message, QStringLiteral("level %1 ").arg(levels[i]));
        QCOMPARE(deliveries[i].level, levels[i]);
        // The callback runs on the dispatcher's writer thread, never on the logging thread.
        QVERIFY(deliveries[i].thread != QThread::currentThread());
    }
}

void TestLineDestinations::receiverGetsQueuedLinesOfLevelZeroAndUp()
{
    Receiver receiver;
    LogDispatcher::global().attachDestination(createFunctorDestination(&receiver, SLOT(onLine(QString,int))));
    logLevels({2, -1, 5, 0, 9});
    QVERIFY(receiver.deliveries.isEmpty()); // queued: nothing runs before the event loop does
    QCoreApplication::sendPostedEvents();

    // Level -1 is dropped: the slot receives only lines of level 0 and up, on the receiver's
    // thread.
    QCOMPARE(receiver.deliveries.size(), 4);
    const QVector<int> expected{2, 5, 0, 9};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(receiver.deliveries[i].message, QStringLiteral("level %1 ").arg(expected[i]));
        QCOMPARE(receiver.deliveries[i].level, expected[i]);
        QCOMPARE(receiver.deliveries[i].thread, QThread::currentThread());
    }
}

void TestLineDestinations::callbackDestinationStillEmits()
{
    Receiver receiver;
    const QSharedPointer<Destination> destination = createFunctorDestination(&recordCallback);
    // The callback destination is also a QObject, whose logMessageReady signal can be connected by
    // hand.
    QVERIFY(QObject::connect(dynamic_cast<QObject *>(destination.data()), SIGNAL(logMessageReady(QString,int)),
                             &receiver, SLOT(onLine(QString,int))));
    LogDispatcher::global().attachDestination(destination);
    logLevels({3, -2});
    QCoreApplication::sendPostedEvents();

    // The callback receives both lines, while the signal carries only level 3 and skips the
    // negative one, as the slot destination does.
    QCOMPARE(takeCallbackDeliveries().size(), 2);
    QCOMPARE(receiver.deliveries.size(), 1);
    QCOMPARE(receiver.deliveries[0].level, 3);
}

void TestLineDestinations::destinationsWithoutTarget_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("warning");

    QTest::newRow("null callback") << 0 << QString();
    // A null receiver or a missing slot makes QObject::connect warn; the warning text is matched
    // literally through an escaped pattern.
    QTest::newRow("null receiver") << 1 << QStringLiteral("QObject::connect");
    QTest::newRow("receiver without that member") << 2 << QStringLiteral("QObject::connect");
}

void TestLineDestinations::destinationsWithoutTarget()
{
    QFETCH(int, kind);
    QFETCH(QString, warning);

    Receiver receiver;
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QSharedPointer<Destination> destination;
    if (kind == 0)
        destination = createFunctorDestination(LineCallback(nullptr));
    else if (kind == 1)
        destination = createFunctorDestination(nullptr, SLOT(onLine(QString,int)));
    else
        destination = createFunctorDestination(&receiver, SLOT(onMissing(QString,int)));
    // Even without a target, a destination is returned, reports itself usable, and drops every
    // line.
    QVERIFY(destination);
    QVERIFY(destination->isUsable());
    LogDispatcher::global().attachDestination(destination);
    logLevels({2});
    QCoreApplication::sendPostedEvents();
    QVERIFY(receiver.deliveries.isEmpty());
}

void TestLineDestinations::functorMetaObject()
{
    const QSharedPointer<Destination> destination = createFunctorDestination(&recordCallback);
    QObject *object = dynamic_cast<QObject *>(destination.data());
    QVERIFY(object);
    QCOMPARE(object->metaObject()->className(), "TavexLogging::FunctorDestination");
    QVERIFY(!object->parent());
    // The Destination part may lie at a different address than the QObject part, so each cast is
    // compared with its own pointer.
    QCOMPARE(object->qt_metacast("Destination"), static_cast<void *>(destination.data()));
    QCOMPARE(object->qt_metacast("TavexLogging::FunctorDestination"), static_cast<void *>(object));
    // The signal is declared with QString and int arguments, which the string-based connect above
    // relies on.
    QVERIFY(object->metaObject()->indexOfSignal("logMessageReady(QString,int)") >= 0);
}

QTEST_GUILESS_MAIN(TestLineDestinations)
#include "tst_linedestinations.moc"
