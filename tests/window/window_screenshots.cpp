// Renders the progress window to PNG files: light and dark, normal and 4K, in the three
// languages, working and in the error state. Usage: tavex_window_screenshots OUTPUT_FOLDER

#include "ConfigPaths.h"
#include "UpgradeToolThread.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>
#include <QtTest/QTest>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QTextStream err(stderr);
    // Exactly one argument, the output folder; a usage error exits with 2 and every other failure
    // with 1.
    if (args.size() != 2) {
        err << "usage: tavex_window_screenshots OUTPUT_FOLDER\n";
        return 2;
    }
    const QDir out(args.at(1));
    // mkpath creates missing parents and also succeeds when the folder already exists.
    if (!out.mkpath(QStringLiteral("."))) {
        err << "cannot create " << out.path() << "\n";
        return 1;
    }

    const struct { int type; const char *name; } themes[] = {{Light, "light"}, {Dark, "dark"}};
    const struct { int is4k; const char *name; } sizes[] = {{0, "normal"}, {1, "4k"}};
    const struct { int type; const char *name; } languages[] = {
        {SimplifiedChinese, "zh_CN"}, {TraditionalChinese, "zh_TW"}, {English, "en"}};

    int failures = 0;
    QTextStream log(stdout);
    for (const auto &theme : themes) {
        for (const auto &size : sizes) {
            // A failed style sheet is counted, but screenshots are still taken for this theme and
            // size.
            if (!applyAppearance(theme.type, size.is4k)) {
                err << "style sheet for " << theme.name << " " << size.name << " did not open\n";
                ++failures;
            }
            for (const auto &language : languages) {
                // gConfig is reset and filled before each window is built, so no setting carries
                // over from the previous language.
                gConfig = GlobalConfig();
                gConfig.theme_type = theme.type;
                gConfig.is_4k = size.is4k;
                gConfig.language_type = language.type;

                IdleMainWindow window;
                window.show();
                if (!QTest::qWaitForWindowExposed(&window))
                    ++failures;
                UpgradeToolThread *worker = window.upgradeThread();
                emit worker->sendToUpgrade();
                emit worker->sendProgress(1000, 450);
                // The normal state is grabbed first because the error status is never cleared for
                // this window.
                for (const bool error : {false, true}) {
                    if (error)
                        emit worker->sendToUpgradeStatus(0);
                    // For example, dark 4K in Traditional Chinese with the error gives
                    // "dark_4k_zh_TW_error.png".
                    const QString file = out.filePath(QStringLiteral("%1_%2_%3%4.png")
                        .arg(QLatin1String(theme.name), QLatin1String(size.name),
                             QLatin1String(language.name), error ? QStringLiteral("_error") : QString()));
                    if (window.grab().save(file)) {
                        log << file << "\n";
                    } else {
                        err << "cannot write " << file << "\n";
                        ++failures;
                    }
                }
            }
        }
    }
    return failures ? 1 : 0;
}
