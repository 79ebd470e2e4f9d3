// The reference for the start-up benchmark: a bare Qt Widgets program that shows one text label,
// so that, like the launcher, it starts the font machinery before its window maps.

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Initializing..."));
    label.resize(600, 220);
    label.show();
    return app.exec();
}
