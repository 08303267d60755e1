#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

// Answers every message box that comes up while it lives, in order, with the
// given buttons (rejecting once they run out), and records what each showed.
// Polls, because the boxes appear only once replies have arrived.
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

    explicit MessageBoxAnswerer(QList<QMessageBox::StandardButton> answers) : answers(std::move(answers))
    {
        timer.setInterval(5);
        connect(&timer, &QTimer::timeout, this, [this]() { poll(); });
        timer.start();
    }

    QList<Seen> seen;

private:
    void poll()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == last)
            return;
        last = box;
        seen.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->textFormat()});
        const QMessageBox::StandardButton answer = answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
        if (QAbstractButton *b = box->button(answer))
            b->click();
        else
            box->reject();
    }

    QList<QMessageBox::StandardButton> answers;
    QTimer timer;
    QPointer<QMessageBox> last; // the box answered last, while it lives
};
