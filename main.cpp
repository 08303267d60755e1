#include "MainWindow.h"
#include "Session.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark Documents"));
    MainWindow w;
    w.show();
    return app.exec();
}
