#pragma once

// Widget helpers shared by the UI tests. Header-only: qm_testsupport itself
// does not link Qt Widgets; the programs that include this do.

#include "TestEnv.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

namespace QmTest {

// The words underlined as misspelt, in document order: what the layouts draw.
inline QStringList flagged(QTextDocument *d)
{
    QStringList words;
    for (QTextBlock b = d->begin(); b.isValid(); b = b.next()) {
        for (const QTextLayout::FormatRange &r : b.layout()->formats()) {
            if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                words.append(b.text().mid(r.start, r.length));
        }
    }
    return words;
}

// Opens the list's context menu on row and chooses the entry called action.
inline void chooseFromListMenu(QListWidget *list, int row, const QString &action)
{
    QTimer chooser;
    chooser.setInterval(5);
    QObject::connect(&chooser, &QTimer::timeout, &chooser, [&chooser, action] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        chooser.stop();
        for (QAction *a : menu->actions())
            if (a->text() == action)
                menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    chooser.start();
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
}

// The first push button under root whose text is exactly text, shown or not.
inline QPushButton *buttonByText(QWidget *root, const QString &text)
{
    const auto buttons = root->findChildren<QPushButton *>();
    for (QPushButton *b : buttons) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Clicks the header-bar command whose button reads text: the button when it
// shows, otherwise its entry in the bar's "More" menu (chosen from inside the
// menu's own loop). False when it is in neither.
inline bool clickHeaderCommand(QWidget *window, const QString &text)
{
    QPushButton *b = buttonByText(window, text);
    if (!b)
        return false;
    if (b->isVisible()) {
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }
    auto *more = window->findChild<QToolButton *>(QStringLiteral("headerMore"));
    if (!more || !more->isVisible())
        return false;
    auto found = std::make_shared<bool>(false);
    QTimer::singleShot(0, more, [found, text] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction *a : menu->actions()) {
            if (a->text() == text && a->isVisible()) {
                *found = true;
                menu->setActiveAction(a);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        menu->close();
    });
    QTest::mouseClick(more, Qt::LeftButton);
    return *found;
}

// Runs act once, on the next visible modal widget of type T. Polls, because
// the dialog may come up only after a reply, inside its own event loop; the
// timer deletes itself once it has fired.
template <typename T>
void whenModalUp(std::function<void(T *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act]() {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!w || !w->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

} // namespace QmTest

// A main() for window tests: HOME is private before the application exists,
// and closing the last window never quits a nested event loop.
#define QM_TEST_MAIN_PRIVATE_HOME(TestClass)                                                                           \
    int main(int argc, char **argv)                                                                                    \
    {                                                                                                                  \
        QmTest::IsolatedHome home;                                                                                     \
        QApplication app(argc, argv);                                                                                  \
        app.setQuitOnLastWindowClosed(false);                                                                          \
        TestClass t;                                                                                                   \
        return QTest::qExec(&t, argc, argv);                                                                           \
    }
