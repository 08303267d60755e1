#pragma once

// Answering modal dialogs from a timer, for the UI tests. Header-only, like
// WidgetTestKit.h: the programs that include this link Qt Widgets.

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace QmTest {

// Answers the modal dialogs that come up while it lives, one answer each, in
// order; once the list is used up, every further dialog goes to otherwise (when
// given). Each answer gets the dialog and should close it; a dialog is answered
// once, even while it stays up (for instance during its own nested loop).
// Polls, because dialogs open inside the event loops of the code under test.
class ModalAnswerer : public QObject
{
public:
    using Answer = std::function<void(QWidget *dialog)>;

    explicit ModalAnswerer(QList<Answer> answers = {}, Answer otherwise = {})
        : pending(std::move(answers)), fallback(std::move(otherwise))
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { poll(); });
        timer.start();
    }

    int answered() const { return done; }
    bool finished() const { return pending.isEmpty(); }

private:
    void poll()
    {
        QWidget *w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == handled)
            return;
        if (pending.isEmpty() && !fallback)
            return;
        const Answer a = pending.isEmpty() ? fallback : pending.takeFirst();
        handled = w;
        ++done;
        a(w);
        if (pending.isEmpty() && !fallback)
            timer.stop();
    }

    QList<Answer> pending;
    Answer fallback;
    QTimer timer;
    QPointer<QWidget> handled; // the dialog answered last, while it lives
    int done = 0;
};

// Answers every message box that comes up while it lives, in order, with the
// given buttons (then with otherwise; a box without that button is rejected),
// and records what each showed. Other dialogs are left alone.
class MessageBoxAnswerer : public QObject
{
public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QMessageBox::StandardButtons buttons;
        Qt::TextFormat format = Qt::AutoText;
    };

    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers,
                                QMessageBox::StandardButton otherwise = QMessageBox::NoButton)
        : answerer({}, [this, answers, otherwise](QWidget *w) mutable {
              auto *box = qobject_cast<QMessageBox *>(w);
              if (!box)
                  return;
              seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat()});
              const QMessageBox::StandardButton answer = answers.isEmpty() ? otherwise : answers.takeFirst();
              if (QAbstractButton *b = box->button(answer))
                  b->click();
              else
                  box->reject();
          })
    {
    }

    QList<Seen> seen;

private:
    ModalAnswerer answerer;
};

} // namespace QmTest
