#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QTimer;
class QToolButton;

// A slim strip above the text for a message the user should not miss (a
// conflicted copy, recovered edits, signed out, a merge). It shows the whole
// message, wrapped, until the user closes it or its time is up; a newer
// message replaces the one shown and starts the time again.
class NoticeBar : public QFrame
{
    Q_OBJECT
public:
    explicit NoticeBar(QWidget *parent = nullptr);

    void showNotice(const QString &text);
    QString text() const;

    // How long a message stays (10 s unless changed). Tests shorten it.
    void setTimeout(int ms);
    int timeout() const;

    QToolButton *closeButton() const { return closer; }

private:
    QLabel *message = nullptr;
    QToolButton *closer = nullptr;
    QTimer *expiry = nullptr;
};
