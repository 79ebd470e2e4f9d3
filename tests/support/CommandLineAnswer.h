#pragma once
// How a program or script answers its command line: --help gives its usage on standard output
// and exit code 0; a refused command line gives "<name>: <reason>", then the usage, on standard
// error and exit code 2, and nothing on standard output.

#include "TestWaits.h"

#include <QProcess>
#include <QString>

// Runs the started process to its end; empty when it answered as expected (refusal empty for
// --help), else what it did.
inline QString commandLineAnswerFault(QProcess &process, const QString &name, const QString &usage, int exitCode,
                                      const QString &refusal)
{
    if (!process.waitForFinished(kGenerousWaitMs))
        return QStringLiteral("did not end");
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    const QString seen = QStringLiteral("exit code %1, output:\n%2\nerrors:\n%3").arg(process.exitCode()).arg(out, err);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != exitCode)
        return seen;
    const QString usageLine = QStringLiteral("Usage: %1 ").arg(usage);
    const bool answered = refusal.isEmpty()
        ? out.startsWith(usageLine) && out.count(QLatin1Char('\n')) == 1 && err.isEmpty()
        : err.startsWith(QStringLiteral("%1: %2\n%3").arg(name, refusal, usageLine)) && out.isEmpty();
    return answered ? QString() : seen;
}
