// What the window's own commands write survives a save and a reopen: a link
// from the ribbon keeps its target, a table of contents keeps the heading it
// was inserted in front of (against the fake server); the ribbon's list
// commands change nesting as the saved tree shows it.

#include "FakeDocService.h"
#include "MainWindow.h"
#include "Qmdoc.h"
#include "RibbonCommands.h"
#include "WidgetTestKit.h"
#include "WindowFixture.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <QtTest>

#include <memory>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every save the tests wait for is counted as a PUT request to this path on the fake service, so
// each new save raises the count by one.
const QString kDocPath = u"/api/documents/d1"_s;

// A malformed or non-object string gives an empty object here, because QJsonDocument::fromJson
// returns a null document and object() of that is empty.
QJsonObject parse(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The window, the fake service, the stored tree and openWindow() used below come from
// QmTest::WindowFixture; this class only adds the test slots.
class TstFidelityWindow : public QObject, public QmTest::WindowFixture
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void ribbonLinkSurvivesSaveAndReload();
    void tocAtHeadingStartKeepsHeading();
    void listCommandsNest_data();
    void listCommandsNest();
};

// QtTest calls init before each test function and cleanup after it, so the fixture's per-test
// setup and teardown surround every case, data rows included.
void TstFidelityWindow::init()
{
    WindowFixture::init();
}

void TstFidelityWindow::cleanup()
{
    WindowFixture::cleanup();
}

void TstFidelityWindow::ribbonLinkSurvivesSaveAndReload()
{
    // The URL carries a query and a fragment, so comparing the saved href checks that both come
    // through unchanged.
    const QString url = u"https://q.example/guide?a=1#part"_s;
    // The stored tree is set before the window opens, so the window loads this paragraph from the
    // fake server.
    stored() = parse(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"See "}]}]})");
    QVERIFY(openWindow());
    // The cursor goes to the end of "See " so the link is inserted after that text rather than in
    // front of it.
    QTextCursor end = w->editor->textCursor();
    end.movePosition(QTextCursor::End);
    w->editor->setTextCursor(end);

    // The handler is registered before the click because the modal dialog it answers comes up
    // during the click; it fills in the URL and accepts.
    QmTest::whenModalUp<QInputDialog>([url](QInputDialog *d) {
        d->setTextValue(url);
        d->accept();
    });
    auto *link = w->findChild<QToolButton *>(u"insertLink"_s);
    QVERIFY(link);
    link->click();
    // Waits up to 20 s for exactly one PUT; only after it has arrived does stored() hold what the
    // window saved.
    QTRY_COMPARE_WITH_TIMEOUT(svc->http.count("PUT", kDocPath), 1, 20000);
    // With nothing selected, the expected tree has the URL both as the new run's text and as its
    // href, in a second run after "See ".
    const QJsonObject expected = parse(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"See "},
        {"type":"text","text":"https://q.example/guide?a=1#part","marks":[{"type":"link","attrs":{"href":"https://q.example/guide?a=1#part"}}]}]}]})");
    QCOMPARE(stored(), expected);

    // Reopened and edited elsewhere, the link is still a link and saves as one.
    QVERIFY(openWindow());
    // A fresh cursor on the reloaded document, independent of the editor's own cursor.
    QTextCursor at(w->editor->document());
    // "See " fills positions 0 to 3, so the link text starts at 4; charFormat() reports the
    // character before position 6, which is the link's third character.
    at.setPosition(6);
    QVERIFY(at.charFormat().isAnchor());
    QCOMPARE(at.charFormat().anchorHref(), url);
    // Typing "x" at the start edits away from the link, so the second save shows whether an
    // unrelated edit keeps the link intact.
    at.movePosition(QTextCursor::Start);
    w->editor->setTextCursor(at);
    QTest::keyClicks(w->editor, "x");
    // The count reaches 2 only once the edit has been saved, so stored() now holds the tree after
    // the reload and the edit.
    QTRY_COMPARE_WITH_TIMEOUT(svc->http.count("PUT", kDocPath), 2, 20000);
    // The first run now starts with the typed "x", so only the last run, the link, is compared
    // with the link run saved the first time.
    const QJsonArray runs = stored().value(u"content"_s).toArray().at(0).toObject().value(u"content"_s).toArray();
    QCOMPARE(runs.last(), expected.value(u"content"_s).toArray().at(0).toObject().value(u"content"_s).toArray().last());
}

// Checks where the table of contents goes when the cursor is at the start of a heading, both in
// the editor and in the saved tree.
void TstFidelityWindow::tocAtHeadingStartKeepsHeading()
{
    stored() = parse(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Intro"}]},
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Scope"}]},
        {"type":"paragraph","content":[{"type":"text","text":"Body"}]}]})");
    QVERIFY(openWindow());
    // Block 1 is the level-2 heading "Scope"; a cursor built from the block sits at its start.
    QTextCursor start(w->editor->document()->findBlockByNumber(1));
    w->editor->setTextCursor(start);

    // clickHeaderCommand returns whether it found and clicked the command, so a missing "TOC"
    // command fails here and not at a later comparison.
    QVERIFY(QmTest::clickHeaderCommand(w.get(), u"TOC"_s));
    QCOMPARE(w->statusLabel->text(), u"Table of contents inserted"_s);
    // The table goes before the heading, which keeps its text and its level.
    const QTextBlock scope = w->editor->document()->findBlockByNumber(3);
    QCOMPARE(scope.text(), u"Scope"_s);
    QCOMPARE(scope.blockFormat().headingLevel(), 2);

    QTRY_COMPARE_WITH_TIMEOUT(svc->http.count("PUT", kDocPath), 1, 20000);
    const QJsonArray blocks = stored().value(u"content"_s).toArray();
    // Five blocks: "Intro", the title, the entries, "Scope" and "Body".
    QCOMPARE(blocks.size(), 5);
    QCOMPARE(blocks.at(3), QJsonValue(parse(R"({"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Scope"}]})")));
    // The title is a paragraph; the entries are one paragraph of links with the web editor's line breaks.
    QCOMPARE(blocks.at(1), QJsonValue(parse(R"({"type":"paragraph","content":[{"type":"text","text":"Table of Contents","marks":[{"type":"bold"}]}]})")));
    // Each entry links to an anchor made from its heading's text in lower case; the level-2 entry
    // comes after a hard break and an em space run, per the expected tree.
    QCOMPARE(blocks.at(2), QJsonValue(parse(R"({"type":"paragraph","content":[
        {"type":"text","text":"Intro","marks":[{"type":"link","attrs":{"href":"#intro"}}]},{"type":"hardBreak"},
        {"type":"text","text":"\u2003"},{"type":"text","text":"Scope","marks":[{"type":"link","attrs":{"href":"#scope"}}]}]})")));
}

using ListCommand = void (*)(QTextEdit *);
// Registering the function-pointer type lets a ribbon command travel as a data column.
Q_DECLARE_METATYPE(ListCommand)

void TstFidelityWindow::listCommandsNest_data()
{
    // Each row holds the starting tree, the block number the cursor is put at, the command to run
    // and the tree expected after saving.
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<int>("block");
    QTest::addColumn<ListCommand>("command");
    QTest::addColumn<QByteArray>("saved");

    // Builds a listItem whose first child is a paragraph with the given text; a non-empty "more"
    // is appended as further children after it.
    const auto item = [](const char *text, const QByteArray &more = {}) {
        return QByteArray(R"({"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":")") + text
               + R"("}]})" + (more.isEmpty() ? QByteArray() : "," + more) + "]}";
    };
    // Wraps comma-joined items in a list node of the given kind.
    const auto list = [](const char *kind, const QByteArrayList &items) {
        return QByteArray(R"({"type":")") + kind + R"(","content":[)" + items.join(',') + "]}";
    };
    // Wraps one block in a doc node.
    const auto doc = [](const QByteArray &block) { return R"({"type":"doc","content":[)" + block + "]}"; };

    // Block 1 is "b"; indenting it moves it into a new sublist inside "a", and "c" stays at the
    // top level.
    QTest::newRow("indent nests under the item above")
        << doc(list("bulletList", {item("a"), item("b"), item("c")})) << 1 << ListCommand(RibbonCommands::increaseIndent)
        << doc(list("bulletList", {item("a", list("bulletList", {item("b")})), item("c")}));
    // Block 2 is "c"; because "a" already holds a sublist, "c" is appended to that sublist instead
    // of starting a second one.
    QTest::newRow("indent joins the sublist above")
        << doc(list("bulletList", {item("a", list("bulletList", {item("b")})), item("c")})) << 2
        << ListCommand(RibbonCommands::increaseIndent) << doc(list("bulletList", {item("a", list("bulletList", {item("b"), item("c")}))}));
    // The new sublist under a numbered list is numbered as well.
    QTest::newRow("indent keeps numbering")
        << doc(list("orderedList", {item("a"), item("b")})) << 1 << ListCommand(RibbonCommands::increaseIndent)
        << doc(list("orderedList", {item("a", list("orderedList", {item("b")}))}));
    // Block 1 is the nested "b"; outdenting lifts it to a sibling of "a" and the emptied sublist
    // disappears.
    QTest::newRow("outdent lifts a nested item")
        << doc(list("bulletList", {item("a", list("bulletList", {item("b")}))})) << 1 << ListCommand(RibbonCommands::decreaseIndent)
        << doc(list("bulletList", {item("a"), item("b")}));
    // Outdenting a top-level item leaves the tree as it was.
    QTest::newRow("outdent stops at the top level")
        << doc(list("bulletList", {item("a")})) << 0 << ListCommand(RibbonCommands::decreaseIndent)
        << doc(list("bulletList", {item("a")}));
    // Block 1 is the nested "b"; only its sublist becomes ordered while the outer list stays a
    // bullet list.
    QTest::newRow("numbering changes only the nested level")
        << doc(list("bulletList", {item("a", list("bulletList", {item("b")})), item("c")})) << 1
        << ListCommand(RibbonCommands::makeNumberedList)
        << doc(list("bulletList", {item("a", list("orderedList", {item("b")})), item("c")}));
    // The mirror case: only the nested level turns into bullets.
    QTest::newRow("bullets change only the nested level")
        << doc(list("orderedList", {item("a", list("orderedList", {item("b")})), item("c")})) << 1
        << ListCommand(RibbonCommands::makeBulletList)
        << doc(list("orderedList", {item("a", list("bulletList", {item("b")})), item("c")}));
}

// Runs the command on a bare QTextEdit with no window or server, so only the conversion and the
// command are exercised.
void TstFidelityWindow::listCommandsNest()
{
    QFETCH(QByteArray, tree);
    QFETCH(int, block);
    QFETCH(ListCommand, command);
    QFETCH(QByteArray, saved);
    QTextEdit editor;
    // The tree is loaded straight into the editor's document.
    Qmdoc::toTextDocument(parse(tree), editor.document());
    // The cursor sits at the start of the chosen block before the command runs.
    editor.setTextCursor(QTextCursor(editor.document()->findBlockByNumber(block)));
    command(&editor);
    // Both sides are compared as compact JSON text, so a failure prints the two trees in full.
    QCOMPARE(QJsonDocument(Qmdoc::fromTextDocument(editor.document())).toJson(QJsonDocument::Compact),
             QJsonDocument(parse(saved)).toJson(QJsonDocument::Compact));
    // One undo step takes the command back.
    editor.undo();
    QCOMPARE(QJsonDocument(Qmdoc::fromTextDocument(editor.document())).toJson(QJsonDocument::Compact),
             QJsonDocument(parse(tree)).toJson(QJsonDocument::Compact));
}

QM_TEST_MAIN_PRIVATE_HOME(TstFidelityWindow)

#include "tst_fidelity_window.moc"
