// The editor's incremental layout against Qt's own: the same documents in two
// editors of one size, one on each layout, must place every block, answer
// every hit test, move the cursor and paint the same; edits move only the
// blocks after them; a frame hands the document back to Qt's layout; the
// window picks the layout by the length of what it opened.

#include "EditorLayout.h"
#include "FakeHttpServer.h"
#include "ListKeys.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "QmdocDocument.h"
#include "RibbonCommands.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

QJsonObject treeFile(const QString &name)
{
    QFile f(QStringLiteral(QM_SOURCE_DIR "/tests/data/trees/") + name);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject paragraph(const QString &text)
{
    return {{u"type"_s, u"paragraph"_s}, {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
}

// Paragraphs of varied length, a heading every 40, and a numbered list of
// listItems items in the middle.
QJsonObject generated(int paragraphs, int listItems = 0)
{
    QJsonArray content;
    for (int i = 0; i < paragraphs; ++i) {
        if (i % 40 == 0)
            content.append(QJsonObject{{u"type"_s, u"heading"_s},
                                       {u"attrs"_s, QJsonObject{{u"level"_s, 1 + (i / 40) % 3}}},
                                       {u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, u"Part %1"_s.arg(i)}}}}});
        content.append(paragraph(u"Paragraph %1 "_s.arg(i) + u"with some words "_s.repeated(i % 13)));
        if (listItems > 0 && i == paragraphs / 2) {
            QJsonArray items;
            for (int k = 0; k < listItems; ++k)
                items.append(QJsonObject{{u"type"_s, u"listItem"_s}, {u"content"_s, QJsonArray{paragraph(u"Item %1"_s.arg(k))}}});
            content.append(QJsonObject{{u"type"_s, u"orderedList"_s}, {u"content"_s, items}});
        }
    }
    return {{u"type"_s, u"doc"_s}, {u"content"_s, content}};
}

// An editor set up as the window sets up its own.
std::unique_ptr<QTextEdit> makeEditor(const QJsonObject &tree, bool ours, int width = 700)
{
    auto e = std::make_unique<QTextEdit>();
    e->setFont(QFont(u"Segoe UI"_s, 12));
    e->document()->setDocumentMargin(24);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->resize(width, 480);
    e->show();
    Qmdoc::toTextDocument(tree, e->document());
    if (ours)
        e->document()->setDocumentLayout(new EditorLayout(e->document()));
    return e;
}

EditorLayout *oursOf(QTextEdit *e)
{
    return qobject_cast<EditorLayout *>(e->document()->documentLayout());
}

// The whole document laid out. Qt's layout lays it out afresh: after some
// edits (an inserted picture) its incremental pass leaves later blocks empty.
void settle(QTextEdit *e)
{
    QTextDocument *d = e->document();
    if (EditorLayout *l = oursOf(e))
        l->finishLayout();
    else
        d->setPageSize(d->pageSize());
    d->documentLayout()->documentSize();
}

// Where the first block differs, or an empty string.
QString firstRectDifference(QTextDocument *a, QTextDocument *b)
{
    if (a->blockCount() != b->blockCount())
        return u"block counts %1 and %2"_s.arg(a->blockCount()).arg(b->blockCount());
    QTextBlock x = a->begin();
    QTextBlock y = b->begin();
    for (; x.isValid(); x = x.next(), y = y.next()) {
        const QRectF rx = a->documentLayout()->blockBoundingRect(x);
        const QRectF ry = b->documentLayout()->blockBoundingRect(y);
        const auto near = [](qreal p, qreal q) { return qAbs(p - q) < 0.02; };
        if (!near(rx.x(), ry.x()) || !near(rx.y(), ry.y()) || !near(rx.width(), ry.width())
            || !near(rx.height(), ry.height()))
            return u"block %1 (\"%2\"): %3,%4 %5x%6 against %7,%8 %9x%10"_s.arg(x.blockNumber())
                .arg(x.text().left(30))
                .arg(rx.x()).arg(rx.y()).arg(rx.width()).arg(rx.height())
                .arg(ry.x()).arg(ry.y()).arg(ry.width()).arg(ry.height());
    }
    return {};
}

// The document as its layout paints it, with one selection, in a band of the page.
QImage paint(QTextEdit *e, const QRectF &band, const QTextCursor &selection)
{
    QImage img(band.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.translate(-band.topLeft());
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = e->palette();
    ctx.clip = band;
    if (selection.hasSelection()) {
        QAbstractTextDocumentLayout::Selection s;
        s.cursor = QTextCursor(e->document());
        s.cursor.setPosition(selection.anchor());
        s.cursor.setPosition(selection.position(), QTextCursor::KeepAnchor);
        s.format.setBackground(e->palette().highlight());
        s.format.setForeground(e->palette().highlightedText());
        ctx.selections.append(s);
    }
    e->document()->documentLayout()->draw(&p, ctx);
    return img;
}

FakeHttpServer::Response reply(const QJsonObject &body)
{
    return FakeHttpServer::Response::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

} // namespace

class TstEditorLayout : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void matchesQtLayout_data();
    void matchesQtLayout();
    void typingMovesOnlyLaterBlocks();
    void editsMatchQtLayout_data();
    void editsMatchQtLayout();
    void imagesMatchQtLayout();
    void randomEditsMatchQtLayout_data();
    void randomEditsMatchQtLayout();
    void cursorKeysMatchQtLayout_data();
    void cursorKeysMatchQtLayout();
    void frameHandsBackToQtLayout_data();
    void frameHandsBackToQtLayout();
    void windowPicksLayoutByLength();
    void listKeysRenumberInPlace_data();
    void listKeysRenumberInPlace();
};

void TstEditorLayout::matchesQtLayout_data()
{
    QTest::addColumn<QString>("file");
    // Quotes, numbered and nested lists, code blocks; a rule; hard breaks.
    QTest::newRow("quotes, lists, code") << u"nodejs-BUILDING.json"_s;
    QTest::newRow("numbered lists, rule") << u"systemd-UIDS-GIDS.json"_s;
    QTest::newRow("hard breaks, rule") << u"valgrind-faq.json"_s;
}

// Every block's rect, hit tests in and between blocks, the document's size
// and the painted page equal Qt's, also after the width changes.
void TstEditorLayout::matchesQtLayout()
{
    QFETCH(QString, file);
    const QJsonObject tree = treeFile(file);
    QVERIFY(!tree.isEmpty());
    auto qt = makeEditor(tree, false);
    auto ours = makeEditor(tree, true);
    QVERIFY(oursOf(ours.get()));
    QTextDocument *qd = qt->document();
    QTextDocument *od = ours->document();

    for (int width : {700, 430}) {
        qt->resize(width, 480);
        ours->resize(width, 480);
        settle(qt.get());
        settle(ours.get());
        QCOMPARE(oursOf(ours.get())->pendingBlocks(), 0);
        const QString diff = firstRectDifference(od, qd);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QCOMPARE(od->documentLayout()->documentSize(), qd->documentLayout()->documentSize());

        QRectF previous;
        for (QTextBlock b = od->begin(); b.isValid(); b = b.next()) {
            const QRectF r = od->documentLayout()->blockBoundingRect(b);
            QVERIFY2(!previous.isValid() || r.top() >= previous.bottom(), qPrintable(b.text()));
            previous = r;
            const QPointF centre = r.center();
            const int hit = od->documentLayout()->hitTest(centre, Qt::FuzzyHit);
            QVERIFY2(b.contains(hit) || hit == b.position() + b.length() - 1, qPrintable(b.text()));
            // In the block, in the gap above it, left of it and right of it.
            const QPointF probes[] = {centre, QPointF(r.left() + 3, r.top() - 1), QPointF(2, r.top() + 2),
                                      QPointF(r.right() + 40, r.bottom() - 2), QPointF(r.left() + 1, r.top() + 1)};
            for (const QPointF &p : probes) {
                for (auto accuracy : {Qt::FuzzyHit, Qt::ExactHit}) {
                    QVERIFY2(od->documentLayout()->hitTest(p, accuracy) == qd->documentLayout()->hitTest(p, accuracy),
                             qPrintable(u"block %1 at %2,%3"_s.arg(b.blockNumber()).arg(p.x()).arg(p.y())));
                }
            }
        }
        const QPointF pastEnd(30, od->documentLayout()->documentSize().height() + 50);
        QCOMPARE(od->documentLayout()->hitTest(pastEnd, Qt::FuzzyHit), qd->documentLayout()->hitTest(pastEnd, Qt::FuzzyHit));

        // Bands at the top, across the middle with a selection over several
        // blocks, and at the end.
        const qreal height = od->documentLayout()->documentSize().height();
        QTextCursor sel(od);
        sel.setPosition(od->characterCount() / 2);
        sel.setPosition(od->characterCount() / 2 + 900, QTextCursor::KeepAnchor);
        for (qreal y : {0.0, height / 2 - 200, height - 400}) {
            const QRectF band(0, y, width, 400);
            QVERIFY2(paint(ours.get(), band, sel) == paint(qt.get(), band, sel), qPrintable(u"band at %1"_s.arg(y)));
        }
    }
}

// Typing that wraps a line moves the blocks after it down by exactly the
// height it gained, leaves the blocks before it alone, and lays out no more
// than the edited blocks.
void TstEditorLayout::typingMovesOnlyLaterBlocks()
{
    auto ours = makeEditor(generated(3000), true);
    settle(ours.get());
    QTextDocument *doc = ours->document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const int at = 1500;
    std::vector<QRectF> before;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        before.push_back(layout->blockBoundingRect(b));

    QTextCursor c(doc->findBlockByNumber(at));
    c.movePosition(QTextCursor::EndOfBlock);
    ours->setTextCursor(c);
    const int lines = doc->findBlockByNumber(at).layout()->lineCount();
    QSignalSpy sizes(layout, &QAbstractTextDocumentLayout::documentSizeChanged);
    const qreal docHeight = layout->documentSize().height();
    int typed = 0;
    while (doc->findBlockByNumber(at).layout()->lineCount() == lines && typed < 400) {
        QTest::keyClicks(ours.get(), u"word "_s);
        typed += 5;
        QCOMPARE(oursOf(ours.get())->pendingBlocks(), 0); // each keystroke laid out its block at once
    }
    QVERIFY(doc->findBlockByNumber(at).layout()->lineCount() > lines);
    QVERIFY(!sizes.isEmpty());

    const qreal grown = layout->blockBoundingRect(doc->findBlockByNumber(at)).height() - before[size_t(at)].height();
    QVERIFY(grown > 0);
    int i = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++i) {
        const QRectF r = layout->blockBoundingRect(b);
        if (i < at)
            QCOMPARE(r, before[size_t(i)]);
        else if (i > at)
            QCOMPARE(r, before[size_t(i)].translated(0, grown));
    }
    QCOMPARE(layout->documentSize().height(), docHeight + grown);
}

void TstEditorLayout::editsMatchQtLayout_data()
{
    QTest::addColumn<int>("listItems");
    QTest::addColumn<int>("block"); // from the end of the list's first half, or of a paragraph
    QTest::addColumn<QString>("keys"); // \n Enter, \b Backspace, others typed
    QTest::addColumn<bool>("inList");

    QTest::newRow("Enter splits a paragraph") << 0 << 900 << u"\n\n"_s << false;
    QTest::newRow("Backspace joins paragraphs") << 0 << 900 << u"x\b\b\b"_s << false;
    // Qt renumbers the whole list as one change, laid out when shown.
    QTest::newRow("Enter in a long numbered list") << 300 << 150 << u"\n"_s << true;
    QTest::newRow("Backspace ends a list item") << 300 << 150 << u"\n\b\b"_s << true;
}

// The same keys in both editors leave the same page: what is shown right
// after the edit, and every block once all is laid out.
void TstEditorLayout::editsMatchQtLayout()
{
    QFETCH(int, listItems);
    QFETCH(int, block);
    QFETCH(QString, keys);
    QFETCH(bool, inList);
    const QJsonObject tree = generated(2400, listItems);
    auto qt = makeEditor(tree, false);
    auto ours = makeEditor(tree, true);
    settle(qt.get());
    settle(ours.get());

    for (QTextEdit *e : {qt.get(), ours.get()}) {
        QTextDocument *d = e->document();
        QTextBlock target = d->findBlockByNumber(block);
        if (inList) {
            target = d->begin();
            while (target.isValid() && !target.textList())
                target = target.next();
            QVERIFY(target.isValid());
            for (int k = 0; k < block; ++k)
                target = target.next();
        }
        QTextCursor c(target);
        c.movePosition(QTextCursor::EndOfBlock);
        e->setTextCursor(c);
        e->ensureCursorVisible();
        for (QChar k : keys)
            QTest::keyClick(e, k == u'\n' ? Qt::Key_Return : k == u'\b' ? Qt::Key_Backspace : Qt::Key(k.toUpper().unicode()));
    }
    QCOMPARE(ours->toPlainText(), qt->toPlainText());

    // What the view shows now, around the cursor.
    const QRectF cursorBlock = ours->document()->documentLayout()->blockBoundingRect(ours->textCursor().block());
    const QRectF band(0, qMax(0.0, cursorBlock.top() - 200), 700, 400);
    QTextCursor none(ours->document());
    QTextCursor noneQt(qt->document());
    settle(qt.get());
    QVERIFY(paint(ours.get(), band, none) == paint(qt.get(), band, noneQt));

    settle(ours.get());
    const QString diff = firstRectDifference(ours->document(), qt->document());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// An inserted picture takes its size and is drawn, as under Qt's layout.
void TstEditorLayout::imagesMatchQtLayout()
{
    const QJsonObject tree = generated(60);
    auto qt = makeEditor(tree, false);
    auto ours = makeEditor(tree, true);
    QImage picture(48, 90, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    for (QTextEdit *e : {qt.get(), ours.get()}) {
        e->document()->addResource(QTextDocument::ImageResource, QUrl(u"mem:picture"_s), picture);
        QTextCursor c(e->document()->findBlockByNumber(4));
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 3);
        c.insertImage(u"mem:picture"_s);
    }
    settle(qt.get());
    settle(ours.get());
    QVERIFY(ours->document()->documentLayout()->blockBoundingRect(ours->document()->findBlockByNumber(4)).height() >= 90);
    const QString diff = firstRectDifference(ours->document(), qt->document());
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    const QRectF band(0, 0, 700, 400);
    QVERIFY(paint(ours.get(), band, QTextCursor()) == paint(qt.get(), band, QTextCursor()));
}

void TstEditorLayout::randomEditsMatchQtLayout_data()
{
    QTest::addColumn<bool>("askDuringChange");
    QTest::newRow("edits") << false;
    // A handler of the document's change signal asks before the layout heard of it.
    QTest::newRow("asked from contentsChange") << true;
}

// Seeded edits of every kind, applied to both documents alike: the page
// stays the same as Qt's, shown at once around the edit and in full after.
void TstEditorLayout::randomEditsMatchQtLayout()
{
    QFETCH(bool, askDuringChange);
    const QJsonObject tree = generated(2100, 120);
    auto qt = makeEditor(tree, false);
    auto ours = makeEditor(tree, true);
    settle(ours.get());
    QTextDocument *od = ours->document();
    if (askDuringChange) {
        connect(od, &QTextDocument::contentsChange, this, [od](int position, int, int) {
            od->documentLayout()->blockBoundingRect(od->findBlock(position));
        });
    }
    QRandomGenerator rng(18);
    for (int step = 0; step < 160; ++step) {
        const int op = int(rng.bounded(9));
        const int length = od->characterCount() - 1;
        const int at = int(rng.bounded(length));
        const int span = int(rng.bounded(400));
        const int indent = int(rng.bounded(3));
        const int margin = int(rng.bounded(3)) * 6;
        for (QTextEdit *e : {qt.get(), ours.get()}) {
            QTextDocument *d = e->document();
            QTextCursor c(d);
            c.setPosition(at);
            switch (op) {
            case 0:
                c.insertText(u"typed words "_s.repeated(1 + span % 9));
                break;
            case 1:
                c.insertBlock();
                break;
            case 2:
                c.setPosition(std::min(at + span, length), QTextCursor::KeepAnchor);
                c.removeSelectedText();
                break;
            case 3: {
                QTextBlockFormat f = c.blockFormat();
                f.setIndent(indent);
                f.setTopMargin(margin);
                f.setBottomMargin(12 - margin);
                c.setBlockFormat(f);
                break;
            }
            case 4:
                if (c.currentList())
                    c.currentList()->remove(c.block());
                else
                    c.createList(span % 2 ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc);
                break;
            case 5:
                c.insertHtml(u"<h2>Pasted</h2><p>one <b>two</b></p><ol><li>a</li><li>b</li></ol><p>three</p>"_s);
                break;
            case 6: {
                QTextCharFormat big;
                big.setFontPointSize(10 + span % 20);
                c.setPosition(std::min(at + span, length), QTextCursor::KeepAnchor);
                c.mergeCharFormat(big);
                break;
            }
            case 7:
                d->undo();
                break;
            default:
                d->redo();
                break;
            }
        }
        QCOMPARE(od->characterCount(), qt->document()->characterCount());
        if (step % 20 == 19) {
            // What a view shows around the last edit, laid out on demand.
            const QRectF around = od->documentLayout()->blockBoundingRect(od->findBlock(at));
            const QRectF band(0, qMax(0.0, around.top() - 150), 700, 300);
            settle(qt.get());
            QVERIFY2(paint(ours.get(), band, QTextCursor()) == paint(qt.get(), band, QTextCursor()),
                     qPrintable(u"step %1"_s.arg(step)));
            settle(ours.get());
            const QString diff = firstRectDifference(od, qt->document());
            QVERIFY2(diff.isEmpty(), qPrintable(u"step %1: "_s.arg(step) + diff));
            QCOMPARE(od->documentLayout()->documentSize(), qt->document()->documentLayout()->documentSize());
        }
    }
}

void TstEditorLayout::cursorKeysMatchQtLayout_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("presses");
    QTest::newRow("Down across headings and wrapped lines") << int(Qt::Key_Down) << 0 << 25;
    QTest::newRow("Up") << int(Qt::Key_Up) << 0 << 25;
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << 0 << 3;
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << 0 << 3;
    QTest::newRow("End of line") << int(Qt::Key_End) << 0 << 1;
    QTest::newRow("Home of line") << int(Qt::Key_Home) << 0 << 1;
    QTest::newRow("Ctrl+End") << int(Qt::Key_End) << int(Qt::ControlModifier) << 1;
    QTest::newRow("Shift+Down selects") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << 6;
}

// The cursor lands on the same position after each press under both layouts.
void TstEditorLayout::cursorKeysMatchQtLayout()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, presses);
    const QJsonObject tree = treeFile(u"nodejs-BUILDING.json"_s);
    auto qt = makeEditor(tree, false);
    auto ours = makeEditor(tree, true);
    settle(qt.get());
    settle(ours.get());
    for (QTextEdit *e : {qt.get(), ours.get()}) {
        QTextCursor c(e->document()->findBlockByNumber(120));
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::MoveAnchor, 7);
        e->setTextCursor(c);
        e->ensureCursorVisible();
    }
    QCOMPARE(ours->verticalScrollBar()->value(), qt->verticalScrollBar()->value());
    for (int i = 0; i < presses; ++i) {
        QTest::keyClick(qt.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyClick(ours.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(ours->textCursor().position(), qt->textCursor().position());
        QCOMPARE(ours->textCursor().anchor(), qt->textCursor().anchor());
        QCOMPARE(ours->verticalScrollBar()->value(), qt->verticalScrollBar()->value());
    }
}

void TstEditorLayout::frameHandsBackToQtLayout_data()
{
    QTest::addColumn<bool>("ribbon");
    QTest::newRow("ribbon table") << true;
    QTest::newRow("pasted table") << false;
}

// A table hands the document to Qt's layout, which shows it; undo and redo
// afterwards leave a working layout and never switch inside a change.
void TstEditorLayout::frameHandsBackToQtLayout()
{
    QFETCH(bool, ribbon);
    auto e = makeEditor(generated(2500), true);
    QTextDocument *doc = e->document();
    QTextCursor c(doc->findBlockByNumber(1200));
    c.movePosition(QTextCursor::EndOfBlock);
    e->setTextCursor(c);
    QPointer<QAbstractTextDocumentLayout> was = doc->documentLayout();
    if (ribbon)
        RibbonCommands::insertTable3x3(e.get());
    else
        e->textCursor().insertHtml(u"<p>before</p><table border=1><tr><td>cell one</td><td>cell two</td></tr></table>"_s);
    // Still the same layout right after the change; switched from the event loop.
    QVERIFY(was);
    QTRY_VERIFY_WITH_TIMEOUT(!was && !oursOf(e.get()), 10000);

    const QList<QTextFrame *> frames = doc->rootFrame()->childFrames();
    QCOMPARE(frames.size(), 1);
    auto *table = qobject_cast<QTextTable *>(frames.first());
    QVERIFY(table);
    e->setTextCursor(table->cellAt(0, 0).firstCursorPosition());
    e->ensureCursorVisible();
    QVERIFY(doc->documentLayout()->frameBoundingRect(table).height() > 0);
    const QRect cursorRect = e->cursorRect();
    QVERIFY(e->viewport()->rect().contains(cursorRect.center()));
    QVERIFY(!e->viewport()->grab().isNull());

    for (bool back : {true, false, true}) {
        back ? e->undo() : e->redo();
        QCoreApplication::processEvents();
        QVERIFY(doc->documentLayout());
        QVERIFY(!oursOf(e.get()));
        QVERIFY(!e->viewport()->grab().isNull());
        QVERIFY(doc->documentLayout()->blockBoundingRect(e->textCursor().block()).isValid());
    }
    QVERIFY(doc->rootFrame()->childFrames().isEmpty());
}

// The window puts the incremental layout on a long document it opens, keeps
// it through opening another long one (the loader's frame comes and goes
// under it), and puts Qt's back on a short one.
void TstEditorLayout::windowPicksLayoutByLength()
{
    FakeHttpServer http;
    http.listen();
    const QJsonObject longDoc = generated(EditorLayout::kMinBlocks + 100);
    const QJsonObject otherLongDoc = generated(EditorLayout::kMinBlocks + 500, 200);
    const QJsonObject shortDoc = generated(30);
    http.setHandler([&](const FakeHttpServer::Request &r) -> std::optional<FakeHttpServer::Response> {
        if (r.method == "GET" && r.path == "/api/me"_L1)
            return reply({{u"plan"_s, u"Free"_s}});
        if (r.method == "GET" && r.path == "/api/documents?app=documents"_L1)
            return reply({{u"documents"_s, QJsonArray{QJsonObject{{u"id"_s, u"long"_s}, {u"title"_s, u"Long"_s}},
                                                       QJsonObject{{u"id"_s, u"long2"_s}, {u"title"_s, u"Long 2"_s}},
                                                       QJsonObject{{u"id"_s, u"short"_s}, {u"title"_s, u"Short"_s}}}}});
        if (r.method == "GET" && r.path == "/api/documents/long2"_L1)
            return reply({{u"title"_s, u"Long 2"_s}, {u"content"_s, otherLongDoc}});
        if (r.method == "GET" && r.path == "/api/documents/long"_L1)
            return reply({{u"title"_s, u"Long"_s}, {u"content"_s, longDoc}});
        if (r.method == "GET" && r.path == "/api/documents/short"_L1)
            return reply({{u"title"_s, u"Short"_s}, {u"content"_s, shortDoc}});
        return std::nullopt;
    });
    qputenv("QUILLMARK_API", http.baseUrl().toUtf8());
    MainWindow w;
    w.setRetryDelays(60000, 60000);
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(w.currentId() == "long"_L1, 20000);
    QVERIFY(oursOf(w.editor));
    QVERIFY(w.editor->document()->blockCount() >= EditorLayout::kMinBlocks);

    QPointer<QAbstractTextDocumentLayout> first = w.editor->document()->documentLayout();
    w.docList->setCurrentRow(1);
    QTRY_VERIFY_WITH_TIMEOUT(w.currentId() == "long2"_L1, 20000);
    QCoreApplication::processEvents(); // the hand-over check the loader's frame queued
    QVERIFY(first);
    QCOMPARE(w.editor->document()->documentLayout(), first.data());
    QTextDocument *doc = w.editor->document();
    const QTextBlock last = doc->lastBlock();
    QVERIFY(doc->documentLayout()->blockBoundingRect(last).top() > doc->documentLayout()->blockBoundingRect(doc->begin()).bottom());
    QVERIFY(!w.editor->viewport()->grab().isNull());

    w.docList->setCurrentRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(w.currentId() == "short"_L1, 20000);
    QVERIFY(w.editor->document()->documentLayout());
    QVERIFY(!oursOf(w.editor));

    w.docList->setCurrentRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.currentId() == "long"_L1, 20000);
    QVERIFY(oursOf(w.editor));
    QVERIFY(!w.editor->viewport()->grab().isNull());
}

void TstEditorLayout::listKeysRenumberInPlace_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("atStart");
    QTest::addColumn<int>("blocksChanged"); // blocks the document reports as changed
    QTest::addColumn<int>("numberBelow");   // the number the item after the cursor's shows afterwards

    // The middle item of 300 is item 151 (shown "151."), the one after it 152.
    QTest::newRow("Enter") << int(Qt::Key_Return) << false << 1 << 153;
    QTest::newRow("Backspace at the start takes the item out") << int(Qt::Key_Backspace) << true << 1 << 151;
    QTest::newRow("Tab nests the item") << int(Qt::Key_Tab) << true << 1 << 151;
    QTest::newRow("typing") << int(Qt::Key_K) << false << 1 << 152;
}

// In the window's document a key in a long numbered list reports only the
// blocks it changed (Qt's lists report the whole list), and the items below,
// numbered anew, are painted again.
void TstEditorLayout::listKeysRenumberInPlace()
{
    QFETCH(int, key);
    QFETCH(bool, atStart);
    QFETCH(int, blocksChanged);
    QFETCH(int, numberBelow);
    if (!Qmdoc::EditorDocument::listsInPlace())
        QSKIP("Qt's private text classes are not available: lists are Qt's own");

    auto e = std::make_unique<QTextEdit>();
    e->setDocument(new Qmdoc::EditorDocument(e.get()));
    ListKeys::install(e.get());
    e->resize(700, 480);
    e->show();
    Qmdoc::toTextDocument(generated(2400, 300), e->document());
    EditorLayout::choose(e->document());
    QVERIFY(oursOf(e.get()));
    QTextDocument *d = e->document();
    QTextBlock item = d->begin();
    while (!item.textList())
        item = item.next();
    for (int k = 0; k < 150; ++k)
        item = item.next();
    QCOMPARE(item.textList()->itemText(item), u"151."_s);
    QTextCursor c(item);
    c.movePosition(atStart ? QTextCursor::StartOfBlock : QTextCursor::EndOfBlock);
    e->setTextCursor(c);
    e->ensureCursorVisible();
    QCoreApplication::processEvents();

    int changedFrom = -1;
    int changedTo = -1;
    connect(d, &QTextDocument::contentsChange, e.get(), [&](int from, int, int added) {
        changedFrom = changedFrom < 0 ? from : qMin(changedFrom, from);
        changedTo = qMax(changedTo, from + qMax(added - 1, 0)); // the last changed character
    });
    QRectF repainted;
    connect(d->documentLayout(), &QAbstractTextDocumentLayout::update, e.get(), [&](const QRectF &r) { repainted |= r; });
    QTest::keyClick(e.get(), Qt::Key(key), Qt::NoModifier);

    QCOMPARE(d->findBlock(changedTo).blockNumber() - d->findBlock(changedFrom).blockNumber() + 1, blocksChanged);
    const QTextBlock below = e->textCursor().block().next();
    QVERIFY(below.textList());
    QCOMPARE(below.textList()->itemText(below), u"%1."_s.arg(numberBelow));
    if (numberBelow != 152)
        QVERIFY2(repainted.contains(d->documentLayout()->blockBoundingRect(below)), "the renumbered item below is not painted again");
}

QTEST_MAIN(TstEditorLayout)
#include "tst_editorlayout.moc"
