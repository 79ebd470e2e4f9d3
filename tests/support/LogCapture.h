#pragma once
// Records the log in process: start() attaches a recording destination to the dispatcher;
// take() shuts the logger down, so every queued line is delivered, and returns the messages
// recorded since start(), level text and time stamp removed. The next statement after take()
// goes to a fresh dispatcher with no destination until start() is called again.

#include <QStringList>

namespace LogCapture {
void start();
QStringList take();
}
