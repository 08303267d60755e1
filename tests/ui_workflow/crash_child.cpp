// The client as tst_crash_recovery kills it: the real main window against the
// service at QUILLMARK_API, signed in with the token given as the only
// argument, its data under the XDG folders of its environment. The parent
// test drives it through standard input, one command a line, and reads its
// answers on standard output:
//
//   (start)            -> "journal <folder>" once the journal is open, then
//                         "opened <id>" once the first document is in
//   type <text>        -> types text at the end of the document: "typed"
//   recorded           -> "recorded" once the journal has reported a write of
//                         the open document since the last "type"
//   freeze <text>      -> types text, answers "frozen" and never returns to the
//                         event loop: the state of a process killed less than
//                         900 ms after its last keystroke
//
// It never ends by itself: the parent kills it with SIGKILL.

#include "EditJournal.h"
#include "MainWindow.h"
#include "Session.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void typeAtEnd(MainWindow &w, const QString &text)
{
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, text);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The same data folder as the client's.
    QApplication::setApplicationName(QStringLiteral("Quillmark Documents"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: crash_child <token>\n");
        return 2;
    }
    Session::token = QString::fromLocal8Bit(argv[1]);

    MainWindow w;
    w.show();

    bool journalSaid = false;
    bool openedSaid = false;
    int writes = 0; // journal writes of the open document since the last "type"
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &w, [&] {
        if (!journalSaid && w.journal()) {
            journalSaid = true;
            QObject::connect(w.journal(), &EditJournal::recorded, &w,
                             [&w, &writes](const QString &id, quint64, bool ok) {
                                 if (ok && id == w.currentId())
                                     ++writes;
                             });
            say("journal " + w.journal()->folder().toUtf8());
        }
        if (journalSaid && !openedSaid && !w.currentId().isEmpty()) {
            openedSaid = true;
            say("opened " + w.currentId().toUtf8());
        }
    });
    poll.start();

    bool waitingForWrite = false;
    QTimer writeWatch;
    writeWatch.setInterval(20);
    QObject::connect(&writeWatch, &QTimer::timeout, &w, [&] {
        if (waitingForWrite && writes > 0) {
            waitingForWrite = false;
            writeWatch.stop();
            say("recorded");
        }
    });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &w, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buf, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            const QString cmd = line.section(QLatin1Char(' '), 0, 0);
            const QString arg = line.section(QLatin1Char(' '), 1);
            if (cmd == QLatin1String("type")) {
                writes = 0;
                typeAtEnd(w, arg);
                say("typed");
            } else if (cmd == QLatin1String("recorded")) {
                waitingForWrite = true;
                writeWatch.start();
            } else if (cmd == QLatin1String("freeze")) {
                typeAtEnd(w, arg);
                say("frozen");
                for (;;)
                    ::pause();
            }
        }
    });

    return app.exec();
}
