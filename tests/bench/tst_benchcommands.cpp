// The benchmarks' command lines: --help gives the usage, and a bad argument is refused before
// any work, saying which, with the usage (exit code 2).

#include "CommandLineAnswer.h"

#include <QtTest>

class TestBenchCommands : public QObject
{
    Q_OBJECT

private slots:
    void argumentsAreChecked_data();
    void argumentsAreChecked();
};

void TestBenchCommands::argumentsAreChecked_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("refusal");   // the first line on standard error

    // BENCHMARKS is a comma-separated list of the built benchmark programs; SkipEmptyParts turns
    // an empty list into no rows rather than one row with an empty name.
    const QStringList built = QStringLiteral(BENCHMARKS).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const auto row = [&](const char *program, const QStringList &arguments, int exitCode, const char *refusal) {
        // Rows for a benchmark missing from the built list are dropped, so only programs that
        // exist are run; the row name is the program and its arguments joined by spaces, e.g.
        // "bench_startup 2 3".
        if (built.contains(QLatin1String(program)))
            QTest::addRow("%s %s", program, qPrintable(arguments.join(QLatin1Char(' '))))
                << QString::fromLatin1(program) << arguments << exitCode << QString::fromLatin1(refusal);
    };
    // Every built benchmark gets a --help row expecting exit code 0 and an empty refusal.
    for (const QString &program : built)
        row(qPrintable(program), {QStringLiteral("--help")}, 0, "");
    // Each refusal row expects exit code 2 and this exact first line on standard error.
    row("bench_logging", {QStringLiteral("abc")}, 2, "rounds must be a whole number from 1 to 1000, not \"abc\"");
    row("bench_logging", {QStringLiteral("3"), QStringLiteral("0")}, 2,
        "statements per burst must be a whole number from 1 to 1000000, not \"0\"");
    row("bench_processdetection", {QStringLiteral("5"), QStringLiteral("5ms")}, 2,
        "ms per round must be a whole number from 10 to 60000, not \"5ms\"");
    row("bench_processdetection", {QStringLiteral("--rounds"), QStringLiteral("5")}, 2, "unknown option --rounds");
    row("bench_versionread", {QStringLiteral("-1")}, 2, "MB must be a whole number from 1 to 2000, not \"-1\"");
    row("bench_startup", {QStringLiteral("2"), QStringLiteral("3")}, 2, "too many arguments (at most 1)");
}

void TestBenchCommands::argumentsAreChecked()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, refusal);

    QProcess process;
    // The benchmark is started from the test program's own directory, so it must lie beside it.
    process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, arguments);
    // An empty text means the run gave the expected exit code and refusal; otherwise QVERIFY2
    // reports that text as the failure.
    const QString fault = commandLineAnswerFault(process, program, program, exitCode, refusal);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(TestBenchCommands)
#include "tst_benchcommands.moc"
