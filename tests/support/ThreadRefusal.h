#pragma once
// Settings of the fault library (FaultPreload.cpp) that play a process at its thread limit for
// the threads a test means, and what it refused.

#include "TestFiles.h"

#include <QMetaType>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

enum class Refusal { Once, FromThenOn };
Q_DECLARE_METATYPE(Refusal)

// Refuses the n-th creation (from 1) of a thread whose description contains `what`, or that one
// and every later one, and has each refusal recorded in the file `record`.
inline void refuseThreads(QProcessEnvironment &environment, const QString &what, int n, Refusal refusal,
                          const QString &record)
{
    const QString once = QStringLiteral("TAVEX_TEST_REFUSE_THREAD");
    const QString fromThenOn = QStringLiteral("TAVEX_TEST_REFUSE_THREADS_FROM");
    environment.remove(refusal == Refusal::Once ? fromThenOn : once);
    environment.insert(refusal == Refusal::Once ? once : fromThenOn, QString::number(n));
    environment.insert(QStringLiteral("TAVEX_TEST_REFUSE_THREADS_OF"), what);
    environment.insert(QStringLiteral("TAVEX_TEST_REFUSED_THREADS"), record);
}

// The descriptions of the refused threads, in the order of refusal.
inline QStringList refusedThreads(const QString &record)
{
    return QString::fromUtf8(fileBytes(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
