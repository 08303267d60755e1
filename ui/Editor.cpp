#include "Editor.h"

#include "DocTools.h"
#include "EditorLayout.h"
#include "Links.h"
#include "ListKeys.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocMerge.h"
#include "QmdocPaste.h"
#include "QmdocDocument.h"
#include "PictureStore.h"
#include "SpellHighlighter.h"
#include "TableKeys.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QInputDialog>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

Editor::Editor(QWidget *parent) : QTextEdit(parent)
{
    // Its lists renumber in place: a key in a long list reports only its blocks.
    setDocument(new Qmdoc::EditorDocument(this));
    setAcceptRichText(true);
    setFont(QFont(QStringLiteral("Segoe UI"), 12));
    document()->setDocumentMargin(24); // text a comfortable way off the list pane
    Qmdoc::TreeCache::of(document());  // reads each opened document ahead of its first save
    TableKeys::install(this);
    ListKeys::install(this);
    spell = new SpellHighlighter(this);

    // textChanged is no measure of an edit: a highlighter's rehighlight()
    // emits it with the document untouched. contentsChange reports a real
    // change with a non-zero length; a highlighter's formats never reach it.
    connect(document(), &QTextDocument::contentsChange, this, &Editor::onContentsChange);
    // A command may add an undo step of its own without changing characters
    // through the document's own operations (a custom QTextDocument undo
    // command): counted once the current event is done, unless its
    // contentsChange already counted it.
    connect(document(), &QTextDocument::undoCommandAdded, this, [this] {
        if (loadingContent)
            return;
        undoStepSeen = true;
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(undoStepSeen, false))
                emit userEdited();
        });
    });
}

void Editor::setTableActions(const QList<QAction *> &actions)
{
    tableActions.clear();
    for (QAction *a : actions)
        tableActions.append(a);
}

QMenu *Editor::contextMenuAt(const QPoint &pos)
{
    return contextMenuAt(pos, cursorForPosition(pos).position());
}

QMenu *Editor::contextMenuAt(const QPoint &pos, int textPosition)
{
    // Qt's own menu takes the place in the document (for a link's address).
    QMenu *menu = createStandardContextMenu(pos + QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()));
    const QString href = anchorAt(pos);
    if (!href.isEmpty()) {
        QAction *first = menu->actions().value(0);
        auto *open = new QAction(tr("Open Link"), menu);
        open->setObjectName(QStringLiteral("openLink"));
        connect(open, &QAction::triggered, this, [this, href] { followLink(href); });
        menu->insertAction(first, open);
        if (first)
            menu->insertSeparator(first);
    }
    const int picture = isReadOnly() ? -1 : pictureAt(pos);
    if (picture >= 0) {
        menu->addSeparator();
        QAction *alt = menu->addAction(tr("Alt Text\u2026"));
        alt->setObjectName(QStringLiteral("pictureAltText"));
        connect(alt, &QAction::triggered, this, [this, picture] { askPictureAltText(picture); });
        QAction *width = menu->addAction(tr("Picture Width\u2026"));
        width->setObjectName(QStringLiteral("pictureWidth"));
        connect(width, &QAction::triggered, this, [this, picture] { askPictureWidth(picture); });
    }
    if (textCursor().currentTable()) {
        menu->addSeparator();
        for (const QPointer<QAction> &a : std::as_const(tableActions)) {
            if (a)
                menu->addAction(a);
        }
    }
    // On a misspelt word the suggestions and the dictionary's actions come first.
    const QList<QAction *> spelling = spell->contextActions(textPosition, menu);
    if (!spelling.isEmpty()) {
        QAction *first = menu->actions().value(0);
        menu->insertActions(first, spelling);
        menu->insertSeparator(first);
    }
    return menu;
}

void Editor::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard the menu is about the word at the cursor.
    const int at = event->reason() == QContextMenuEvent::Mouse ? cursorForPosition(event->pos()).position()
                                                                : textCursor().position();
    const std::unique_ptr<QMenu> menu(contextMenuAt(event->pos(), at));
    menu->exec(event->globalPos());
}

void Editor::onContentsChange(int, int removed, int added)
{
    if (loadingContent || (removed == 0 && added == 0))
        return;
    undoStepSeen = false;
    emit userEdited();
}

void Editor::load(const QJsonObject &tree, bool keepCursor)
{
    // Another document's (or another version's) pictures are asked for anew,
    // and its pictures of other sites wait for the user's permission.
    picturesAsked.clear();
    remoteFound = false;
    if (!keepCursor)
        remoteAllowed = false;
    if (!keepCursor) {
        loadingContent = true;
        Qmdoc::toTextDocument(tree, document(), words);
        loadingContent = false;
        undoStepSeen = false;
        return;
    }
    // Read again with another device's change (or merged with it): the text
    // that did not change keeps the cursor, the selection and its place on
    // screen. Paragraphs are matched by their text (as saves match blocks);
    // a position in an unchanged paragraph keeps its place in it, one in a
    // changed paragraph goes to the same place in its counterpart.
    QTextDocument *doc = document();
    const auto texts = [doc] {
        QList<QByteArray> all;
        all.reserve(doc->blockCount());
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            all.append(b.text().toUtf8());
        return all;
    };
    const QList<QByteArray> before = texts();
    const int anchorAt = textCursor().anchor();
    const int cursorAt = textCursor().position();
    const int topAt = cursorForPosition(QPoint(0, 0)).position();
    const QTextBlock topBlock = doc->findBlock(topAt);
    const qreal topOffset = doc->documentLayout()->blockBoundingRect(topBlock).top() - verticalScrollBar()->value();
    // (block number, offset in it) of each position, read before the load resets every cursor.
    const auto place = [doc](int pos) {
        const QTextBlock b = doc->findBlock(pos);
        return std::pair<int, int>(b.blockNumber(), pos - b.position());
    };
    const auto anchorPlace = place(anchorAt), cursorPlace = place(cursorAt), topPlace = place(topAt);

    loadingContent = true;
    Qmdoc::toTextDocument(tree, doc, words);
    loadingContent = false;
    undoStepSeen = false;
    chooseLayout();

    const QList<QByteArray> after = texts();
    const std::optional<QList<Qmdoc::Hunk>> hunks = Qmdoc::diffNodes(before, after, {INT_MAX / 4, 200});
    const auto map = [&](std::pair<int, int> at) {
        int block = at.first;
        int offset = at.second;
        if (!hunks) {
            block = std::min(block, doc->blockCount() - 1);
        } else {
            int shift = 0;
            for (const Qmdoc::Hunk &h : *hunks) {
                if (at.first >= h.baseEnd) {
                    shift += (h.otherEnd - h.otherBegin) - (h.baseEnd - h.baseBegin);
                    continue;
                }
                if (at.first >= h.baseBegin) { // a changed paragraph: its counterpart, if any
                    const int made = h.otherEnd - h.otherBegin;
                    block = h.otherBegin + std::min(at.first - h.baseBegin, std::max(made - 1, 0));
                    if (made == 0)
                        offset = 0;
                    shift = 0;
                }
                break;
            }
            block += shift;
        }
        const QTextBlock b = doc->findBlockByNumber(std::clamp(block, 0, doc->blockCount() - 1));
        return b.position() + std::clamp(offset, 0, std::max(0, b.length() - 1));
    };
    QTextCursor c(doc);
    c.setPosition(map(anchorPlace));
    c.setPosition(map(cursorPlace), QTextCursor::KeepAnchor);
    setTextCursor(c);
    const qreal top = doc->documentLayout()->blockBoundingRect(doc->findBlock(map(topPlace))).top();
    verticalScrollBar()->setValue(int(top - topOffset));
}

Qmdoc::Content Editor::content()
{
    return Qmdoc::TreeCache::of(document())->content();
}

void Editor::setVocabulary(Qmdoc::Vocabulary vocabulary)
{
    words = vocabulary;
    Qmdoc::TreeCache::of(document())->setVocabulary(vocabulary);
}

void Editor::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Lists and tables took theirs already (ListKeys, TableKeys). Shift+Tab
    // elsewhere does nothing; ignored, it would go on to the window and move
    // the keyboard to the document list, whose type-ahead then opens documents.
    const bool backTab = key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier));
    if (!(mods & (Qt::ControlModifier | Qt::AltModifier)) && (backTab || (key == Qt::Key_Tab && isReadOnly()))) {
        event->accept();
        return;
    }
    // What is typed right after a link is no part of it.
    if (!isReadOnly() && !event->text().isEmpty() && event->text().at(0).isPrint()
        && Links::typingWouldExtendLink(textCursor()))
        setCurrentCharFormat(Links::withoutLink(currentCharFormat()));
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    const bool edge = enter || key == Qt::Key_Backspace || key == Qt::Key_Delete;
    // Return in a heading splits it into two headings of its level, as in the
    // web editor; at its end it goes on with normal text.
    const QTextCursor before = textCursor();
    const int splitLevel = enter && !before.hasSelection() ? Qmdoc::savedHeadingLevel(before.block()) : 0;
    const int nextLevel = before.atBlockEnd() ? 0 : splitLevel;
    const int blockBefore = before.blockNumber();
    // A join of two blocks is one undo step with the looks that follow it:
    // Qt records a lone removal outside any edit block, which no later
    // change can join.
    const bool joins = !isReadOnly()
                       && ((key == Qt::Key_Backspace && (before.hasSelection() || before.atBlockStart()))
                           || (key == Qt::Key_Delete && (before.hasSelection() || before.atBlockEnd())));
    QTextCursor step(document());
    if (joins)
        step.beginEditBlock();
    QTextEdit::keyPressEvent(event);
    if (!edge || isReadOnly()) {
        if (joins)
            step.endEditBlock();
        return;
    }
    QTextCursor c = textCursor();
    if (splitLevel > 0 && c.blockNumber() == blockBefore + 1 && Qmdoc::savedHeadingLevel(c.block()) != nextLevel) {
        c.joinPreviousEditBlock();
        Qmdoc::setHeadingLevel(c, nextLevel);
        c.endEditBlock();
    }
    const QTextBlock block = c.block();
    const QTextBlock first = block.previous().isValid() ? block.previous() : block;
    const QTextBlock last = block.next().isValid() ? block.next() : block;
    Qmdoc::followHeadingLevels(c, first, last, true);
    if (joins)
        step.endEditBlock();
}

namespace {

// The local picture files among what was dropped or pasted.
QStringList pictureFiles(const QMimeData *source)
{
    QStringList files;
    if (!source || !source->hasUrls())
        return files;
    for (const QUrl &url : source->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile() && !QImageReader::imageFormat(path).isEmpty())
            files.append(path);
    }
    return files;
}

} // namespace

bool Editor::canInsertFromMimeData(const QMimeData *source) const
{
    return (source && source->hasImage()) || !pictureFiles(source).isEmpty() || QTextEdit::canInsertFromMimeData(source);
}

void Editor::insertFromMimeData(const QMimeData *source)
{
    const QStringList files = pictureFiles(source);
    if (!files.isEmpty() && !isReadOnly()) {
        for (const QString &path : files)
            insertPictureFile(path);
        return;
    }
    // A picture alone (a screenshot, an image copied from a viewer); a web
    // page's copy carries HTML too and is pasted as its HTML.
    if (source && source->hasImage() && !source->hasHtml() && !isReadOnly()) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            insertPicture(png);
        }
        return;
    }
    if (!source || !source->hasHtml() || isReadOnly()) {
        QTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor c = textCursor();
    Qmdoc::pasteHtml(c, source->html(), words);
    setTextCursor(c);
}

void Editor::chooseLayout()
{
    // A new layout is announced as a contentsChange of the whole document.
    loadingContent = true;
    EditorLayout::choose(document());
    loadingContent = false;
}

bool Editor::focusNextPrevChild(bool)
{
    return false;
}

void Editor::mouseReleaseEvent(QMouseEvent *event)
{
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ControlModifier))
        return;
    const QString href = anchorAt(event->position().toPoint());
    if (!href.isEmpty())
        followLink(href);
}

void Editor::followLink(const QString &href)
{
    // A link to one of the document's headings (a table of contents entry)
    // puts the cursor there; any other goes to the browser.
    const QTextBlock heading =
        href.startsWith(QLatin1Char('#')) ? DocTools::linkedHeading(document(), href) : QTextBlock();
    if (heading.isValid()) {
        setTextCursor(QTextCursor(heading));
        ensureCursorVisible();
        return;
    }
    emit openLinkRequested(QUrl(href, QUrl::TolerantMode));
}

bool Editor::event(QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const QKeySequence pressed(static_cast<QKeyEvent *>(event)->keyCombination());
        const QList<QAction *> commands = window()->actions();
        for (const QAction *a : commands) {
            if (a->isEnabled() && a->shortcuts().contains(pressed)) {
                event->ignore();
                return true;
            }
        }
    }
    return QTextEdit::event(event);
}

// ---------------------------------------------------------------------------
// Pictures

void Editor::setPictureStore(PictureStore *store)
{
    if (pictures)
        disconnect(pictures, nullptr, this, nullptr);
    pictures = store;
    if (!store)
        return;
    connect(store, &PictureStore::pictureReady, this, &Editor::showPicture);
    connect(store, &PictureStore::pictureFailed, this, [this](const QString &src) {
        if (picturesAsked.contains(src))
            emit pictureMissing(src);
    });
}

bool Editor::checkPicturesKept()
{
    if (pictures && words.testFlag(Qmdoc::Extension::Image))
        return true;
    emit pictureProblem(tr("This service can't keep pictures"));
    return false;
}

void Editor::insertPictureFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        emit pictureProblem(tr("Couldn't add the picture: %1").arg(file.errorString()));
        return;
    }
    insertPicture(file.readAll());
}

void Editor::insertPicture(const QByteArray &bytes)
{
    if (isReadOnly() || !checkPicturesKept())
        return;
    const QImage image = QImage::fromData(bytes);
    // Where the picture goes: the cursor follows the edits made while it uploads.
    auto at = std::make_shared<QTextCursor>(textCursor());
    QPointer<Editor> self(this);
    const QSize natural = image.size();
    pictures->upload(bytes, [self, at, natural](const QString &src, const QString &error, bool unsupported) {
        if (!self)
            return;
        if (src.isEmpty()) {
            emit self->pictureProblem(unsupported ? error : tr("Couldn't add the picture: %1").arg(error));
            return;
        }
        QTextImageFormat format;
        format.setName(src);
        if (natural.isValid()) {
            // At its own size, but never wider than a page's text.
            const qreal width = std::min<qreal>(natural.width(), 640);
            format.setWidth(width);
            format.setHeight(width * natural.height() / natural.width());
        }
        format.setProperty(Qmdoc::ImageAltProperty, QString());
        at->insertImage(format);
        self->setTextCursor(*at);
    });
}

QImage Editor::placeholder(const QString &src) const
{
    // The picture's own size and alt text, from its format in the document.
    QSize size;
    QString alt;
    const QList<QTextFormat> formats = document()->allFormats();
    for (const QTextFormat &f : formats) {
        if (!f.isImageFormat() || f.toImageFormat().name() != src)
            continue;
        const QTextImageFormat image = f.toImageFormat();
        if (image.width() > 0 && image.height() > 0)
            size = QSize(int(image.width()), int(image.height()));
        alt = image.property(Qmdoc::ImageAltProperty).toString();
        break;
    }
    if (!size.isValid() || size.width() < 16 || size.height() < 16)
        size = placeholderSize();
    QImage box(size, QImage::Format_ARGB32_Premultiplied);
    box.fill(QColor(0xE3, 0xE5, 0xE8));
    QPainter p(&box);
    p.setPen(QColor(0xB0, 0xB4, 0xBA));
    p.drawRect(box.rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(0x50, 0x55, 0x5C));
    p.drawText(box.rect().adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap,
               alt.isEmpty() ? tr("Picture") : alt);
    return box;
}

QVariant Editor::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return QTextEdit::loadResource(type, name);
    const QString src = name.toString();
    if (PictureStore::isStorePicture(src)) {
        if (pictures && !picturesAsked.contains(src)) {
            picturesAsked.insert(src);
            pictures->fetch(src);
        }
        return placeholder(src);
    }
    if (PictureStore::isRemotePicture(src)) {
        if (!remoteAllowed) {
            // Asked once per document; the node stays as it was either way.
            if (!std::exchange(remoteFound, true))
                QTimer::singleShot(0, this, [this] { emit remotePicturesFound(); });
        } else if (pictures && !picturesAsked.contains(src)) {
            picturesAsked.insert(src);
            pictures->fetch(src);
        }
        return placeholder(src);
    }
    // Other addresses (a file of this machine, a data: address) load as Qt
    // loads them; a placeholder stands in for what does not.
    const QVariant own = QTextEdit::loadResource(type, name);
    return own.isValid() ? own : QVariant(placeholder(src));
}

void Editor::setRemotePicturesAllowed(bool allowed)
{
    if (remoteAllowed == allowed)
        return;
    remoteAllowed = allowed;
    if (!allowed || !pictures)
        return;
    // Their placeholders are cached by the document: fetch them now.
    QSet<QString> remote;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat() && PictureStore::isRemotePicture(f.toImageFormat().name()))
                remote.insert(f.toImageFormat().name());
        }
    }
    for (const QString &src : std::as_const(remote)) {
        if (!picturesAsked.contains(src)) {
            picturesAsked.insert(src);
            pictures->fetch(src);
        }
    }
}

void Editor::showPicture(const QString &src, const QByteArray &bytes)
{
    if (!picturesAsked.contains(src))
        return;
    const QImage image = QImage::fromData(bytes);
    if (image.isNull()) {
        emit pictureMissing(src);
        return;
    }
    document()->addResource(QTextDocument::ImageResource, QUrl(src), image);
    relayoutPicture(src);
    emit pictureShown(src);
}

void Editor::relayoutPicture(const QString &src)
{
    // Only how the text is drawn changes: no edit to count.
    const bool was = std::exchange(loadingContent, true);
    QTextDocument *doc = document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat() && f.charFormat().toImageFormat().name() == src)
                doc->markContentsDirty(f.position(), f.length());
        }
    }
    loadingContent = was;
    viewport()->update();
}

// ---------------------------------------------------------------------------
// A picture's alt text and size

namespace {

// A cursor selecting the picture at position, or a null cursor.
QTextCursor pictureCursor(QTextDocument *doc, int position)
{
    if (position < 0 || position >= doc->characterCount() - 1)
        return QTextCursor();
    QTextCursor c(doc);
    c.setPosition(position);
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    // The format of a selection's end is that of its last character.
    return c.charFormat().isImageFormat() ? c : QTextCursor();
}

} // namespace

bool Editor::setPictureAltText(int position, const QString &alt)
{
    QTextCursor c = pictureCursor(document(), position);
    if (c.isNull() || isReadOnly())
        return false;
    QTextImageFormat f = c.charFormat().toImageFormat();
    f.setProperty(Qmdoc::ImageAltProperty, alt);
    c.setCharFormat(f);
    return true;
}

bool Editor::setPictureWidth(int position, qreal width)
{
    QTextCursor c = pictureCursor(document(), position);
    if (c.isNull() || isReadOnly() || width <= 0)
        return false;
    QTextImageFormat f = c.charFormat().toImageFormat();
    // The ratio: the size it has, else the picture's own.
    QSizeF size(f.width(), f.height());
    if (size.width() <= 0 || size.height() <= 0) {
        const QImage shown = qvariant_cast<QImage>(document()->resource(QTextDocument::ImageResource, QUrl(f.name())));
        size = shown.size();
    }
    f.setWidth(width);
    if (size.width() > 0 && size.height() > 0)
        f.setHeight(width * size.height() / size.width());
    c.setCharFormat(f);
    return true;
}

int Editor::pictureAt(const QPoint &pos) const
{
    // The cursor lands before or after the picture the point is on.
    const int at = cursorForPosition(pos).position();
    for (const int p : {at, at - 1}) {
        const QTextCursor c = pictureCursor(document(), p);
        if (c.isNull())
            continue;
        const QTextBlock block = c.block();
        const QTextLine line = block.layout()->lineForTextPosition(p - block.position());
        if (!line.isValid())
            continue;
        const qreal x = line.cursorToX(p - block.position());
        const QTextImageFormat f = c.charFormat().toImageFormat();
        const qreal w = f.width() > 0 ? f.width() : Editor::placeholderSize().width();
        const QRectF blockRect = document()->documentLayout()->blockBoundingRect(block);
        const QPointF inDoc = QPointF(pos) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const qreal left = blockRect.left() + x;
        if (inDoc.x() >= left && inDoc.x() <= left + w)
            return p;
    }
    return -1;
}

void Editor::askPictureAltText(int position)
{
    const QTextCursor c = pictureCursor(document(), position);
    if (c.isNull())
        return;
    bool ok = false;
    const QString alt = QInputDialog::getText(this, tr("Alt Text"), tr("Describe the picture for people who cannot see it:"),
                                              QLineEdit::Normal,
                                              c.charFormat().property(Qmdoc::ImageAltProperty).toString(), &ok);
    if (ok)
        setPictureAltText(position, alt);
}

void Editor::askPictureWidth(int position)
{
    const QTextCursor c = pictureCursor(document(), position);
    if (c.isNull())
        return;
    const QTextImageFormat f = c.charFormat().toImageFormat();
    bool ok = false;
    const int width = QInputDialog::getInt(this, tr("Picture Width"), tr("Width in pixels (the height follows):"),
                                           f.width() > 0 ? int(f.width()) : placeholderSize().width(), 8, 10000, 10, &ok);
    if (ok)
        setPictureWidth(position, width);
}

void Editor::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int at = isReadOnly() ? -1 : pictureAt(event->position().toPoint());
    if (at < 0) {
        QTextEdit::mouseDoubleClickEvent(event);
        return;
    }
    askPictureAltText(at);
}
