#pragma once
// A private X server with a chosen screen for one test: pixel size and resolution (Xvfb derives
// the millimetres from them). Ended when the object goes.

#include "TestWaits.h"

#include <QProcess>
#include <QString>

class XvfbServer
{
public:
    XvfbServer(int width, int height, int dpi)
    {
        // -displayfd 1: Xvfb picks a free display and writes its number to standard output.
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(width).arg(height),
                         QStringLiteral("-dpi"), QString::number(dpi), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
        if (!m_process.waitForStarted(kGenerousWaitMs))
            return;
        QByteArray out;
        while (!out.contains('\n') && m_process.waitForReadyRead(kGenerousWaitMs))
            out += m_process.readAllStandardOutput();
        bool ok = false;
        const int number = out.trimmed().toInt(&ok);
        if (ok)
            m_display = QStringLiteral(":%1").arg(number);
    }
    ~XvfbServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    XvfbServer(const XvfbServer &) = delete;
    XvfbServer &operator=(const XvfbServer &) = delete;

    // Empty when the server did not come up.
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};
