/*
 * Tests the logging library's global dispatcher: how lines are formatted and quoted, when
 * statements are skipped, ordering across threads, and what happens when the dispatcher is
 * destroyed and made again. Most tests go through logged, which attaches a recording destination,
 * runs a body of statements, then calls destroyGlobal so every queued line has been delivered
 * before the recorded lines are read. The recorded lines are matched against timestampPattern, and
 * messageOf cuts off the level and time prefixes. Cases that need a separate process (first use,
 * refused writer threads, destroyGlobal called from a destination) run fixture programs next to
 * this executable and parse their standard output. cleanup destroys the global after each test, so
 * every test starts from a dispatcher with default settings.
 */
#include "RecordingDestination.h"
#include "TavexLog.h"
#include "TestWaits.h"
#include "ThreadRefusal.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVector>

#include <atomic>
#include <climits>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

using namespace TavexLogging;

namespace {

// Matches a local time stamp with milliseconds: four-digit year, two-digit month and day, 'T',
// hh:mm:ss, a dot and three digits. It is the only group inside it, so in every pattern below
// where nothing is captured before it, it is group 1.
const QString timestampPattern = QStringLiteral("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3})");

// Runs body against a recording destination on the global dispatcher, then drains it.
QStringList logged(const std::function<void()> &body, QVector<int> *levels = nullptr)
{
    // A new recorder per call, so lines from earlier tests never show up here.
    auto recorder = QSharedPointer<RecordingDestination>::create();
    LogDispatcher::global().attachDestination(recorder);
    body();
    // destroyGlobal returns only after the queue is delivered
    // (destroyGlobalDrainsQueueAndClosesFile checks this), so the recorder is complete when read
    // below. It also discards any thresholds or flags the body set.
    LogDispatcher::destroyGlobal();
    if (levels)
        *levels = recorder->recordedLevels();
    return recorder->recordedLines();
}

// The message part of a line written with both prefixes.
QString messageOf(const QString &line)
{
    // ".{5} " skips exactly a five-character level name and its blank ("INFO  " is four letters
    // plus two blanks, also six characters), so this works only on lines with both prefixes on.
    // DotMatchesEverything lets a message that holds a newline still match, and group 2 is the
    // message.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^.{5} ") + timestampPattern + QStringLiteral(" (.*)$"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(line);
    // On a mismatch the whole line is returned inside a marker, so a failing QCOMPARE prints the
    // raw line instead of an empty string.
    return match.hasMatch() ? match.captured(2) : QStringLiteral("<no match: %1>").arg(line);
}

// A run of one of this folder's fixture programs with the fault library loaded.
struct FixtureRun
{
    // False when the generous wait ran out and the process had to be killed.
    bool ended = false;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    int exitCode = -1;
    QStringList output; // standard output's lines
};

// A run takes well under a second; one that waits for a writer never ends, so the generous
// wait is a bound, not a pace.
FixtureRun runFixture(const QString &fixture, const QStringList &arguments,
                      const QProcessEnvironment &variables)
{
    // Starts from the test's own environment so the fixture finds the same libraries.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_PRELOAD));
    // Stops AddressSanitizer from aborting when the preloaded library comes before its runtime in
    // load order, which matters when the fixtures are built with it.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
    // Inserted last, so the caller's variables override the two set above.
    environment.insert(variables);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + fixture, arguments);
    FixtureRun run;
    // Only this timed wait decides ended; a fixture stuck waiting for a writer is killed below
    // instead of hanging the test run.
    run.ended = process.waitForFinished(kGenerousWaitMs);
    if (!run.ended) {
        process.kill();
        // Waits again after the kill so the exit status and output below come from an ended
        // process.
        process.waitForFinished();
    }
    run.exitStatus = process.exitStatus();
    run.exitCode = process.exitCode();
    // SkipEmptyParts drops the empty piece after the final newline, so output holds exactly the
    // printed lines.
    run.output = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

} // namespace

class TestLogDispatcher : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after every test function, even one that failed part-way, so no
    // destination or setting survives into the next test.
    void cleanup() { LogDispatcher::destroyGlobal(); }

    void lineFormat_data();
    void lineFormat();
    void messageFormatting_data();
    void messageFormatting();
    void statementsDoNotShareFormatting();
    void statementInsideAnotherStatement();
    void skippedStatementEvaluatesNothing_data();
    void skippedStatementEvaluatesNothing();
    void macroKeepsCallersElse();
    void linesFromSeveralThreadsStayWholeAndOrdered();
    void statementWhileThreadEnds();
    void firstStatementsOfAProcessAtOnce();
    void throwingDestinationLosesOnlyItsLine();
    void reusedTextsCarryNothingOver();
    void destroyGlobalDrainsQueueAndClosesFile();
    void destroyGlobalTwiceThenFreshDispatcher();
    void statementDuringDrainGoesToFreshDispatcher();
    void destroyGlobalWhileThreadsLog();
    void linesArriveWhenWriterThreadIsRefused_data();
    void linesArriveWhenWriterThreadIsRefused();
    void destroyGlobalInsideDestination_data();
    void destroyGlobalInsideDestination();
    void levelFromText_data();
    void levelFromText();
};

void TestLogDispatcher::lineFormat_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("showLevel");
    QTest::addColumn<bool>("showTime");
    QTest::addColumn<QString>("levelPrefix");

    // Indexed by level 0 to 6; level 6 prints only a single blank. Levels outside 0..6 are
    // expected to print as INFO (rows below).
    const char *const texts[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR ", "FATAL ", " "};
    for (int level = 0; level <= 6; ++level)
        QTest::addRow("level %d", level) << level << true << true << QString::fromLatin1(texts[level]);
    QTest::newRow("level 7 as INFO") << 7 << true << true << QStringLiteral("INFO  ");
    QTest::newRow("level -1 as INFO") << -1 << true << true << QStringLiteral("INFO  ");
    QTest::newRow("level INT_MIN as INFO") << INT_MIN << true << true << QStringLiteral("INFO  ");
    // With the level name off, nothing of the level appears, whatever the level.
    QTest::newRow("both flags off") << 4 << false << false << QString();
    QTest::newRow("time stamp off") << 4 << true << false << QStringLiteral("ERROR ");
    QTest::newRow("level name off") << 4 << false << true << QString();
}

void TestLogDispatcher::lineFormat()
{
    QFETCH(int, level);
    QFETCH(bool, showLevel);
    QFETCH(bool, showTime);
    QFETCH(QString, levelPrefix);

    // before and after bracket both statements, so each line's time stamp must fall between them.
    QDateTime before;
    QDateTime after;
    QVector<int> levels;
    const QStringList lines = logged(
        [&] {
            LogDispatcher::global().setShowLevelName(showLevel);
            LogDispatcher::global().setShowTimestamp(showTime);
            before = QDateTime::currentDateTime();
            // A char string is written bare and a QString in quotes, each item followed by one
            // blank, which gives the first entry of messages below.
            LogStatement(level).writer() << "[main.cpp] run from path:" << QStringLiteral("C:/Apps/run.exe");
            // A statement with no items still yields a line; its message is empty.
            LogStatement(level).writer();
            after = QDateTime::currentDateTime();
        },
        &levels);

    QCOMPARE(lines.size(), 2);
    // The destination receives the statement's level as given, even out of range (7, -1, INT_MIN),
    // while the printed name falls back to INFO.
    QCOMPARE(levels, QVector<int>({level, level}));
    const QStringList messages = {QStringLiteral("[main.cpp] run from path: \"C:/Apps/run.exe\" "), QString()};
    for (int i = 0; i < 2; ++i) {
        // Escaped prefix, an optional time stamp with its blank, then the escaped message. With
        // both flags off, the line must equal the message alone.
        const QString pattern = QLatin1Char('^') + QRegularExpression::escape(levelPrefix)
                                + (showTime ? timestampPattern + QLatin1Char(' ') : QString())
                                + QRegularExpression::escape(messages[i]) + QLatin1Char('$');
        const QRegularExpressionMatch match = QRegularExpression(pattern).match(lines[i]);
        QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
        if (showTime) {
            // The format has the same millisecond shape as timestampPattern. With no time spec it
            // parses as local time, like currentDateTime.
            const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
            QVERIFY2(stamp >= before && stamp <= after,
                     qPrintable(QStringLiteral("%1 not in [%2, %3]").arg(match.captured(1), before.toString(Qt::ISODateWithMs), after.toString(Qt::ISODateWithMs))));
        }
    }
}

void TestLogDispatcher::messageFormatting_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << QStringLiteral("C:/Apps/run.exe") << QStringLiteral("\"C:/Apps/run.exe\" ");
    QTest::newRow("empty") << QString() << QStringLiteral("\"\" ");
    // A quote and a backslash are each escaped with a backslash inside the surrounding quotes.
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c") << QStringLiteral("\"a\\\"b\\\\c\" ");
    QTest::newRow("tab and control") << QStringLiteral("a\tb") + QChar(1) << QStringLiteral("\"a\\tb\\u0001\" ");
    // Non-ASCII text is kept as it is, not escaped.
    QTest::newRow("chinese kept") << QStringLiteral("\u5b89\u88c5") << QStringLiteral("\"\u5b89\u88c5\" ");
}

void TestLogDispatcher::messageFormatting()
{
    QFETCH(QString, item);
    QFETCH(QString, expected);

    const QStringList lines = logged([&] {
        TLOG_INFO() << item;
        // Integers print in decimal, bools as true/false and a char unquoted, each followed by a
        // blank; only the QString item is quoted.
        TLOG_INFO() << "text:" << 42 << -7 << true << false << 'c' << item;
    });
    QCOMPARE(lines.size(), 2);
    QCOMPARE(messageOf(lines[0]), expected);
    QCOMPARE(messageOf(lines[1]), QStringLiteral("text: 42 -7 true false c ") + expected);
}

void TestLogDispatcher::statementsDoNotShareFormatting()
{
    const QStringList lines = logged([] {
        // Qt::hex turns 255 into "ff" for this statement only.
        TLOG_INFO() << "hex:" << Qt::hex << 255;
        // With nospace and noquote there is no trailing blank and no quotes, so the message is
        // exactly "ab".
        TLOG_INFO().nospace().noquote() << "a" << QStringLiteral("b");
        // Shows that each statement starts from the defaults again: decimal, quoted, spaced.
        TLOG_INFO() << 255 << QStringLiteral("b");
    });
    QCOMPARE(lines.size(), 3);
    QCOMPARE(messageOf(lines[0]), QStringLiteral("hex: ff "));
    QCOMPARE(messageOf(lines[1]), QStringLiteral("ab"));
    QCOMPARE(messageOf(lines[2]), QStringLiteral("255 \"b\" "));
}

void TestLogDispatcher::statementInsideAnotherStatement()
{
    const auto inner = [] {
        TLOG_WARN() << "inner" << QStringLiteral("x");
        return 1;
    };
    const QStringList lines = logged([&] {
        // inner() runs while the outer statement is being built, yet its own line comes first,
        // because the outer line is only finished at the end of its full expression.
        TLOG_INFO() << "outer" << inner() << QStringLiteral("end");
        TLOG_INFO() << "after";
    });
    QCOMPARE(lines.size(), 3);
    // The inner line keeps its own level, WARN, although it was written inside an INFO statement.
    QVERIFY(lines[0].startsWith(QLatin1String("WARN  ")));
    QCOMPARE(messageOf(lines[0]), QStringLiteral("inner \"x\" "));
    QCOMPARE(messageOf(lines[1]), QStringLiteral("outer 1 \"end\" "));
    QCOMPARE(messageOf(lines[2]), QStringLiteral("after "));
}

void TestLogDispatcher::skippedStatementEvaluatesNothing_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("built");

    for (int level = 0; level <= 6; ++level)
        QTest::addRow("threshold 2, level %d", level) << 2 << level << (level >= 2);
    QTest::newRow("threshold 6, level 5") << 6 << 5 << false;
    QTest::newRow("threshold 6, level 6") << 6 << 6 << true;
    // Equal levels pass even when both are out of range.
    QTest::newRow("threshold -1, level -1") << -1 << -1 << true;
}

void TestLogDispatcher::skippedStatementEvaluatesNothing()
{
    QFETCH(int, threshold);
    QFETCH(int, level);
    QFETCH(bool, built);

    int evaluated = 0;
    const auto item = [&evaluated] { return ++evaluated; };
    const QStringList lines = logged([&] {
        LogDispatcher::global().setThresholdLevel(threshold);
        // Each item() call counts once. A skipped statement must not evaluate its operands at all,
        // not just drop the finished line.
        TLOG_AT(level) << item() << item();
    });
    QCOMPARE(evaluated, built ? 2 : 0);
    QCOMPARE(lines.size(), built ? 1 : 0);
}

void TestLogDispatcher::macroKeepsCallersElse()
{
    int branch = 0;
    const QStringList lines = logged([&] {
        // Always false while a test runs, but the compiler cannot know that, so both branches are
        // kept.
        const bool never = QTest::currentTestFunction() == nullptr;
        // Without braces, an if-statement inside the macro's expansion would capture the else
        // below. branch would then change, or the wrong statement would log.
        if (never)
            TLOG_INFO() << "not logged";
        else
            branch = 1;
        if (!never)
            TLOG_ERROR() << "logged";
        else
            branch = 2;
    });
    // branch 1 means the first else ran and the second did not, exactly as written.
    QCOMPARE(branch, 1);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(messageOf(lines[0]), QStringLiteral("logged "));
}

void TestLogDispatcher::linesFromSeveralThreadsStayWholeAndOrdered()
{
    const int threadCount = 4;
    const int perThread = 500;
    // A 200-character item makes each line long, so lines from different threads mixing inside one
    // another would break the shape check below.
    const QString payload(200, QLatin1Char('x'));
    const QStringList lines = logged([&] {
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back(QThread::create([t, &payload] {
                for (int i = 0; i < perThread; ++i)
                    TLOG_INFO() << "thread" << t << "line" << i << payload;
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            thread->wait();
    });

    // 4 threads times 500 lines: 2000 lines, none lost.
    QCOMPARE(lines.size(), threadCount * perThread);
    const QRegularExpression shape(QStringLiteral("^INFO  ") + timestampPattern
                                   + QStringLiteral(" thread (\\d) line (\\d+) \"x{200}\" $"));
    // next[t] is the index expected next from thread t. Threads may interleave with each other,
    // but each thread's lines must stay in order.
    QVector<int> next(threadCount, 0);
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // Group 1 is the time stamp, so group 2 is the thread and group 3 the line.
        const int t = match.captured(2).toInt();
        QCOMPARE(match.captured(3).toInt(), next[t]);
        ++next[t];
    }
}

namespace {
// A per-thread object that logs as the thread ends. Made before the thread's first statement,
// it is destroyed after the library's own per-thread data.
struct LogsAtThreadEnd
{
    ~LogsAtThreadEnd() { TLOG_INFO() << "thread ends" << QStringLiteral("x"); }
};
} // namespace

void TestLogDispatcher::statementWhileThreadEnds()
{
    const QStringList lines = logged([] {
        std::thread thread([] {
            // Built on first use, before the first statement, as the comment on LogsAtThreadEnd
            // requires.
            thread_local LogsAtThreadEnd atEnd;
            (void)atEnd;
            TLOG_INFO() << "running";
        });
        thread.join();
    });
    // Both lines arrive, including the one written by a destructor while the thread exits.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(messageOf(lines[0]), QStringLiteral("running "));
    QCOMPARE(messageOf(lines[1]), QStringLiteral("thread ends \"x\" "));
}

void TestLogDispatcher::firstStatementsOfAProcessAtOnce()
{
    // The toolkit sets up date formatting on first use without a lock; the fault showed in
    // about one process in five, so run several.
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/firststatements");
    // Each output line must be a whole INFO line with a time stamp; any line broken during the
    // library's first use in the process fails to match.
    const QRegularExpression shape(QStringLiteral("^INFO  ") + timestampPattern + QStringLiteral(" thread \\d+ $"));
    for (int run = 0; run < 20; ++run) {
        QProcess process;
        process.start(program, QStringList());
        QVERIFY2(process.waitForFinished(kGenerousWaitMs), qPrintable(process.errorString()));
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Each run must print 16 lines.
        QCOMPARE(lines.size(), 16);
        for (const QString &line : lines)
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
    }
}

void TestLogDispatcher::throwingDestinationLosesOnlyItsLine()
{
    auto first = QSharedPointer<RecordingDestination>::create();
    auto second = QSharedPointer<RecordingDestination>::create();
    // The first destination throws on the line "two". Its record of 3 lines shows it recorded that
    // line before throwing.
    first->throwOn = QStringLiteral("two");
    LogDispatcher::global().attachDestination(first);
    // Destinations are attached in this order, and second is only reached after first.
    LogDispatcher::global().attachDestination(second);
    TLOG_INFO() << "one";
    TLOG_INFO() << "two";
    TLOG_INFO() << "three";
    LogDispatcher::destroyGlobal();

    QCOMPARE(first->recordedLines().size(), 3);
    const QStringList reached = second->recordedLines();
    // Only "two" is missing at the second destination: the throw costs that line there, and
    // delivery goes on with "three".
    QCOMPARE(reached.size(), 2);
    QCOMPARE(messageOf(reached[0]), QStringLiteral("one "));
    QCOMPARE(messageOf(reached[1]), QStringLiteral("three "));
}

void TestLogDispatcher::reusedTextsCarryNothingOver()
{
    // Bursts that the writer finishes before the next one begins, so that every burst writes
    // into the texts the earlier ones left behind: longer and shorter ones, and ones above the
    // length whose buffer is released rather than kept. The first burst piles up behind a held
    // writer, more lines than the dispatcher keeps for reuse.
    const int lengths[] = {700, 0, 90, 1500, 3, 300, 41};
    const int bursts[] = {1500, 400, 400, 400};
    auto recorder = QSharedPointer<RecordingDestination>::create();
    recorder->copyText = true;
    LogDispatcher::global().attachDestination(recorder);
    // Blocks the writer inside the first line, so the rest of burst 0 piles up in the queue behind
    // it.
    recorder->holdNextLine();
    QStringList expected;
    for (int b = 0; b < int(std::size(bursts)); ++b) {
        for (int i = 0; i < bursts[b]; ++i) {
            // The length cycles through lengths via (b + i) and the letter through a to z. Any
            // text left over from an earlier, longer line would show in the message.
            const QString item(lengths[(b + i) % std::size(lengths)], QChar(u'a' + i % 26));
            TLOG_INFO() << b << i << item;
            expected << QStringLiteral("%1 %2 \"%3\" ").arg(b).arg(i).arg(item);
            // After the first line the writer is known to be held, so the other 1499 lines of
            // burst 0 are certainly queued.
            if (b == 0 && i == 0)
                recorder->waitUntilHeld();
        }
        if (b == 0)
            recorder->release();
        // Waits for the writer to finish this burst before the next one begins, as the comment
        // above requires.
        recorder->waitForLines(bursts[b]);
    }
    LogDispatcher::destroyGlobal();

    const QStringList lines = recorder->recordedLines();
    // 1500 + 3 * 400 = 2700 lines, each compared against the message built beside it.
    QCOMPARE(lines.size(), expected.size());
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(messageOf(lines[i]), expected[i]);
}

void TestLogDispatcher::destroyGlobalDrainsQueueAndClosesFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("drain.txt"));
    auto recorder = QSharedPointer<RecordingDestination>::create();
    // Held weakly so the test can see whether the dispatcher let go of the file destination.
    QWeakPointer<Destination> file;
    {
        // Goes out of scope at the closing brace, leaving the dispatcher as the only owner.
        const QSharedPointer<Destination> destination = createFileDestination(path, NoRotation, 0, 0);
        file = destination;
        LogDispatcher::global().attachDestination(recorder);
        LogDispatcher::global().attachDestination(destination);
    }

    // Hold the writer in the first line so that the rest is certainly still queued.
    recorder->holdNextLine();
    TLOG_INFO() << "line" << 0;
    recorder->waitUntilHeld();
    for (int i = 1; i < 100; ++i)
        TLOG_INFO() << "line" << i;
    // The release comes from another thread, because destroyGlobal on this thread blocks until the
    // held line and the 99 behind it are written.
    std::thread releaser([&recorder] { recorder->release(); });
    LogDispatcher::destroyGlobal();
    releaser.join();

    QCOMPARE(recorder->recordedLines().size(), 100);
    QVERIFY2(file.isNull(), "the file destination outlived the dispatcher");
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QList<QByteArray> fileLines = written.readAll().split('\n');
    // Each of the 100 lines ends with "\r\n", so splitting on '\n' gives 100 pieces, each ending
    // in '\r', plus an empty one after the last newline.
    QCOMPARE(fileLines.size(), 101);
    QVERIFY(fileLines[99].endsWith("line 99 \r"));
}

void TestLogDispatcher::destroyGlobalTwiceThenFreshDispatcher()
{
    auto recorder = QSharedPointer<RecordingDestination>::create();
    LogDispatcher::global().attachDestination(recorder);
    LogDispatcher::global().setThresholdLevel(0);
    LogDispatcher::global().setShowLevelName(false);
    LogDispatcher::global().setShowTimestamp(false);
    // Written because the threshold was lowered to 0. The flags being off makes the recorded line
    // just the message.
    TLOG_TRACE() << "before";
    LogDispatcher::destroyGlobal();
    // A second destroy, with no dispatcher left, must return quietly.
    LogDispatcher::destroyGlobal();

    int evaluated = 0;
    // Not evaluated: the dispatcher met after the destroys has the default threshold 2, above
    // TRACE.
    TLOG_TRACE() << ++evaluated;
    QCOMPARE(evaluated, 0);
    LogDispatcher &fresh = LogDispatcher::global();
    // The fresh dispatcher has the defaults, not the settings made on the destroyed one.
    QCOMPARE(fresh.thresholdLevel(), 2);
    QVERIFY(fresh.showsLevelName());
    QVERIFY(fresh.showsTimestamp());
    TLOG_INFO() << "after";
    LogDispatcher::destroyGlobal();
    // "after" went to a dispatcher without this recorder, so only the first line reached it.
    QCOMPARE(recorder->recordedLines(), QStringList{QStringLiteral("before ")});
    const QWeakPointer<RecordingDestination> released = recorder;
    // Dropping the test's own reference must free the recorder, which shows that no destroyed
    // dispatcher kept one.
    recorder.reset();
    QVERIFY(released.isNull());
}

void TestLogDispatcher::statementDuringDrainGoesToFreshDispatcher()
{
    auto draining = QSharedPointer<RecordingDestination>::create();
    LogDispatcher &old = LogDispatcher::global();
    old.attachDestination(draining);
    // The writer blocks in "queued 0", so "queued 1" is certainly still queued when the destroy
    // starts.
    draining->holdNextLine();
    TLOG_INFO() << "queued" << 0;
    draining->waitUntilHeld();
    TLOG_INFO() << "queued" << 1;
    // This thread blocks in destroyGlobal until the held line is released below.
    std::thread destroyer(&LogDispatcher::destroyGlobal);

    // Once the destroy has begun, global() gives a new dispatcher; until then the old one.
    QDeadlineTimer deadline(10000);
    // Spins until global() stops giving the old dispatcher, bounded by a 10-second deadline.
    while (&LogDispatcher::global() == &old && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    const bool fresh = &LogDispatcher::global() != &old;
    auto next = QSharedPointer<RecordingDestination>::create();
    // Attaches only to a new dispatcher. Attaching to the one being destroyed would make the
    // checks below meaningless.
    if (fresh) {
        LogDispatcher::global().attachDestination(next);
        TLOG_INFO() << "after";
    }
    // Released only after "after" was written, so the drain ran while the new dispatcher was in
    // use.
    draining->release();
    destroyer.join();
    QVERIFY2(fresh, "global() kept giving the dispatcher that is being destroyed");

    const QStringList drained = draining->recordedLines();
    QCOMPARE(drained.size(), 2);
    // The line queued before the destroy still reached the old dispatcher's destination.
    QCOMPARE(messageOf(drained[1]), QStringLiteral("queued 1 "));
    LogDispatcher::destroyGlobal();
    const QStringList lines = next->recordedLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(messageOf(lines[0]), QStringLiteral("after "));
}

void TestLogDispatcher::destroyGlobalWhileThreadsLog()
{
    // Threads log while the dispatcher is destroyed again and again; each statement meets either
    // a live dispatcher or a fresh one. The first dispatcher's destination gets each thread's
    // first lines, whole and without gaps, and is released with it. Each thread logs a fixed
    // number of lines, so what the destroys drain stays bounded even where the threads outrun
    // the writer (few cores, a busy machine).
    const int threadCount = 4;
    const int linesPerThread = 20000;
    auto first = QSharedPointer<RecordingDestination>::create();
    LogDispatcher::global().attachDestination(first);
    // running counts threads whose first line has been written. That line is written before any
    // destroy below, so it surely reaches first.
    std::atomic<int> running{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t, linesPerThread, &running, &finished] {
            for (int i = 0; i < linesPerThread; ++i) {
                TLOG_INFO() << "thread" << t << "line" << i;
                if (i == 0)
                    ++running;
            }
            ++finished;
        });
    }
    while (running.load() < threadCount)
        QThread::yieldCurrentThread();
    // Destroys again and again for as long as any thread is still logging; each destroy drains
    // what that dispatcher had queued.
    while (finished.load() < threadCount)
        LogDispatcher::destroyGlobal();
    for (std::thread &thread : threads)
        thread.join();
    LogDispatcher::destroyGlobal();

    const QRegularExpression shape(QStringLiteral("^INFO  ") + timestampPattern
                                   + QStringLiteral(" thread (\\d) line (\\d+) $"));
    QVector<int> next(threadCount, 0);
    // Each thread's lines at first must run from 0 without gaps or reordering, up to wherever that
    // dispatcher was destroyed.
    for (const QString &line : first->recordedLines()) {
        const QRegularExpressionMatch match = shape.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const int t = match.captured(2).toInt();
        QCOMPARE(match.captured(3).toInt(), next[t]);
        ++next[t];
    }
    const QWeakPointer<RecordingDestination> released = first;
    first.reset();
    QVERIFY(released.isNull());
}

namespace {
// Who writes a dispatcher's lines in the fixture "writerrefused".
enum WrittenBy {
    // Every line the writer thread.
    ByWriterThread,
    // The first line its statement, for want of a writer thread; the rest a writer thread
    // that a later line made.
    ByStatementThenWriterThread,
    // Every line a statement: no writer thread could be made.
    ByStatements,
};
} // namespace

void TestLogDispatcher::linesArriveWhenWriterThreadIsRefused_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("refusedCreation");
    QTest::addColumn<QVector<int>>("writtenBy");

    // Creations counted from the first writer's: 1 is the first dispatcher's first line, 2 the
    // second dispatcher's when the first one's writer came up at once.
    QTest::newRow("refused always") << QStringLiteral("TAVEX_TEST_REFUSE_THREADS_FROM") << 1
                                    << QVector<int>{ByStatements, ByStatements};
    QTest::newRow("refused once, first dispatcher")
        << QStringLiteral("TAVEX_TEST_REFUSE_THREAD") << 1 << QVector<int>{ByStatementThenWriterThread, ByWriterThread};
    QTest::newRow("refused once, dispatcher made after destroyGlobal")
        << QStringLiteral("TAVEX_TEST_REFUSE_THREAD") << 2 << QVector<int>{ByWriterThread, ByStatementThenWriterThread};
}

void TestLogDispatcher::linesArriveWhenWriterThreadIsRefused()
{
    QFETCH(QString, variable);
    QFETCH(int, refusedCreation);
    QFETCH(QVector<int>, writtenBy);

    const int threadCount = 3;
    const int lineCount = 300;
    QProcessEnvironment variables;
    // The fixture's own threads take the first creations.
    variables.insert(variable, QString::number(threadCount + refusedCreation));
    const FixtureRun run = runFixture(QStringLiteral("writerrefused"),
                                      {QString::number(threadCount), QString::number(lineCount)}, variables);
    QVERIFY2(run.ended, "the process did not end: its log waits for a writer thread");
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    // Each dispatcher's lines come whole, each thread's in order, all before its destroyGlobal
    // returned.
    const QStringList &output = run.output;
    const QRegularExpression shape(QStringLiteral("^INFO  ") + timestampPattern
                                   + QStringLiteral(" dispatcher (\\d) (first|last|thread (\\d) line (\\d+)) $"));
    // Runs over all of the output, one dispatcher's section at a time, each section ended by its
    // "dispatcher N destroyed" marker.
    int at = 0;
    for (int d = 1; d <= writtenBy.size(); ++d) {
        const QString destroyed = QStringLiteral("dispatcher %1 destroyed").arg(d);
        QVector<int> next(threadCount, 0);
        int count = 0;
        QString what;
        for (; at < output.size() && output[at] != destroyed; ++at, ++count) {
            // Each log line ends with " by " and the name of the thread that wrote it; the part
            // before that is matched as a log line.
            const int by = output[at].lastIndexOf(QLatin1String(" by "));
            const QString writer = output[at].mid(by + 4);
            const QRegularExpressionMatch match = shape.match(output[at].left(by));
            QVERIFY2(by > 0 && match.hasMatch(), qPrintable(output[at]));
            QCOMPARE(match.captured(2).toInt(), d);
            what = match.captured(3);
            // "first" must be the section's first line and only there. The last match, kept in
            // what, must be "last".
            QCOMPARE(what == QLatin1String("first"), count == 0);
            // Group 4 is set only for thread lines; for those, group 5 must follow that thread's
            // previous line.
            if (!match.captured(4).isEmpty()) {
                const int t = match.captured(4).toInt();
                QCOMPARE(match.captured(5).toInt(), next[t]);
                ++next[t];
            }
            const bool byWriter = writer == QLatin1String("writer");
            switch (writtenBy[d - 1]) {
            case ByWriterThread:
                QVERIFY2(byWriter, qPrintable(output[at]));
                break;
            case ByStatementThenWriterThread:
                // Under ByStatementThenWriterThread, the first line is written by the main
                // thread's statement and every later one by the writer.
                QVERIFY2(count == 0 ? writer == QLatin1String("main") : byWriter, qPrintable(output[at]));
                break;
            case ByStatements:
                QVERIFY2(!byWriter, qPrintable(output[at]));
                break;
            }
        }
        QVERIFY2(at < output.size(), qPrintable(destroyed + QStringLiteral(" missing")));
        QCOMPARE(what, QStringLiteral("last"));
        // 3 threads times 300 lines, plus the first and last lines: 902 lines per dispatcher, all
        // printed before its marker.
        QCOMPARE(count, threadCount * lineCount + 2);
        QCOMPARE(next, QVector<int>(threadCount, lineCount));
        ++at;
    }
    // Nothing may follow the last dispatcher's marker.
    QCOMPARE(at, output.size());
}

void TestLogDispatcher::destroyGlobalInsideDestination_data()
{
    QTest::addColumn<bool>("writerRefused");

    QTest::newRow("writer thread") << false;
    QTest::newRow("writer thread refused always") << true;
}

void TestLogDispatcher::destroyGlobalInsideDestination()
{
    // Destination A calls destroyGlobal on the Fatal line while lines wait behind it; B comes
    // after A; C is attached afterwards to the dispatcher that the main thread then finds.
    QFETCH(bool, writerRefused);
    const int lineCount = 50;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString record = folder.filePath(QStringLiteral("refused"));
    QProcessEnvironment variables;
    // The writer thread is refused every time one is to be made. refusedThreads later reads from
    // record what was refused.
    if (writerRefused)
        refuseThreads(variables, QStringLiteral("TavexLogging::WriterThread"), 1, Refusal::FromThenOn, record);
    const FixtureRun run = runFixture(QStringLiteral("destroyinside"), {QString::number(lineCount)}, variables);
    QVERIFY2(run.ended, "the process did not end: destroyGlobal waits for itself");
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.exitCode, 0);

    // What was refused is the log's writer thread, every time one was to be made.
    const QStringList refused = refusedThreads(record);
    // Nothing is refused in the row that leaves the writer alone.
    QCOMPARE(refused.isEmpty(), !writerRefused);
    for (const QString &thread : refused)
        QVERIFY2(thread.startsWith(QLatin1String("std::thread ")) && thread.contains(QLatin1String("TavexLogging::WriterThread")),
                 qPrintable(thread));

    QStringList beforeCall;
    for (int i = 0; i < lineCount; ++i)
        beforeCall << QStringLiteral("line %1 ").arg(i);
    beforeCall << QStringLiteral("fatal ");
    for (int i = 0; i < lineCount; ++i)
        beforeCall << QStringLiteral("behind %1 ").arg(i);
    QStringList after;
    for (int i = 0; i < lineCount; ++i)
        after << QStringLiteral("after %1 ").arg(i);
    // The lines queued before the call, the one being delivered included, reach both destinations
    // of that dispatcher; later ones reach only the fresh dispatcher's.
    const QMap<QChar, QStringList> expected{{QLatin1Char('A'), beforeCall}, {QLatin1Char('B'), beforeCall},
                                            {QLatin1Char('C'), after}};
    QMap<QChar, QStringList> received;
    QMap<QChar, int> lastLineAt;
    for (int at = 0; at < run.output.size(); ++at) {
        const QString &line = run.output[at];
        // Only lines of the form "X: ..." belong to a destination; "A: " is cut off before
        // messageOf strips the prefixes.
        if (line.size() > 3 && line.midRef(1, 2) == QLatin1String(": ")) {
            received[line[0]] << messageOf(line.mid(3));
            lastLineAt[line[0]] = at;
        }
    }
    // A and B both get every line up to and including "fatal" and the 50 queued behind it; C gets
    // only the "after" lines.
    QCOMPARE(received, expected);

    // The call returned at once, inside the delivery of the Fatal line.
    const int fatalAtA = run.output.indexOf(QRegularExpression(QStringLiteral("^A: FATAL .* fatal $")));
    const int fatalAtB = run.output.indexOf(QRegularExpression(QStringLiteral("^B: FATAL .* fatal $")));
    const int returnedInside = run.output.indexOf(QStringLiteral("destroyGlobal returned in the destination"));
    // A prints the Fatal line, then the call inside A returns, then B gets the same line. So the
    // inner destroyGlobal neither blocked nor cut the line off from B.
    QVERIFY(fatalAtA >= 0 && fatalAtA < returnedInside && returnedInside < fatalAtB);
    // The destroyGlobal made outside waited for every line and released every destination.
    const int returned = run.output.indexOf(QStringLiteral("returned"));
    // "returned" is the last output line, so the outer destroyGlobal waited for everything else.
    QCOMPARE(returned, run.output.size() - 1);
    for (const QChar name : {QLatin1Char('A'), QLatin1Char('B'), QLatin1Char('C')}) {
        const int released = run.output.indexOf(QStringLiteral("%1 released").arg(name));
        // Each destination is released after its last line and before the outer call returns.
        QVERIFY2(lastLineAt[name] < released && released < returned, qPrintable(QString(name)));
    }
}

void TestLogDispatcher::levelFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("known");

    // The five-letter names match on their first five characters alone ("DEBUG", "ERROR:",
    // "FATALITY"). INFO and WARN need a following blank, so "WARN" alone and "INFO2" do not match.
    QTest::newRow("TRACE") << QStringLiteral("TRACE 2024-05-06T07:08:09.010 x") << 0 << true;
    QTest::newRow("DEBUG exact") << QStringLiteral("DEBUG") << 1 << true;
    QTest::newRow("INFO with blank") << QStringLiteral("INFO  2024") << 2 << true;
    QTest::newRow("WARN with blank") << QStringLiteral("WARN anything") << 3 << true;
    QTest::newRow("ERROR") << QStringLiteral("ERROR:") << 4 << true;
    QTest::newRow("FATAL") << QStringLiteral("FATALITY") << 5 << true;
    QTest::newRow("WARN without blank") << QStringLiteral("WARN") << 6 << false;
    QTest::newRow("INFO glued") << QStringLiteral("INFO2") << 6 << false;
    QTest::newRow("lower case") << QStringLiteral("warn x") << 6 << false;
    QTest::newRow("leading blank") << QStringLiteral(" INFO ") << 6 << false;
    // Unknown, lower-case, leading-blank or empty text gives 6 and reports it as not known.
    QTest::newRow("empty") << QString() << 6 << false;
}

void TestLogDispatcher::levelFromText()
{
    QFETCH(QString, text);
    QFETCH(int, level);
    QFETCH(bool, known);

    // ok starts out as the opposite of the expected value, so the comparison below proves the
    // function sets it.
    bool ok = !known;
    QCOMPARE(int(LogDispatcher::levelFromText(text, &ok)), level);
    QCOMPARE(ok, known);
    // A null flag pointer is accepted and gives the same level.
    QCOMPARE(int(LogDispatcher::levelFromText(text, nullptr)), level);
}

// A console application object without GUI; applicationDirPath, which the fixtures use, relies on
// it.
QTEST_GUILESS_MAIN(TestLogDispatcher)
#include "tst_logdispatcher.moc"
