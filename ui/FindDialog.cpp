/*
 * Builds a non-modal find-and-replace dialog with two line edits, a message label and four
 * buttons, each button wired to a lambda that drives the editor through QTextEdit::find. Find next
 * searches forward from the editor's cursor and, on a miss, once more from the start. Replace puts
 * the replacement text over the current selection and then finds the next match. Replace all
 * starts at the top and replaces matches until find fails. Each connection uses the dialog as its
 * context object, so it ends when the dialog is deleted.
 */
#include "FindDialog.h"

#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// Searches forward from the editor's cursor, then once more from the start.
void findNext(QTextEdit *editor, QLineEdit *findBox, QLabel *message)
{
    const QString text = findBox->text();
    // An empty search text does nothing: no search runs and the message keeps what it showed.
    if (text.isEmpty())
        return;
    bool found = editor->find(text);
    // On a miss the search wraps. For example, with the cursor at the end of "a b a" and the
    // search "a", the first find fails, the cursor moves to position 0, and the second find
    // selects the first "a".
    if (!found) {
        QTextCursor c = editor->textCursor();
        c.movePosition(QTextCursor::Start);
        editor->setTextCursor(c);
        found = editor->find(text);
    }
    // An empty string clears an earlier "No matches." after a successful find.
    message->setText(found ? QString() : QCoreApplication::translate("FindDialog", "No matches."));
}

void replaceSelection(QTextEdit *editor, const QString &with)
{
    // insertText on a cursor with a selection replaces that selection. Setting the cursor back
    // leaves the editor's cursor just after the inserted text, so the next find starts there.
    QTextCursor c = editor->textCursor();
    c.insertText(with);
    editor->setTextCursor(c);
}

} // namespace

void FindDialog::show(QWidget *parent, QTextEdit *editor)
{
    auto *dlg = new QDialog(parent);
    // Closing deletes the dialog and its children, which also ends every connection made with dlg
    // as context.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QCoreApplication::translate("FindDialog", "Find & Replace"));

    auto *layout = new QVBoxLayout(dlg);
    auto *findBox = new QLineEdit(dlg);
    findBox->setObjectName(QStringLiteral("findBox"));
    findBox->setPlaceholderText(QCoreApplication::translate("FindDialog", "Find"));
    auto *replaceBox = new QLineEdit(dlg);
    replaceBox->setObjectName(QStringLiteral("replaceBox"));
    replaceBox->setPlaceholderText(QCoreApplication::translate("FindDialog", "Replace with"));
    auto *message = new QLabel(dlg);
    message->setObjectName(QStringLiteral("findMessage"));
    message->setStyleSheet(QStringLiteral("color:#777;font-size:11px;"));
    layout->addWidget(findBox);
    layout->addWidget(replaceBox);
    layout->addWidget(message);

    // The row has no parent until addLayout takes it into the dialog's layout.
    auto *row = new QHBoxLayout;
    auto *nextButton = new QPushButton(QCoreApplication::translate("FindDialog", "Find next"), dlg);
    auto *replaceButton = new QPushButton(QCoreApplication::translate("FindDialog", "Replace"), dlg);
    auto *replaceAllButton = new QPushButton(QCoreApplication::translate("FindDialog", "Replace all"), dlg);
    auto *closeButton = new QPushButton(QCoreApplication::translate("FindDialog", "Close"), dlg);
    // Return in either box presses the default button: find next, once.
    nextButton->setDefault(true);
    row->addWidget(nextButton);
    row->addWidget(replaceButton);
    row->addWidget(replaceAllButton);
    row->addStretch(1);
    row->addWidget(closeButton);
    layout->addLayout(row);

    QObject::connect(nextButton, &QPushButton::clicked, dlg,
                     [editor, findBox, message]() { findNext(editor, findBox, message); });
    QObject::connect(replaceButton, &QPushButton::clicked, dlg, [editor, findBox, replaceBox, message]() {
        // With nothing selected, Replace acts as Find next alone.
        if (editor->textCursor().hasSelection())
            replaceSelection(editor, replaceBox->text());
        findNext(editor, findBox, message);
    });
    QObject::connect(replaceAllButton, &QPushButton::clicked, dlg,
                     [editor, findBox, replaceBox, message]() {
        const QString text = findBox->text();
        if (text.isEmpty())
            return;
        // Replace all starts at the top and does not wrap. Because each replacement leaves the
        // cursor after the inserted text, replacing "a" with "aa" never finds the new "a"s, and
        // the loop ends.
        QTextCursor c = editor->textCursor();
        c.movePosition(QTextCursor::Start);
        editor->setTextCursor(c);
        int count = 0;
        while (editor->find(text)) {
            replaceSelection(editor, replaceBox->text());
            ++count;
        }
        // The count goes in as translate's n argument, so %n takes the right plural form.
        message->setText(count > 0 ? QCoreApplication::translate("FindDialog", "Replaced %n occurrence(s).", nullptr, count)
                                   : QCoreApplication::translate("FindDialog", "No matches."));
    });
    QObject::connect(closeButton, &QPushButton::clicked, dlg, &QDialog::close);

    dlg->show();
    // Focus goes to the search box after show, so typing goes straight into it.
    findBox->setFocus(Qt::OtherFocusReason);
}
