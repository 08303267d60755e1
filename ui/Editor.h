#pragma once

#include "QmdocCache.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QTextEdit>
#include <QUrl>

class QAction;
class QMenu;

class PictureStore;
class QImage;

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

    // The window's table commands, which the context menu offers where the
    // cursor is in a table. The actions stay the window's.
    void setTableActions(const QList<QAction *> &actions);
    // The context menu at pos (in the viewport); the caller owns it.
    QMenu *contextMenuAt(const QPoint &pos);
    // The same, about the text at textPosition (a spelling suggestion, a picture).
    QMenu *contextMenuAt(const QPoint &pos, int textPosition);

    // Pictures: uploaded to and fetched from store (the window's; none: the
    // editor adds no pictures and shows each as its placeholder).
    void setPictureStore(PictureStore *store);
    // Uploads a picture and inserts it at the cursor once the service keeps
    // it; nothing is inserted when it does not (pictureProblem tells why).
    void insertPicture(const QByteArray &bytes);
    // The same with a picture file's bytes.
    void insertPictureFile(const QString &path);
    // True when pictures can be added; otherwise pictureProblem says why.
    bool checkPicturesKept();
    // Pictures of other sites are shown only once the user allows them for
    // the open document (load() takes the permission back).
    void setRemotePicturesAllowed(bool allowed);
    bool remotePicturesAllowed() const { return remoteAllowed; }
    // The picture at a position (its character), with its alt text and its
    // width (the height follows the picture's ratio), as one undo step each.
    // False when no picture is there.
    bool setPictureAltText(int position, const QString &alt);
    bool setPictureWidth(int position, qreal width);
    // Width and height of the placeholder of a picture without a size.
    static QSize placeholderSize() { return QSize(240, 140); }

    // The underlines of misspelt words (off until enabled).
    SpellHighlighter *spelling() const { return spell; }

protected:
    // A key of one of the window's commands (Ctrl+K, Ctrl+Y, ...) is the
    // command's, also where the editor has a binding of its own for it.
    bool event(QEvent *event) override;
    // Pictures of the service's store come from the picture store; until one
    // arrives, and when it cannot, a grey placeholder with its alt text stands
    // in (the picture itself stays in the document as it was).
    QVariant loadResource(int type, const QUrl &name) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    // Double-click on a picture asks for its alt text.
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    // Return in a heading makes two headings of its level; at its end it
    // starts normal text.
    // Return, Backspace and Delete may split or join blocks of other levels:
    // the look of the blocks around the cursor then follows their levels, in
    // the same undo step.
    void keyPressEvent(QKeyEvent *event) override;
    // HTML is pasted through the tree a save writes (Qmdoc::pasteHtml).
    void insertFromMimeData(const QMimeData *source) override;
    // Tab and Shift+Tab are the text's keys (tables, lists, a tab character):
    // the keyboard never leaves the text by them, also not while it is read-only.
    bool focusNextPrevChild(bool next) override;
    // Ctrl+click on a link follows it (followLink).
    void mouseReleaseEvent(QMouseEvent *event) override;
    // The menu of contextMenuAt().
    void contextMenuEvent(QContextMenuEvent *event) override;

Q_SIGNALS:
    void userEdited();
    // The user asked to open the link to url (Ctrl+click, "Open Link").
    void openLinkRequested(const QUrl &url);

    // A picture could not be added; text says why, in the user's words.
    void pictureProblem(const QString &text);
    // A picture is shown (its bytes arrived) or will stay its placeholder.
    void pictureShown(const QString &src);
    void pictureMissing(const QString &src);
    // The document shows a picture of another site, not fetched as it is not allowed.
    void remotePicturesFound();

private:
    void onContentsChange(int position, int removed, int added);
    void followLink(const QString &href);
    QImage placeholder(const QString &src) const;
    // The position of the picture under a point of the viewport, -1 for none.
    int pictureAt(const QPoint &pos) const;
    void askPictureAltText(int position);
    void askPictureWidth(int position);
    // Lays out again the places where the picture src stands.
    void relayoutPicture(const QString &src);
    void showPicture(const QString &src, const QByteArray &bytes);

    QPointer<PictureStore> pictures;
    QSet<QString> picturesAsked; // fetched or being fetched for this document
    bool remoteAllowed = false;
    bool remoteFound = false; // remotePicturesFound was emitted for this document

    QList<QPointer<QAction>> tableActions;
    bool loadingContent = false;
    Qmdoc::Vocabulary words = Qmdoc::fullVocabulary();
    // An undo step was added; its contentsChange, which normally follows at
    // once, makes the one userEdited of the change.
    bool undoStepSeen = false;
    SpellHighlighter *spell = nullptr; // a child of this editor
};
