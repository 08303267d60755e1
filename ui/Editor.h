#pragma once

#include "QmdocCache.h"

#include <QJsonObject>
#include <QTextEdit>

class SpellHighlighter;

// The document editor of the window. Besides the text it owns what belongs to
// the text: the save cache (Qmdoc::TreeCache) read ahead of each save, the
// choice between Qt's layout and the incremental one for long documents, and
// the keys of lists and tables.
//
// userEdited() is the one signal the document workflow listens to. It comes
// only when the document's content or formatting really changed: an insertion,
// a removal, a format applied, an undo or redo, or an undo step added by a
// command. Anything that changes only how the text is drawn (a syntax
// highlighter's formats, a layout switch), the cursor or the selection, and
// content put in with load(), never emit it.
//
// A feature that draws on the text (a spell checker, say) attaches its
// QSyntaxHighlighter to document(); a feature that edits goes through a
// QTextCursor as usual and is counted as the user's edit.
class Editor : public QTextEdit
{
    Q_OBJECT
public:
    explicit Editor(QWidget *parent = nullptr);

    // Replaces the content with tree (as read from the service) without
    // counting it as an edit. With keepCursor (the document read again with
    // another device's change, or merged with it) the cursor, the selection
    // and the scroll position stay with the text that did not change, and
    // the layout is chosen; undo starts afresh.
    void load(const QJsonObject &tree, bool keepCursor = false);
    // The content as it is saved, from the save cache.
    Qmdoc::Content content();
    // Long documents get the incremental layout, short ones Qt's.
    void chooseLayout();

    // The web editor's extensions the service reads: loads, saves and pastes
    // keep only theirs (by default all of them).
    void setVocabulary(Qmdoc::Vocabulary vocabulary);
    Qmdoc::Vocabulary vocabulary() const { return words; }

    // The underlines of misspelt words (off until enabled).
    SpellHighlighter *spelling() const { return spell; }

protected:
    // Return, Backspace and Delete may split or join blocks of other levels:
    // the look of the blocks around the cursor then follows their levels, in
    // the same undo step.
    void keyPressEvent(QKeyEvent *event) override;
    // HTML is pasted through the tree a save writes (Qmdoc::pasteHtml).
    void insertFromMimeData(const QMimeData *source) override;
    // On a misspelt word the suggestions and the dictionary's actions come first.
    void contextMenuEvent(QContextMenuEvent *event) override;

Q_SIGNALS:
    void userEdited();

private:
    void onContentsChange(int position, int removed, int added);

    bool loadingContent = false;
    Qmdoc::Vocabulary words = Qmdoc::fullVocabulary();
    // An undo step was added; its contentsChange, which normally follows at
    // once, makes the one userEdited of the change.
    bool undoStepSeen = false;
    SpellHighlighter *spell = nullptr; // a child of this editor
};
