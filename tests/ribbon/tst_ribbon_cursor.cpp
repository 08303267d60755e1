// The main window at the text cursor, driven with real keys and ribbon
// controls: a heading looks like its level on screen exactly when it is saved
// with that level, whatever path made it; the ribbon shows the formats at the
// cursor; Indent and Outdent act on quotes and lists only.

#include "RibbonTestKit.h"

#include "FakeDocService.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocVocabulary.h"
#include "Session.h"

#include <QClipboard>
#include <QFontComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace RibbonTestKit;

namespace {

// Builds one text node. An empty marks list is left out entirely rather than stored as an empty
// array, so textNode("bold", bold) gives {"type":"text","text":"bold","marks":[{"type":"bold"}]}
// while textNode(" ") has no "marks" key.
QJsonObject textNode(const QString &t, const QJsonArray &marks = {})
{
    QJsonObject o{{"type", "text"}, {"text", t}};
    if (!marks.isEmpty())
        o.insert("marks", marks);
    return o;
}

// "p:text", "h2:text" or "q:..." (a quote of the blocks after the colon,
// separated by "+"): one block of a fixture.
QJsonObject blockNode(const QString &line)
{
    // Only the first colon splits the line, so text after it may hold colons: "p:a:b" is a
    // paragraph with text "a:b".
    const int colon = line.indexOf(':');
    const QString kind = line.left(colon);
    const QString rest = line.mid(colon + 1);
    // A quote's blocks are split on every "+", so "q:p:a+q:p:b+p:c" yields the parts "p:a",
    // "q:p:b" and "p:c", and the inner quote holds only "b". A quote therefore never holds two
    // nested blocks in one fixture line.
    if (kind == "q") {
        QJsonArray inner;
        for (const QString &part : rest.split('+'))
            inner.append(blockNode(part));
        return {{"type", "blockquote"}, {"content", inner}};
    }
    // An empty rest, as in "p:" or "h2:", gives a block with an empty content array and no text
    // node at all.
    const QJsonArray content = rest.isEmpty() ? QJsonArray() : QJsonArray{textNode(rest)};
    // Any kind starting with 'h' is a heading whose level is the rest of the kind read as a number
    // ("h5" gives 5). Every other kind, "p" included, falls through to a paragraph.
    if (kind.startsWith('h'))
        return {{"type", "heading"}, {"attrs", QJsonObject{{"level", kind.mid(1).toInt()}}}, {"content", content}};
    return {{"type", "paragraph"}, {"content", content}};
}

// Blocks separated by " / ".
QJsonObject fixture(const QString &blocks)
{
    QJsonArray content;
    // The separator includes its spaces, so "p:Hello / p:" is two blocks, the second one empty.
    for (const QString &b : blocks.split(" / "))
        content.append(blockNode(b));
    return {{"type", "doc"}, {"content", content}};
}

// The shape of a saved tree in short: p:text, h<level>:text, q[...].
QString outline(const QJsonArray &nodes)
{
    // Text nodes are joined with their marks dropped, and quotes recurse into brackets. A node
    // that is not a heading, paragraph or quote shows only its type, so a list prints as
    // "bulletList" without its items. An empty paragraph prints as "p:", as in "p: h2:Title".
    QStringList out;
    for (const QJsonValue &v : nodes) {
        const QJsonObject n = v.toObject();
        const QString type = n.value("type").toString();
        const QJsonArray content = n.value("content").toArray();
        if (type == "blockquote") {
            out << "q[" + outline(content) + "]";
            continue;
        }
        QString text;
        for (const QJsonValue &t : content)
            text += t.toObject().value("text").toString();
        if (type == "heading")
            out << QStringLiteral("h%1:").arg(n.value("attrs").toObject().value("level").toInt()) + text;
        else if (type == "paragraph")
            out << "p:" + text;
        else
            out << type;
    }
    // Single spaces separate siblings at every depth, e.g. "q[p:a q[p:b] p:c]".
    return out.join(' ');
}

// The level each block looks like, as a level of the one heading look
// (Qmdoc::headingLookFormat), from its runs and its line's own format (what
// typing on it takes): "x" where they disagree or a run has a heading's look
// with another size, or Qt's own look of an HTML heading.
QString shownLevels(const QTextDocument *doc)
{
    QStringList levels;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        // The line's own format comes first, so even an empty block has one format to judge. A
        // line whose typing format disagrees with its runs then counts as "x".
        QList<QTextCharFormat> formats{b.charFormat()};
        for (auto it = b.begin(); !it.atEnd(); ++it)
            formats << it.fragment().charFormat();
        QSet<int> seen;
        bool odd = false;
        for (const QTextCharFormat &f : formats) {
            // A format without the property reads as 0, which is how normal text shows as level 0.
            const int look = f.intProperty(Qmdoc::HeadingLook);
            seen.insert(look);
            // Any size adjustment marks the block "x", which catches a heading styled the way Qt's
            // HTML import does rather than by the one heading look.
            if (f.hasProperty(QTextFormat::FontSizeAdjustment))
                odd = true;
            // A run that claims a look must also have that look's point size and at least
            // demi-bold weight. For example, look 2 with the wrong size gives "x".
            if (look > 0 && (f.fontPointSize() != Qmdoc::headingPointSize(look) || f.fontWeight() < QFont::DemiBold))
                odd = true;
        }
        // The list always holds the line format, so the set is never empty and its one member can
        // be read. For example, a line format of 2 with a run of 0 gives the set {2,0} and so "x".
        levels << (odd || seen.size() != 1 ? QStringLiteral("x") : QString::number(*seen.begin()));
    }
    return levels.join(' ');
}

// The level each top-level block of the tree is saved with.
QString savedLevels(const QJsonObject &tree)
{
    // Only top-level blocks are read, and anything that is not a heading counts as 0. "h2:Title /
    // p:body" gives "2 0". A quote gives a single 0 whatever it holds.
    QStringList levels;
    for (const QJsonValue &v : tree.value("content").toArray()) {
        const QJsonObject n = v.toObject();
        levels << QString::number(n.value("type") == "heading" ? n.value("attrs").toObject().value("level").toInt() : 0);
    }
    return levels.join(' ');
}

} // namespace

// Qt Test calls init before, and cleanup after, each data row of every test function. Every row
// thus gets a fresh settings folder, fake service and window.
class TestRibbonCursor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void headingLookFollowsLevel_data();
    void headingLookFollowsLevel();
    void ribbonShowsTheCursor_data();
    void ribbonShowsTheCursor();
    void indentInQuotes_data();
    void indentInQuotes();

private:
    void open(const QJsonObject &tree);
    // With toBlock left at -1 the cursor is a bare caret; otherwise (block, offset) is the anchor
    // and (toBlock, toOffset) the moving end.
    void putCursor(int block, int offset, int toBlock = -1, int toOffset = -1);
    void step(const QString &what);
    // This looks the ribbon up by object name on every call, so it always reflects the current
    // window.
    QTabWidget *ribbon() const { return window->findChild<QTabWidget *>("ribbon"); }

    // cleanup resets these fields in the reverse order of their creation: window, then service,
    // then settings folder.
    std::unique_ptr<QTemporaryDir> settingsDir;
    std::unique_ptr<FakeDocService> service;
    std::unique_ptr<MainWindow> window;
};

void TestRibbonCursor::init()
{
    settingsDir = std::make_unique<QTemporaryDir>();
    // Both user-scope formats point into the fresh temporary folder, so each row starts from empty
    // settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
    Session::token = QStringLiteral("cursor-token");
    service = std::make_unique<FakeDocService>();
    // The list names the marks and attributes that the ribbon fixture below uses (textStyle,
    // textAlign, subscript).
    service->me.insert("vocabulary", QJsonArray{"table", "image", "textStyle", "textAlign", "highlight", "subscript",
                                                "superscript"});
}

void TestRibbonCursor::cleanup()
{
    window.reset();
    service.reset();
    settingsDir.reset();
}

void TestRibbonCursor::open(const QJsonObject &tree)
{
    // Each row serves exactly one document, "d1", listed alone in the service's order.
    service->docs.insert("d1", FakeDocService::Doc{"Notes", tree});
    service->order = QStringList{"d1"};
    // This is set before the window is built, so the window constructed next is the one that sees
    // the fake service's address.
    qputenv("QUILLMARK_API", service->http.baseUrl().toUtf8());
    window = std::make_unique<MainWindow>();
    window->show();
    // This waits up to ten seconds for the window to make "d1" its current document.
    QTRY_COMPARE_WITH_TIMEOUT(window->currentId(), QStringLiteral("d1"), 10000);
    // With two or more blocks the plain text holds a block separator and is non-empty even when
    // every block is empty. A single block such as "h2:" may legitimately stay empty, so the wait
    // is skipped for it.
    QTRY_VERIFY_WITH_TIMEOUT(!window->editor->toPlainText().isEmpty() || tree.value("content").toArray().size() <= 1, 10000);
    window->activateWindow();
    // Real key clicks need the window active, so the test fails here rather than sending keys
    // nowhere.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->editor->setFocus();
}

void TestRibbonCursor::putCursor(int block, int offset, int toBlock, int toOffset)
{
    QTextDocument *doc = window->editor->document();
    QTextCursor c(doc);
    // Block numbers count every text block, including those inside lists and quotes. Offsets count
    // characters within the block: putCursor(0, 11, 0, 17) selects "italic" in "plain bold
    // italic".
    c.setPosition(doc->findBlockByNumber(block).position() + offset);
    if (toBlock >= 0)
        c.setPosition(doc->findBlockByNumber(toBlock).position() + toOffset, QTextCursor::KeepAnchor);
    window->editor->setTextCursor(c);
}

// One step of a path: "type:text", "paste:html", "style:<row>" (a choice in
// the style box), "undo", "redo", or keys ("Ctrl+2", "Return", "Home"...).
void TestRibbonCursor::step(const QString &what)
{
    if (what.startsWith("type:")) {
        // Each character is sent as its own key click, as a user would type it.
        QTest::keyClicks(window->editor, what.mid(5));
        return;
    }
    if (what.startsWith("style:")) {
        // The number is the row in the style box, not the heading level shown, and chooseInList
        // receives it unchanged.
        chooseInList(window->headingBox, what.mid(6).toInt());
        return;
    }
    QKeyCombination key;
    if (what.startsWith("paste:")) {
        // QClipboard takes ownership of the mime data, so it is not deleted here. The paste then
        // goes through the platform's Paste shortcut.
        auto *data = new QMimeData;
        data->setHtml(what.mid(6));
        QApplication::clipboard()->setMimeData(data);
        key = QKeySequence(QKeySequence::Paste)[0];
    } else if (what == "undo") {
        key = QKeySequence(QKeySequence::Undo)[0];
    } else if (what == "redo") {
        key = QKeySequence(QKeySequence::Redo)[0];
    } else {
        // Only the first key combination of the sequence is pressed, so "Ctrl+2" gives one click
        // of Ctrl with 2.
        key = QKeySequence(what)[0];
    }
    // Focus goes back to the editor before each key, so the key reaches it even after a step that
    // used another control.
    window->editor->setFocus();
    QTest::keyClick(window->editor, key.key(), key.keyboardModifiers());
}

void TestRibbonCursor::headingLookFollowsLevel_data()
{
    QTest::addColumn<QString>("blocks");  // the document, as fixture() reads it
    QTest::addColumn<int>("block");       // where the cursor starts
    QTest::addColumn<int>("offset");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("saved");   // the saved tree's outline
    QTest::addColumn<QString>("levels");  // each block's level, shown and saved

    // Each row gives the fixture, the caret's block and offset, the steps, the outline expected in
    // the save and the level string that both screen and save must show.
    QTest::newRow("Ctrl+2 on an empty line, then typing")
        << "p:Hello / p:" << 1 << 0 << QStringList{"Ctrl+2", "type:abc"} << "p:Hello h2:abc" << "0 2";
    QTest::newRow("Ctrl+2 on an empty line, undone, then typing")
        << "p:Hello / p:" << 1 << 0 << QStringList{"Ctrl+2", "undo", "type:abc"} << "p:Hello p:abc" << "0 0";
    QTest::newRow("Ctrl+2 undone and redone")
        << "p:Hello / p:" << 1 << 0 << QStringList{"Ctrl+2", "undo", "redo", "type:x"} << "p:Hello h2:x" << "0 2";
    QTest::newRow("Ctrl+1 then Ctrl+3 on text")
        << "p:Hello" << 0 << 2 << QStringList{"Ctrl+1", "Ctrl+3"} << "h3:Hello" << "3";
    // Typing "x" at offset 2 of "Title" gives "Tixtle".
    QTest::newRow("Ctrl+0 on a heading")
        << "h2:Title" << 0 << 2 << QStringList{"Ctrl+0", "type:x"} << "p:Tixtle" << "0";
    QTest::newRow("style box: heading 2, then normal text")
        << "p:Hello / p:World" << 1 << 1 << QStringList{"style:2", "End", "type:!"} << "p:Hello h2:World!" << "0 2";
    QTest::newRow("style box back to normal text")
        << "h1:Hello" << 0 << 1 << QStringList{"style:0"} << "p:Hello" << "0";
    // Return at the start of the heading leaves an empty line above it, and Up moves to that line.
    // Ctrl+0 must then set the empty line's own format to 0, since shownLevels reads it.
    QTest::newRow("on a heading Home, Return, Up, Ctrl+0")
        << "h2:Title" << 0 << 2 << QStringList{"Home", "Return", "Up", "Ctrl+0"} << "p: h2:Title" << "0 2";
    QTest::newRow("on a heading Home, Return, Up, Ctrl+0, then typing")
        << "h2:Title" << 0 << 2 << QStringList{"Home", "Return", "Up", "Ctrl+0", "type:x"} << "p:x h2:Title"
        << "0 2";
    QTest::newRow("Return at the start of a heading, typing above")
        << "h2:Title" << 0 << 0 << QStringList{"Return", "Up", "type:x"} << "h2:x h2:Title" << "2 2";
    QTest::newRow("Return on an empty heading line starts normal text")
        << "h2:" << 0 << 0 << QStringList{"Return", "type:x"} << "p:x" << "0";
    QTest::newRow("Return at the end of a heading starts normal text")
        << "h2:Title" << 0 << 5 << QStringList{"Return", "type:body"} << "h2:Title p:body" << "2 0";
    QTest::newRow("Return at the end of a heading, undone")
        << "h2:Title" << 0 << 5 << QStringList{"Return", "undo"} << "h2:Title" << "2";
    // A split at offset 2 of "Title" keeps the level on both halves: "Ti" and "tle".
    QTest::newRow("Return in the middle of a heading")
        << "h2:Title" << 0 << 2 << QStringList{"Return"} << "h2:Ti h2:tle" << "2 2";
    QTest::newRow("Backspace joins a paragraph to the heading above")
        << "h2:Title / p:body" << 1 << 0 << QStringList{"Backspace"} << "h2:Titlebody" << "2";
    QTest::newRow("Backspace join undone")
        << "h2:Title / p:body" << 1 << 0 << QStringList{"Backspace", "undo"} << "h2:Title p:body" << "2 0";
    QTest::newRow("Delete join undone")
        << "h2:Title / p:body" << 0 << 5 << QStringList{"Delete", "undo"} << "h2:Title p:body" << "2 0";
    QTest::newRow("Backspace join undone and redone")
        << "h2:Title / p:body" << 1 << 0 << QStringList{"Backspace", "undo", "redo"} << "h2:Titlebody" << "2";
    QTest::newRow("Backspace joins a heading to the paragraph above")
        << "p:Intro / h2:Title" << 1 << 0 << QStringList{"Backspace"} << "p:IntroTitle" << "0";
    QTest::newRow("Delete joins a paragraph to the heading")
        << "h2:Title / p:body" << 0 << 5 << QStringList{"Delete"} << "h2:Titlebody" << "2";
    QTest::newRow("Delete joins a heading to the paragraph")
        << "p:Intro / h3:Title" << 0 << 5 << QStringList{"Delete"} << "p:IntroTitle" << "0";
    // Backspace empties the heading's only character. The typing that follows must still take
    // level 1.
    QTest::newRow("Backspace on an emptied heading, typing")
        << "p:Intro / h1:T" << 1 << 1 << QStringList{"Backspace", "type:x"} << "p:Intro h1:x" << "0 1";
    QTest::newRow("paste of an HTML h2 on an empty line")
        << "p:Hello / p:" << 1 << 0 << QStringList{"paste:<h2>Pasted</h2><p>after</p>"}
        << "p:Hello h2:Pasted p:after" << "0 2 0";
    QTest::newRow("paste of an HTML h2, undone")
        << "p:Hello / p:" << 1 << 0 << QStringList{"paste:<h2>Pasted</h2><p>after</p>", "undo"} << "p:Hello p:"
        << "0 0";
    // A run's size and weight alone do not make a heading: it is saved and shown as level 0.
    QTest::newRow("paste of a run that only looks big")
        << "p:Hello / p:" << 1 << 0
        << QStringList{"paste:<p><span style=\"font-size:26pt;font-weight:600\">Big</span></p>"} << "p:Hello p:Big"
        << "0 0";
}

// Every path leaves the screen and the save agreeing on each block's level,
// and a reload of the save showing the same.
void TestRibbonCursor::headingLookFollowsLevel()
{
    QFETCH(QString, blocks);
    QFETCH(int, block);
    QFETCH(int, offset);
    QFETCH(QStringList, steps);
    QFETCH(QString, saved);
    QFETCH(QString, levels);

    open(fixture(blocks));
    putCursor(block, offset);
    for (const QString &s : steps)
        step(s);

    // The same document is read three ways: as the saved tree, by its on-screen formats, and after
    // a reload of that tree.
    QTextDocument *doc = window->editor->document();
    const QJsonObject tree = Qmdoc::fromTextDocument(doc);
    QCOMPARE(outline(tree.value("content").toArray()), saved);
    QCOMPARE(savedLevels(tree), levels);
    QCOMPARE(shownLevels(doc), levels);
    // This document belongs to no window, so only Qmdoc's conversion decides how the reloaded
    // blocks look.
    QTextDocument reloaded;
    Qmdoc::toTextDocument(tree, &reloaded);
    QCOMPARE(shownLevels(&reloaded), levels);
    // What the window sends is that same tree.
    QCOMPARE(window->editor->content().toObject(), tree);
}

void TestRibbonCursor::ribbonShowsTheCursor_data()
{
    QTest::addColumn<int>("from");       // block and offset of the anchor,
    QTest::addColumn<int>("fromOffset");
    QTest::addColumn<int>("to");         // and of the cursor
    QTest::addColumn<int>("toOffset");
    QTest::addColumn<QString>("style");  // the style box's text
    QTest::addColumn<QString>("family"); // the font box's
    QTest::addColumn<QString>("size");   // the size box's
    QTest::addColumn<QStringList>("checked"); // the checked ribbon buttons
    QTest::addColumn<QStringList>("disabled"); // the disabled ones

    // Blocks: 0 "plain bold italic" (bold and italic marked), 1 heading 2
    // "Title", 2 centred "H2O" (2 subscript), 3 "big Mono" (big 18pt, Mono in
    // Courier), 4 a bullet item "dot", 5 a quote's paragraph "said",
    // 6 heading 5 "Deep".
    const QStringList noIndent{"Outdent", "Indent"};
    // Each row puts the anchor and the cursor, then expects the style, font and size boxes' texts,
    // the checked buttons and which of Outdent and Indent are disabled. An empty box text stands
    // for mixed or unlisted formats.
    QTest::newRow("plain text") << 0 << 2 << 0 << 2 << "Normal text" << "Segoe UI" << "12" << QStringList{"Left"}
                                << noIndent;
    QTest::newRow("bold") << 0 << 8 << 0 << 8 << "Normal text" << "Segoe UI" << "12" << QStringList{"B", "Left"}
                          << noIndent;
    // In "plain bold italic", "bold" spans offsets 6 to 9 and "italic" spans 11 to 16. Offset 8
    // therefore sits inside "bold", and 11 to 17 selects all of "italic".
    QTest::newRow("italic selected") << 0 << 11 << 0 << 17 << "Normal text" << "Segoe UI" << "12"
                                     << QStringList{"I", "Left"} << noIndent;
    QTest::newRow("heading 2") << 1 << 2 << 1 << 2 << "Heading 2" << "Segoe UI" << "21" << QStringList{"Left"}
                               << noIndent;
    QTest::newRow("subscript, centred") << 2 << 2 << 2 << 2 << "Normal text" << "Segoe UI" << "12"
                                        << QStringList{"x2", "Center"} << noIndent;
    QTest::newRow("own size") << 3 << 2 << 3 << 2 << "Normal text" << "Segoe UI" << "18" << QStringList{"Left"}
                              << noIndent;
    // In "big Mono", offset 6 follows the "o" at 5, inside "Mono", while offset 2 in the row above
    // lies inside "big". The selection 0 to 8 below spans both, so family and size both read
    // mixed.
    QTest::newRow("own family") << 3 << 6 << 3 << 6 << "Normal text" << "Courier" << "12" << QStringList{"Left"}
                                << noIndent;
    QTest::newRow("sizes and families mixed") << 3 << 0 << 3 << 8 << "Normal text" << "" << ""
                                              << QStringList{"Left"} << noIndent;
    // The selection runs from normal text into heading 2, so style and size are mixed but the
    // family is shared.
    QTest::newRow("paragraph into heading: styles mixed")
        << 0 << 1 << 1 << 3 << "" << "Segoe UI" << "" << QStringList{"Left"} << noIndent;
    // Only the list item and the quote's paragraph expect Indent and Outdent enabled.
    QTest::newRow("bullet item") << 4 << 1 << 4 << 1 << "Normal text" << "Segoe UI" << "12"
                                 << QStringList{"Bullets", "Left"} << QStringList{};
    QTest::newRow("in a quote") << 5 << 1 << 5 << 1 << "Normal text" << "Segoe UI" << "12" << QStringList{"Left"}
                                << QStringList{};
    QTest::newRow("heading the box does not list") << 6 << 1 << 6 << 1 << "" << "Segoe UI" << "15"
                                                   << QStringList{"Left"} << noIndent;
}

void TestRibbonCursor::ribbonShowsTheCursor()
{
    QFETCH(int, from);
    QFETCH(int, fromOffset);
    QFETCH(int, to);
    QFETCH(int, toOffset);
    QFETCH(QString, style);
    QFETCH(QString, family);
    QFETCH(QString, size);
    QFETCH(QStringList, checked);
    QFETCH(QStringList, disabled);

    const QJsonArray bold{QJsonObject{{"type", "bold"}}};
    const QJsonArray italic{QJsonObject{{"type", "italic"}}};
    const QJsonArray sub{QJsonObject{{"type", "subscript"}}};
    const QJsonArray big{QJsonObject{{"type", "textStyle"}, {"attrs", QJsonObject{{"fontSize", "18pt"}}}}};
    const QJsonArray mono{QJsonObject{{"type", "textStyle"}, {"attrs", QJsonObject{{"fontFamily", "Courier"}}}}};
    // Block numbers in the rows follow this order; the list item and the quote's paragraph are
    // blocks 4 and 5.
    const QJsonObject tree{
        {"type", "doc"},
        {"content",
         QJsonArray{
             QJsonObject{{"type", "paragraph"},
                         {"content", QJsonArray{textNode("plain "), textNode("bold", bold), textNode(" "),
                                                textNode("italic", italic)}}},
             blockNode("h2:Title"),
             QJsonObject{{"type", "paragraph"},
                         {"attrs", QJsonObject{{"textAlign", "center"}}},
                         {"content", QJsonArray{textNode("H"), textNode("2", sub), textNode("O")}}},
             QJsonObject{{"type", "paragraph"},
                         {"content", QJsonArray{textNode("big", big), textNode(" "), textNode("Mono", mono)}}},
             QJsonObject{{"type", "bulletList"},
                         {"content", QJsonArray{QJsonObject{{"type", "listItem"},
                                                            {"content", QJsonArray{blockNode("p:dot")}}}}}},
             blockNode("q:p:said"),
             blockNode("h5:Deep"),
         }}};
    open(tree);
    // This snapshot of the tree right after opening is what the end of the test compares against.
    const QJsonObject opened = Qmdoc::fromTextDocument(window->editor->document());
    // From elsewhere, so that the cursor moves.
    putCursor(6, 0);
    putCursor(from, fromOffset, to, toOffset);

    auto *fontBox = ribbon()->findChild<QFontComboBox *>("fontBox");
    auto *sizeBox = ribbon()->findChild<QComboBox *>("sizeBox");
    QCOMPARE(window->headingBox->currentText(), style);
    QCOMPARE(fontBox->currentText(), family);
    QCOMPARE(sizeBox->currentText(), size);
    QStringList on, off;
    // Sorting both sides below makes the comparison ignore the order in which the buttons are
    // found.
    for (QToolButton *b : ribbon()->findChildren<QToolButton *>()) {
        // Group buttons are skipped by object name whatever their state.
        if (b->objectName() == "ribbonGroupButton")
            continue;
        // Spelling is a setting, not a property of the text at the cursor.
        if (b->isChecked() && b->text() != "Spelling")
            on << b->text();
        // Other features may grey out controls of their own.
        if (!b->isEnabled() && (b->text() == "Indent" || b->text() == "Outdent"))
            off << b->text();
    }
    on.sort();
    off.sort();
    checked.sort();
    disabled.sort();
    QCOMPARE(on, checked);
    QCOMPARE(off, disabled);

    // Showing the cursor's formats applied none.
    QVERIFY(!window->dirty());
    // Besides the dirty flag, the whole tree must equal the snapshot taken after opening.
    QCOMPARE(Qmdoc::fromTextDocument(window->editor->document()), opened);
}

void TestRibbonCursor::indentInQuotes_data()
{
    QTest::addColumn<QString>("blocks");
    QTest::addColumn<int>("from");   // the selected blocks
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("saved"); // the outline after the command ("" unchanged)

    // An empty expected outline means nothing changes and the button must be disabled. Commands
    // are comma-separated, and "Down" is a key step, not a button.
    QTest::newRow("indent a plain paragraph: nothing")
        << "p:a / p:b" << 1 << 1 << "Indent" << "";
    QTest::newRow("outdent a plain paragraph: nothing")
        << "p:a / p:b" << 1 << 1 << "Outdent" << "";
    QTest::newRow("indent a heading: nothing")
        << "h2:a / p:b" << 0 << 0 << "Indent" << "";
    QTest::newRow("indent in a quote nests a quote")
        << "q:p:a+p:b+p:c" << 1 << 1 << "Indent" << "q[p:a q[p:b] p:c]";
    QTest::newRow("indent two paragraphs: one nested quote")
        << "q:p:a+p:b+p:c" << 1 << 2 << "Indent" << "q[p:a q[p:b p:c]]";
    QTest::newRow("indent joins the nested quote above")
        << "q:p:a+p:b+p:c" << 1 << 1 << "Indent,Down,Indent" << "q[p:a q[p:b p:c]]";
    QTest::newRow("indent a heading in a quote")
        << "q:h2:a+p:b" << 0 << 0 << "Indent" << "q[q[h2:a] p:b]";
    // Outdenting "b" out of the quote [a, b, c] splits the quote around it: q[p:a] p:b q[p:c].
    QTest::newRow("outdent lifts out of the quote")
        << "q:p:a+p:b+p:c" << 1 << 1 << "Outdent" << "q[p:a] p:b q[p:c]";
    QTest::newRow("outdent the whole quote")
        << "p:x / q:p:a+p:b" << 1 << 2 << "Outdent" << "p:x p:a p:b";
    QTest::newRow("indent then outdent")
        << "q:p:a+p:b+p:c" << 1 << 1 << "Indent,Outdent" << "q[p:a p:b p:c]";
    // The fixture reads as q[p:a q[p:b] p:c], and block 1 is "b".
    QTest::newRow("outdent a nested quote's paragraph")
        << "q:p:a+q:p:b+p:c" << 1 << 1 << "Outdent" << "q[p:a p:b p:c]";
    QTest::newRow("selection from a plain paragraph into a quote")
        << "p:x / q:p:a" << 0 << 1 << "Indent" << "p:x q[q[p:a]]";
}

void TestRibbonCursor::indentInQuotes()
{
    QFETCH(QString, blocks);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, command);
    QFETCH(QString, saved);

    const QJsonObject tree = fixture(blocks);
    open(tree);
    const QString before = outline(tree.value("content").toArray());
    // The selection runs from the start of the first block to just before the last block's
    // separator. For the block "b" the length is 2, so the end offset is 1.
    putCursor(from, 0, to, window->editor->document()->findBlockByNumber(to).length() - 1);
    for (const QString &c : command.split(',')) {
        if (c == "Down") {
            step(c);
            continue;
        }
        // "Indent" maps to the increaseIndent button and every other name to decreaseIndent.
        QToolButton *button = window->findChild<QToolButton *>(c == "Indent" ? "increaseIndent" : "decreaseIndent");
        QVERIFY(button);
        // The button must be revealed on the ribbon before the click, and the test stops if that
        // fails.
        QVERIFY(revealControl(ribbon(), button));
        // The button says whether it acts here.
        QCOMPARE(button->isEnabled(), !saved.isEmpty());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    const QJsonObject after = Qmdoc::fromTextDocument(window->editor->document());
    // With an empty expectation the outline must equal the fixture's own outline.
    QCOMPARE(outline(after.value("content").toArray()), saved.isEmpty() ? before : saved);
    // The window is dirty exactly when the command was expected to change the document.
    QCOMPARE(window->dirty(), !saved.isEmpty());
    if (saved.isEmpty())
        return;
    // The screen shows the quotes the save holds: a reload indents the same.
    QTextDocument reloaded;
    Qmdoc::toTextDocument(after, &reloaded);
    // Both documents are walked in step until both run out. The check inside fails if one runs out
    // first, so the block counts must also match.
    for (QTextBlock a = window->editor->document()->begin(), b = reloaded.begin(); a.isValid() || b.isValid();
         a = a.next(), b = b.next()) {
        QVERIFY(a.isValid() && b.isValid());
        QCOMPARE(a.blockFormat().indent(), b.blockFormat().indent());
    }
    // One undo step takes it all back.
    step("undo");
    // One more undo follows for each further button click. "Indent,Outdent" counts 1 + 1, so two
    // undos in all, while "Down" adds none.
    for (int i = 1; i < command.count("Indent") + command.count("Outdent"); ++i)
        step("undo");
    // After the undos the outline must be back to the fixture's.
    QCOMPARE(outline(Qmdoc::fromTextDocument(window->editor->document()).value("content").toArray()), before);
}

int main(int argc, char **argv)
{
    // Locals are destroyed in reverse order, so home is built before the application and outlives
    // it.
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    TestRibbonCursor t;
    // Command-line arguments pass through, so Qt Test options such as choosing one function or row
    // still work.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_cursor.moc"
