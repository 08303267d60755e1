/*
 * Runs the GUI: sign-in first, then the main window and event loop; a failed or declined sign-in
 * exits with 0.
 */
#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark Documents"));

    if (!Startup::ensureSignedIn())
        return 0;

    MainWindow w;
    w.show();
    return app.exec();
}
