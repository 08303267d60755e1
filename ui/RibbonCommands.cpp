#include "RibbonCommands.h"

#include "DocTools.h"
#include "Editor.h"
#include "Links.h"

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
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <QHash>

#include <algorithm>
#include <climits>
#include <vector>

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

// A block's quotes as the save reads them (QmdocWriter_p.h's QuoteRef): how
// many, the innermost's id and the outermost's.
struct Quotes
{
    int depth = 0;
    int id = 0;
    int root = 0;
};

Quotes quotesOf(const QTextBlockFormat &f)
{
    Quotes q{std::max(f.intProperty(Qmdoc::QuoteDepth), 0), f.intProperty(Qmdoc::QuoteId),
             f.intProperty(Qmdoc::QuoteRootId)};
    const int outer = f.intProperty(Qmdoc::OuterQuoteDepth);
    if (outer > 0 && f.intProperty(Qmdoc::ItemDepth) <= 0) {
        // A paragraph that left its list stands in the quotes around the list too.
        const Quotes o{outer, f.intProperty(Qmdoc::OuterQuoteId), f.intProperty(Qmdoc::OuterQuoteRootId)};
        q = q.depth > 0 ? Quotes{o.depth + q.depth, q.id, o.root} : o;
    }
    return q;
}

// A paragraph, heading or code line standing in quotes, outside any list.
bool inQuoteOnly(const QTextBlock &b)
{
    return !b.textList() && b.blockFormat().intProperty(Qmdoc::ItemDepth) <= 0
           && quotesOf(b.blockFormat()).depth > 0;
}

void setQuotes(const QTextBlock &b, const Quotes &q)
{
    QTextBlockFormat f = b.blockFormat();
    for (int p : {Qmdoc::OuterQuoteDepth, Qmdoc::OuterQuoteId, Qmdoc::OuterQuoteRootId})
        f.clearProperty(p);
    if (q.depth <= 0) {
        for (int p : {int(Qmdoc::QuoteDepth), int(Qmdoc::QuoteId), int(Qmdoc::QuoteRootId), int(QTextFormat::BlockIndent)})
            f.clearProperty(p);
    } else {
        f.setProperty(Qmdoc::QuoteDepth, q.depth);
        f.setProperty(Qmdoc::QuoteId, q.id);
        f.setProperty(Qmdoc::QuoteRootId, q.root);
        f.setIndent(q.depth);
    }
    if (f != b.blockFormat())
        QTextCursor(b).setBlockFormat(f);
}

// An id no quote of the document has yet.
int freshQuoteId(const QTextDocument *doc)
{
    int top = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        const QTextBlockFormat f = b.blockFormat();
        for (int p : {Qmdoc::QuoteId, Qmdoc::QuoteRootId, Qmdoc::OuterQuoteId, Qmdoc::OuterQuoteRootId})
            top = std::max(top, f.intProperty(p));
    }
    return top + 1;
}

// The id of the quote at depth that holds block (whose quotes are deeper,
// under the same outermost one), read from the nearest paragraph above that
// stands right in it; 0 when none does.
int enclosingQuoteId(const QTextBlock &block, int depth, int root)
{
    if (depth == 1)
        return root;
    for (QTextBlock b = block.previous(); b.isValid() && inQuoteOnly(b); b = b.previous()) {
        const Quotes q = quotesOf(b.blockFormat());
        if (q.root != root || q.depth < depth)
            return 0;
        if (q.depth == depth)
            return q.id;
    }
    return 0;
}

// Wraps the quoted blocks of first..last one quote deeper (delta > 0) or
// lifts them out of the shallowest quote among them (delta < 0), keeping the
// quotes inside that level as they are.
void shiftQuotes(QTextDocument *doc, const QTextBlock &first, const QTextBlock &last, int delta)
{
    std::vector<QTextBlock> blocks;
    int shallowest = INT_MAX;
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        if (inQuoteOnly(b)) {
            blocks.push_back(b);
            shallowest = std::min(shallowest, quotesOf(b.blockFormat()).depth);
        }
        if (b == last)
            break;
    }
    if (blocks.empty())
        return;
    int fresh = freshQuoteId(doc);
    QHash<int, int> wrapper; // the quote a block stood right in -> the one now around it
    int runRoot = 0;
    for (const QTextBlock &b : blocks) {
        const Quotes q = quotesOf(b.blockFormat());
        if (delta > 0) {
            if (q.depth > shallowest) {
                setQuotes(b, {q.depth + 1, q.id, q.root});
                continue;
            }
            if (!wrapper.contains(q.id)) {
                // Right below a quote one deeper in the same one: it joins that quote.
                int id = 0;
                const QTextBlock prev = b.previous();
                if (b == blocks.front() && prev.isValid() && inQuoteOnly(prev)) {
                    const Quotes p = quotesOf(prev.blockFormat());
                    if (p.depth == q.depth + 1 && p.root == q.root && enclosingQuoteId(prev, q.depth, q.root) == q.id)
                        id = p.id;
                }
                wrapper.insert(q.id, id > 0 ? id : fresh++);
            }
            setQuotes(b, {q.depth + 1, wrapper.value(q.id), q.root});
            continue;
        }
        if (shallowest == 1) {
            // The outermost quote goes: the next one in becomes the outermost.
            if (q.depth == 1) {
                setQuotes(b, {});
                runRoot = 0;
            } else if (q.depth == 2) {
                runRoot = q.id;
                setQuotes(b, {1, q.id, q.id});
            } else {
                if (runRoot == 0)
                    runRoot = fresh++;
                setQuotes(b, {q.depth - 1, q.id, runRoot});
            }
        } else if (q.depth > shallowest) {
            setQuotes(b, {q.depth - 1, q.id, q.root});
        } else {
            if (!wrapper.contains(q.id)) {
                const int id = enclosingQuoteId(b, shallowest - 1, q.root);
                wrapper.insert(q.id, id > 0 ? id : fresh++);
            }
            setQuotes(b, {q.depth - 1, wrapper.value(q.id), q.root});
        }
    }
}

void shiftIndent(QTextEdit *e, int delta)
{
    if (!canShiftIndent(e))
        return;
    QTextCursor c = e->textCursor();
    QTextDocument *doc = c.document();
    const QTextBlock first = doc->findBlock(c.selectionStart());
    const QTextBlock last = doc->findBlock(c.selectionEnd());
    c.beginEditBlock();
    // On list blocks the indent is the nesting.
    for (QTextBlock b = first; b.isValid(); b = b.next()) {
        if (b.textList())
            shiftListDepth(b, delta);
        if (b == last)
            break;
    }
    shiftQuotes(doc, first, last, delta);
    c.endEditBlock();
}

} // namespace

bool canShiftIndent(const QTextEdit *e)
{
    if (!e)
        return false;
    const QTextCursor c = e->textCursor();
    if (c.isNull())
        return false;
    const QTextDocument *doc = c.document();
    const QTextBlock last = doc->findBlock(c.selectionEnd());
    for (QTextBlock b = doc->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
        if (b.textList() || inQuoteOnly(b))
            return true;
        if (b == last)
            break;
    }
    return false;
}

namespace {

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
    QTextCursor c = e->textCursor();
    if (TableCommands::insertTable(c, 3, 3))
        e->setTextCursor(c);
}

bool askTableSize(QWidget *parent, int *rows, int *columns)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("tableSizeDialog"));
    dialog.setWindowTitle(QCoreApplication::translate("RibbonCommands", "Insert table"));
    auto *form = new QFormLayout(&dialog);
    auto *rowBox = new QSpinBox;
    rowBox->setObjectName(QStringLiteral("tableRows"));
    rowBox->setRange(1, 500);
    rowBox->setValue(3);
    auto *columnBox = new QSpinBox;
    columnBox->setObjectName(QStringLiteral("tableColumns"));
    columnBox->setRange(1, 63);
    columnBox->setValue(3);
    form->addRow(QCoreApplication::translate("RibbonCommands", "Rows:"), rowBox);
    form->addRow(QCoreApplication::translate("RibbonCommands", "Columns:"), columnBox);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    *rows = rowBox->value();
    *columns = columnBox->value();
    return true;
}

void insertTable(QWidget *parent, QTextEdit *e)
{
    if (!e || e->textCursor().currentTable())
        return;
    // A service without tables keeps the cells' text as paragraphs: the
    // writer hears so before the table goes in.
    if (auto *editor = qobject_cast<Editor *>(e); editor && !editor->vocabulary().testFlag(Qmdoc::Extension::Table))
        QMessageBox::information(parent, QCoreApplication::translate("RibbonCommands", "Insert table"),
                                 QCoreApplication::translate("RibbonCommands", "Tables are kept as plain paragraphs on this service"));
    int rows = 3;
    int columns = 3;
    if (!askTableSize(parent, &rows, &columns))
        return;
    QTextCursor c = e->textCursor();
    if (TableCommands::insertTable(c, rows, columns))
        e->setTextCursor(c);
}

void editTable(QTextEdit *e, TableCommands::Edit edit)
{
    if (!e)
        return;
    QTextCursor c = e->textCursor();
    if (TableCommands::edit(c, edit))
        e->setTextCursor(c);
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
    Links::editLink(parent, e);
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

void showWordCount(QWidget *parent, QTextEdit *e)
{
    if (!e)
        return;
    QMessageBox::information(parent, QCoreApplication::translate("RibbonCommands", "Word Count"),
                             DocTools::wordCountDetails(e->toPlainText()), QMessageBox::Ok);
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
