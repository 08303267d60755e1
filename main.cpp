#include "LoginDialog.h"
#include "MainWindow.h"
#include "Session.h"
#include "Startup.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark Documents"));

    Session::token = Startup::restoreToken();
    if (Session::token.isEmpty()) {
        LoginDialog login;
        if (login.exec() != QDialog::Accepted)
            return 0;
    }

    MainWindow w;
    w.show();
    return app.exec();
}
