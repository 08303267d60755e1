#include "RibbonCommands.h"

#include "Editor.h"
#include "Qmdoc.h"
#include "QmdocLook.h"

#include <QCoreApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

namespace RibbonCommands {

namespace {

// A mark as the web editor applies one: code is left alone, and a run keeps
// only what it still shows (Qmdoc::mergeCharFormat).
void mergeMark(QTextEdit *e, const QTextCharFormat &f)
{
    QTextCursor c = e->textCursor();
    if (!c.hasSelection()) {
        e->mergeCurrentCharFormat(f);
        return;
    }
    Qmdoc::mergeCharFormat(c, f);
}

void mergeOne(QTextEdit *e, int property, const QVariant &value)
{
    QTextCharFormat f;
    f.setProperty(property, value);
    mergeMark(e, f);
}

void mergeSize(QTextEdit *e, qreal points)
{
    QTextCharFormat f;
    f.setFontPointSize(points);
    mergeMark(e, f);
}

// The size the text at the cursor is drawn at: its own, or else the editor's
// default font, which text without a size of its own takes.
qreal shownPointSize(const QTextEdit *e)
{
    const qreal own = e->fontPointSize();
    if (own > 0)
        return own;
    const QFont base = e->document()->defaultFont();
    return base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pointSizeF();
}

// A nested item stays at its depth: only the blocks at the cursor change kind.
void makeList(QTextEdit *e, QTextListFormat::Style style)
{
    QTextCursor c = e->textCursor();
    const QTextList *current = c.currentList();
    if (!current) {
        c.createList(style);
        return;
    }
    const int depth = current->format().indent();
    QTextListFormat f;
    f.setStyle(style == QTextListFormat::ListDecimal ? style : Qmdoc::listStyle(false, depth));
    f.setIndent(depth);
    c.createList(f);
}

// Moves a list block one level deeper or shallower (never above the first).
// It joins the list of the nearest item above it at that depth and of its
// kind, as long as no shallower item stands between; otherwise it starts a
// list of its own there.
void shiftListDepth(const QTextBlock &block, int delta)
{
    QTextList *from = block.textList();
    const int depth = from->format().indent() + delta;
    if (depth < 1)
        return;
    const bool ordered = from->format().style() == QTextListFormat::ListDecimal;
    for (QTextBlock b = block.previous(); b.isValid(); b = b.previous()) {
        QTextList *list = b.textList();
        if (!list) {
            if (b.blockFormat().intProperty(Qmdoc::ItemDepth) > 0)
                continue;
            break;
        }
        const int at = list->format().indent();
        if (at < depth)
            break;
        if (at == depth && (list->format().style() == QTextListFormat::ListDecimal) == ordered) {
            list->add(block);
            return;
        }
    }
    QTextListFormat f = from->format();
    f.setIndent(depth);
    f.setStyle(Qmdoc::listStyle(ordered, depth));
    // A new list starts at 1, whatever its source's first number was.
    f.clearProperty(Qmdoc::ListAttrs);
    QTextCursor(block).createList(f);
}

void shiftIndent(QTextEdit *e, int delta)
{
    QTextCursor c = e->textCursor();
    if (c.currentList()) {
        // On list blocks the indent is the nesting.
        QTextDocument *doc = c.document();
        const QTextBlock first = doc->findBlock(c.selectionStart());
        const QTextBlock last = doc->findBlock(c.selectionEnd());
        c.beginEditBlock();
        for (QTextBlock b = first; b.isValid(); b = b.next()) {
            if (b.textList())
                shiftListDepth(b, delta);
            if (b == last)
                break;
        }
        c.endEditBlock();
        return;
    }
    // Plain indentation has no place in a saved document: outside lists,
    // Indent and Outdent do nothing.
}

// Empty text counts as cancelled: getText gives no other way to tell.
QString ask(QWidget *parent, const QString &title, const QString &label, const QString &initial, bool *ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, ok);
}

} // namespace

void pasteClipboard(QTextEdit *e)
{
    if (e)
        e->paste();
}

void cutSelection(QTextEdit *e)
{
    if (e)
        e->cut();
}

void copySelection(QTextEdit *e)
{
    if (e)
        e->copy();
}

void applyFontFamily(QTextEdit *e, const QFont &font)
{
    if (!e)
        return;
    QTextCharFormat f;
    f.setFontFamilies(QStringList{font.family()});
    mergeMark(e, f);
}

void applyFontSize(QTextEdit *e, const QString &text)
{
    if (!e)
        return;
    bool ok = false;
    const double size = text.toDouble(&ok);
    if (ok)
        mergeSize(e, size);
}

void growFont(QTextEdit *e)
{
    if (e)
        mergeSize(e, std::max(shownPointSize(e) + 1, qreal(1)));
}

void shrinkFont(QTextEdit *e)
{
    if (e)
        mergeSize(e, std::max(shownPointSize(e) - 1, qreal(1)));
}

void toggleBold(QTextEdit *e)
{
    if (e)
        // A heading's own weight (600) is its look, not bold.
        mergeOne(e, QTextFormat::FontWeight, e->fontWeight() < QFont::Bold ? int(QFont::Bold) : int(QFont::Normal));
}

void toggleItalic(QTextEdit *e)
{
    if (e)
        mergeOne(e, QTextFormat::FontItalic, !e->fontItalic());
}

void toggleUnderline(QTextEdit *e)
{
    if (!e)
        return;
    // An underline the user sets is a mark of its own, also on a link whose
    // underline was only the link's look.
    QTextCharFormat f;
    f.setUnderlineStyle(e->fontUnderline() ? QTextCharFormat::NoUnderline : QTextCharFormat::SingleUnderline);
    f.setProperty(Qmdoc::LinkLookUnderline, false);
    e->mergeCurrentCharFormat(f);
}

void toggleStrikethrough(QTextEdit *e)
{
    if (e)
        mergeOne(e, QTextFormat::FontStrikeOut, !e->currentCharFormat().boolProperty(QTextFormat::FontStrikeOut));
}

void toggleSubscript(QTextEdit *e)
{
    if (!e)
        return;
    const int a = e->currentCharFormat().intProperty(QTextFormat::TextVerticalAlignment);
    mergeOne(e, QTextFormat::TextVerticalAlignment,
             int(a == QTextCharFormat::AlignSubScript ? QTextCharFormat::AlignNormal : QTextCharFormat::AlignSubScript));
}

void toggleSuperscript(QTextEdit *e)
{
    if (!e)
        return;
    const int a = e->currentCharFormat().intProperty(QTextFormat::TextVerticalAlignment);
    mergeOne(e, QTextFormat::TextVerticalAlignment,
             int(a == QTextCharFormat::AlignSuperScript ? QTextCharFormat::AlignNormal
                                                        : QTextCharFormat::AlignSuperScript));
}

void applyHighlight(QTextEdit *e)
{
    if (e)
        mergeOne(e, QTextFormat::BackgroundBrush, QBrush(highlightColor(), Qt::SolidPattern));
}

void chooseFontColor(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    const QColor c = QColorDialog::getColor(Qt::black, parent, QCoreApplication::translate("RibbonCommands", "Font color"));
    if (c.isValid())
        mergeOne(e, QTextFormat::ForegroundBrush, QBrush(c, Qt::SolidPattern));
}

void clearFormatting(QTextEdit *e)
{
    if (e)
        e->setCurrentCharFormat(QTextCharFormat());
}

void makeBulletList(QTextEdit *e)
{
    if (e)
        makeList(e, QTextListFormat::ListDisc);
}

void makeNumberedList(QTextEdit *e)
{
    if (e)
        makeList(e, QTextListFormat::ListDecimal);
}

void decreaseIndent(QTextEdit *e)
{
    if (e)
        shiftIndent(e, -1);
}

void increaseIndent(QTextEdit *e)
{
    if (e)
        shiftIndent(e, +1);
}

void alignLeft(QTextEdit *e)
{
    if (e)
        Qmdoc::setAlignment(e->textCursor(), Qt::AlignLeft);
}

void alignCenter(QTextEdit *e)
{
    if (e)
        Qmdoc::setAlignment(e->textCursor(), Qt::AlignCenter);
}

void alignRight(QTextEdit *e)
{
    if (e)
        Qmdoc::setAlignment(e->textCursor(), Qt::AlignRight);
}

void alignJustify(QTextEdit *e)
{
    if (e)
        Qmdoc::setAlignment(e->textCursor(), Qt::AlignJustify);
}

bool findNext(QTextEdit *e, const QString &text)
{
    if (!e || text.isEmpty())
        return false;
    if (e->find(text))
        return true;
    e->moveCursor(QTextCursor::Start, QTextCursor::MoveAnchor);
    return e->find(text);
}

void findText(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    bool ok = false;
    const QString text = ask(parent, QCoreApplication::translate("RibbonCommands", "Find"), QCoreApplication::translate("RibbonCommands", "Find what:"), QString(), &ok);
    if (!ok || text.isEmpty())
        return;
    findNext(e, text);
}

int replaceEverywhere(QTextDocument *doc, const QString &what, const QString &with)
{
    if (!doc || what.isEmpty())
        return 0;
    // The edit block opens only at the first match, so a replace that finds
    // nothing leaves the document, its undo history and its modified flag alone.
    QTextCursor block(doc);
    int count = 0;
    QTextCursor match = doc->find(what, 0, QTextDocument::FindCaseSensitively);
    while (!match.isNull()) {
        if (count == 0)
            block.beginEditBlock();
        ++count;
        // insertText on the selection keeps the format of the matched text,
        // and leaves the cursor after the replacement, so the replacement is
        // never searched again.
        match.insertText(with);
        match = doc->find(what, match, QTextDocument::FindCaseSensitively);
    }
    if (count > 0)
        block.endEditBlock();
    return count;
}

void replaceAll(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    bool ok = false;
    const QString what = ask(parent, QCoreApplication::translate("RibbonCommands", "Replace"), QCoreApplication::translate("RibbonCommands", "Find what:"), QString(), &ok);
    if (!ok || what.isEmpty())
        return;
    const QString with = ask(parent, QCoreApplication::translate("RibbonCommands", "Replace"), QCoreApplication::translate("RibbonCommands", "Replace with:"), QString(), &ok);
    if (!ok)
        return;
    replaceEverywhere(e->document(), what, with);
}

void insertTable3x3(QTextEdit *e)
{
    if (!e)
        return;
    // The columns share the editor's width, so each cell is wide enough to
    // type into at once; thin single lines show where the cells are.
    QTextTableFormat format;
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setColumnWidthConstraints(QList<QTextLength>(3, QTextLength(QTextLength::PercentageLength, 100.0 / 3)));
    format.setBorder(1);
    format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    format.setBorderBrush(QColor(0xC8, 0xCC, 0xD2));
    format.setBorderCollapse(true);
    format.setCellSpacing(0);
    format.setCellPadding(4);
    QTextCursor c = e->textCursor();
    QTextTable *table = c.insertTable(3, 3, format);
    e->setTextCursor(table->cellAt(0, 0).firstCursorPosition());
}

void insertPicture(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    auto *editor = qobject_cast<Editor *>(e);
    // A service without a picture store is told before a file is chosen.
    if (!editor || !editor->checkPicturesKept())
        return;
    const QString path = QFileDialog::getOpenFileName(parent, QCoreApplication::translate("RibbonCommands", "Insert picture"), QString(),
                                                      QCoreApplication::translate("RibbonCommands", "Pictures (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"));
    if (!path.isEmpty())
        editor->insertPictureFile(path);
}

void insertLinkText(QTextEdit *e, const QString &url)
{
    if (!e || url.isEmpty())
        return;
    const QTextCharFormat plain = e->currentCharFormat();
    // Looks as a link inserted from HTML would: the palette's link colour, underlined.
    QTextCursor c = e->textCursor();
    c.insertText(url, Qmdoc::linkFormat(plain, url));
    e->setTextCursor(c);
    e->setCurrentCharFormat(plain);
}

void insertLink(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    const QString url = ask(parent, QCoreApplication::translate("RibbonCommands", "Insert link"), QCoreApplication::translate("RibbonCommands", "URL:"),
                            QStringLiteral("https://"), nullptr);
    insertLinkText(e, url);
}

void insertSymbol(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    const QString text = ask(parent, QCoreApplication::translate("RibbonCommands", "Symbol"), QCoreApplication::translate("RibbonCommands", "Character:"), QStringLiteral(">"),
                             nullptr);
    if (!text.isEmpty())
        e->insertPlainText(text);
}

WordCount countWords(const QString &plainText)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    WordCount n;
    n.words = int(plainText.split(space, Qt::SkipEmptyParts).size());
    n.characters = int(plainText.size());
    return n;
}

void showWordCount(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    const WordCount n = countWords(e->toPlainText());
    QMessageBox::information(parent, QCoreApplication::translate("RibbonCommands", "Word Count"),
                             QCoreApplication::translate("RibbonCommands", "Words: %1\nCharacters: %2").arg(n.words).arg(n.characters),
                             QMessageBox::Ok);
}

void markComment(QTextEdit *e)
{
    applyHighlight(e);
}

void zoomInView(QTextEdit *e)
{
    if (e)
        e->zoomIn(1);
}

void zoomOutView(QTextEdit *e)
{
    if (e)
        e->zoomOut(1);
}

void undoEdit(QTextEdit *e)
{
    if (e)
        e->undo();
}

void redoEdit(QTextEdit *e)
{
    if (e)
        e->redo();
}

} // namespace RibbonCommands
