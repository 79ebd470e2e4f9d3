// The reference for the start-up benchmark: a bare Qt Widgets program that shows one window.

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(600, 220);
    window.show();
    return app.exec();
}
