#include "Account.h"
#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Quillmark Documents"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "main", "Desktop client of the Quillmark document service.\n"
                "The environment variable QUILLMARK_API sets the service address."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();

    // --help and --version answer before the GUI application exists, so they work
    // on a terminal with no display. Other errors are reported by process() below.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    parser.parse(args);
    if (parser.isSet(version))
        parser.showVersion();
    if (parser.isSet(help)) {
        QCoreApplication console(argc, argv); // the help text takes the program name from it
        parser.showHelp();
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmark Documents"));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLMARK_APP_ID));
    parser.process(app);

    QIcon icon(QStringLiteral(":/icons/256x256/" QUILLMARK_APP_ID ".png"));
    icon.addFile(QStringLiteral(":/icons/48x48/" QUILLMARK_APP_ID ".png"));
    QApplication::setWindowIcon(icon);

    // The process's account: the sign-in, the window and its dialogs all use it.
    Account account;
    Account::setCurrent(&account);

    if (!Startup::ensureSignedIn())
        return 0;

    MainWindow w;
    w.show();
    return app.exec();
}
