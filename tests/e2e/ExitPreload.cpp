// Loaded into the launcher with LD_PRELOAD by end-to-end tests. It takes the place of the
// toolkit's QCoreApplication::exit, so that a test can choose how the event loop ends:
//   TAVEX_E2E_EXIT=code2   the loop ends with 2 where the program asked for 0;
//   TAVEX_E2E_EXIT=logoff  the about-to-quit notification arrives while the loop still runs,
//                          as at a logoff, before the loop ends;
//   TAVEX_E2E_EXIT=stay    the loop never ends: the launcher stays until it is killed.

#include <QCoreApplication>
#include <QThread>

void QCoreApplication::exit(int returnCode)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const QByteArray mode = qgetenv("TAVEX_E2E_EXIT");
    if (mode == "stay")
        return;
    if (mode == "logoff")
        QMetaObject::invokeMethod(app, "aboutToQuit", Qt::DirectConnection);
    if (mode == "code2" && returnCode == 0)
        returnCode = 2;
    // Ends the main thread's event loops with the code, as the toolkit's own exit does.
    app->thread()->exit(returnCode);
}

void QCoreApplication::quit()
{
    exit(0);
}
