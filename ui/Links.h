#pragma once

#include <QString>
#include <QTextCharFormat>

class QTextCursor;
class QTextDocument;
class QTextEdit;
class QWidget;

// Links in the editor's text: making, changing and removing them, and what
// their addresses become. Holds no state; works on the editor it is given.
namespace Links {

// The address a link keeps for what the user typed: trimmed; a host without
// a scheme ("example.org/x", "www.q.example", "localhost:8080") gets https://,
// an e-mail address mailto:; addresses with a scheme and relative ones
// ("/a", "#part", "?q") stay as they are.
QString normalizedAddress(const QString &typed);

// The link under or right next to position pos of doc: its extent in one
// block, where its fragments share one target. Empty (start == end) when
// there is none. A link right after pos wins over one right before it.
struct Range
{
    int start = 0;
    int end = 0;
    QString href;
    bool isEmpty() const { return start >= end; }
};
Range linkAt(const QTextDocument *doc, int pos);

// format without its link: no anchor, no target, and none of the link's look
// (its colour and underline); the run's own marks stay.
QTextCharFormat withoutLink(QTextCharFormat format);

// Makes the text between cursor's anchor and position one link to href, each
// run keeping its other marks; an empty href takes the link off that text.
// One undo step.
void setLink(QTextCursor cursor, const QString &href);

// True when text typed at cursor (no selection) would take the format of a
// link it is not inside of: right after a link's end, or before a link that
// starts a line.
bool typingWouldExtendLink(const QTextCursor &cursor);

// Ctrl+K and Insert › Link: with text selected the text becomes the link and
// only the address is asked; on a link its address is shown to be changed
// (emptied, the link goes and its text stays); elsewhere the address asked is
// inserted as a link. parent is the parent of the prompt.
void editLink(QWidget *parent, QTextEdit *e);

} // namespace Links
