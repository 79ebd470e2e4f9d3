#include "Platform.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>

namespace platform {

namespace {

// realpath() of an existing path; empty when any part of it is missing or cannot be read.
QString realPath(const QString &path)
{
    char buffer[PATH_MAX];
    return ::realpath(QFile::encodeName(path).constData(), buffer) ? QFile::decodeName(buffer)
                                                                    : QString();
}

} // namespace

QString finalPathName(const QString &path)
{
    if (!QDir::isAbsolutePath(path))
        return path;
    // The longest leading part that exists is resolved as the kernel resolves it when it starts
    // the program; what follows it does not exist, so no link can hide there.
    // "/w/link/x/new.exe" with link -> /v: "/v/x" resolved, "new.exe" kept -> "/v/x/new.exe".
    QString head = path;
    QString tail;
    for (;;) {
        const QString resolved = realPath(head);
        if (!resolved.isEmpty())
            return tail.isEmpty() ? resolved : QDir::cleanPath(resolved + QLatin1Char('/') + tail);
        const int slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0)
            return QDir::cleanPath(path);
        tail = tail.isEmpty() ? head.mid(slash + 1) : head.mid(slash + 1) + QLatin1Char('/') + tail;
        head = head.left(slash);
    }
}

} // namespace platform
