// Stand-in main tool: the program the launcher installs and starts by default, and the program
// tests start in its place. It does nothing but show that it ran.
//
// Environment variables (all optional):
//   TAVEX_STANDIN_RECORD=<file>     append one line per start to <file>: the argument vector as a
//                                   JSON array of strings, element 0 being the program as started.
//                                   The file is replaced whole under a lock file "<file>.lock",
//                                   so a reader never sees half a line, even with several starts
//                                   at once.
//   TAVEX_STANDIN_NO_WINDOW=1       show no window (and need no display).
//   TAVEX_STANDIN_LIFETIME_MS=<ms>  end after this many milliseconds (default 5000; 0 ends at
//                                   once, after recording). Closing the window ends it earlier.
// Exit code 0; 2 when the record could not be written.

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLockFile>
#include <QSaveFile>
#include <QScopedPointer>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace {

constexpr int kDefaultLifetimeMs = 5000;

bool appendRecord(const QString &recordPath, const QStringList &arguments)
{
    QByteArray line = QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    line.append('\n');

    // Several stand-ins may start at once; the lock keeps their read-modify-replace apart and the
    // save file keeps readers from seeing a partial record.
    QLockFile lock(recordPath + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(10000))
        return false;

    QByteArray content;
    QFile existing(recordPath);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        content = existing.readAll();
        existing.close();
    }
    content.append(line);

    QSaveFile out(recordPath);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    if (out.write(content) != content.size()) {
        out.cancelWriting();
        return false;
    }
    return out.commit();
}

int lifetimeMs()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue("TAVEX_STANDIN_LIFETIME_MS", &ok);
    return ok && value >= 0 ? value : kDefaultLifetimeMs;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool noWindow = qEnvironmentVariableIntValue("TAVEX_STANDIN_NO_WINDOW") == 1;

    // A windowless stand-in must run without a display, so it gets no GUI application.
    QScopedPointer<QCoreApplication> app(noWindow ? new QCoreApplication(argc, argv)
                                                  : new QApplication(argc, argv));

    const QString recordPath = qEnvironmentVariable("TAVEX_STANDIN_RECORD");
    if (!recordPath.isEmpty() && !appendRecord(recordPath, QCoreApplication::arguments()))
        return 2;

    const int lifetime = lifetimeMs();
    if (lifetime == 0)
        return 0;

    QScopedPointer<QWidget> window;
    if (!noWindow) {
        window.reset(new QWidget);
        window->setWindowTitle(QStringLiteral("Tavex Lumora"));
        auto *layout = new QVBoxLayout(window.data());
        layout->addWidget(new QLabel(QStringLiteral("Tavex Lumora"), window.data()));
        window->resize(320, 120);
        window->show();
    }

    QTimer::singleShot(lifetime, app.data(), &QCoreApplication::quit);
    return app->exec();
}
