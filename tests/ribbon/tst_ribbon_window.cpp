// The ribbon inside the real main window, with a document opened from a fake
// service: commands reach the window's editor, edits reach markDirty and the
// autosave, and the paragraph styles of headingBox.

#include "RibbonTestKit.h"

#include "MainWindow.h"
#include "ProfileMenu.h"
#include "Qmdoc.h"
#include "Session.h"
#include "UrlCatcher.h"

#include <FakeHttpServer.h>

#include <QDesktopServices>
#include <QInputDialog>
#include <QJsonArray>
#include <QKeySequence>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QDialog>
#include <QTabBar>
#include <QTabWidget>
#include <QTextTable>
#include <QToolButton>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace RibbonTestKit;

namespace {

const QString kEditing = QStringLiteral("Editing\u2026");
const QString kAllSaved = QStringLiteral("All changes saved");

QJsonObject text(const QString &t)
{
    return {{"type", "text"}, {"text", t}};
}

// Blocks: 0 "Hello world", 1 empty, 2 heading 2 "Title", 3 bullet item "Item".
QJsonObject fixtureTree()
{
    const QJsonArray content{
        QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{text("Hello world")}}},
        QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{}}},
        QJsonObject{{"type", "heading"}, {"attrs", QJsonObject{{"level", 2}}}, {"content", QJsonArray{text("Title")}}},
        QJsonObject{{"type", "bulletList"},
                    {"content", QJsonArray{QJsonObject{
                                    {"type", "listItem"},
                                    {"content", QJsonArray{QJsonObject{{"type", "paragraph"},
                                                                       {"content", QJsonArray{text("Item")}}}}}}}}},
    };
    return {{"type", "doc"}, {"content", content}};
}

} // namespace

// Each test slot starts from a fresh settings folder and fake server built in init, then builds
// its own MainWindow through openWindow. QtTest calls init before and cleanup after every slot,
// and again for each data row.
class TestRibbonWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void ribbonSitsInTheWindow();
    void formattingReachesTheAutosave();
    void changesNothingStaysClean_data();
    void changesNothingStaysClean();
    void replaceIsSavedAndUndoneAsOne();
    void undoAfterOpeningDoesNothing();
    void exportOpensTheExport_data();
    void exportOpensTheExport();

    void shortcutsDoWhatTheirControlDoes_data();
    void shortcutsDoWhatTheirControlDoes();
    void shortcutsOpenDialogsAndDocuments();

    void headingStyles_data();
    void headingStyles();
    void headingSurvivesSave();
    void headingSpanningBlocks();
    void headingInEmptyBlock();
    void headingIgnoredWhileLoading();
    void headingAgainOnTheNextBlock();

    void selectedTabFramedInEveryAccent_data();
    void selectedTabFramedInEveryAccent();

private:
    void openWindow();
    // findBlockByNumber gives an invalid QTextBlock when n is past the last block, so text() and
    // blockFormat() on it return empty values instead of failing.
    QTextBlock block(int n) const { return window->editor->document()->findBlockByNumber(n); }
    // The anchor is set first and the position is then moved with KeepAnchor, so the selection
    // runs from anchor to position. Passing equal values leaves a bare cursor with no selection.
    void putCursor(int anchor, int position);
    void pressKeys(const QString &keys);
    void checkSelectedTabFramed();
    QString editorState() const;
    QJsonObject lastSavedTree() const;

    // Destroyed in reverse order of declaration: window first, then the server, then the settings
    // folder. The window can still reach both while it is torn down, and cleanup resets them in
    // the same order.
    std::unique_ptr<QTemporaryDir> settingsDir;
    std::unique_ptr<FakeHttpServer> server;
    std::unique_ptr<MainWindow> window;
};

void TestRibbonWindow::init()
{
    // A new temporary folder for each test, so a setting stored by one test, such as a chosen
    // accent, is never seen by the next.
    settingsDir = std::make_unique<QTemporaryDir>();
    // Both the native and the INI user scopes are pointed at the folder, so whichever format the
    // app uses, it writes there.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir->path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
    Session::token = QStringLiteral("ribbon-token");

    server = std::make_unique<FakeHttpServer>();
    // If the server cannot listen, the test fails here, before any responses are registered.
    QVERIFY(server->listen());
    using R = FakeHttpServer::Response;
    // Canned replies: a profile, a list with the single document d1, its content built from
    // fixtureTree, and an empty JSON object for each PUT so that every autosave succeeds. Tests
    // count those PUTs.
    server->setResponse("GET", "/api/me", R::json(200, R"({"name":"Ada Lovelace","email":"ada@example.com","plan":"Free"})"));
    server->setResponse("GET", "/api/documents?app=documents", R::json(200, R"({"documents":[{"id":"d1","title":"Notes"}]})"));
    const QJsonObject doc{{"id", "d1"}, {"title", "Notes"}, {"content", fixtureTree()}};
    server->setResponse("GET", "/api/documents/d1", R::json(200, QJsonDocument(doc).toJson(QJsonDocument::Compact)));
    server->setResponse("PUT", "/api/documents/d1", R::json(200, "{}"));
    // Set before any MainWindow is built in openWindow, so the window talks to this server's base
    // URL.
    qputenv("QUILLMARK_API", server->baseUrl().toUtf8());
}

void TestRibbonWindow::cleanup()
{
    qApp->setStyleSheet(QString()); // an accent chosen by a test goes with it
    // The window goes before the server it may still be talking to, and the server goes before the
    // settings folder.
    window.reset();
    server.reset();
    settingsDir.reset();
}

void TestRibbonWindow::openWindow()
{
    // Every test calls this first (selectedTabFramedInEveryAccent calls it twice). It waits up to
    // ten seconds for d1 to load and for the status to read kAllSaved, then checks that loading
    // left the document clean. Later dirty checks therefore see only the test's own edits.
    window = std::make_unique<MainWindow>();
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(window->currentId(), QStringLiteral("d1"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window->statusLabel->text(), kAllSaved, 10000);
    QCOMPARE(block(0).text(), "Hello world");
    QVERIFY(!window->dirty());
}

void TestRibbonWindow::putCursor(int anchor, int position)
{
    QTextCursor c(window->editor->document());
    c.setPosition(anchor);
    c.setPosition(position, QTextCursor::KeepAnchor);
    window->editor->setTextCursor(c);
}

// Through the window's shortcut map, with the keyboard focus in the editor.
// The offscreen platform does not hand the activation back after a dialog.
void TestRibbonWindow::pressKeys(const QString &keys)
{
    // The window is activated again before each key press because focus does not come back on its
    // own after a dialog closes. The editor is then focused so that the shortcut map sees the key
    // with the focus there.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->editor->setFocus();
    // Only the first combination of the sequence is sent. For example, "Ctrl+Shift+7" becomes key
    // 7 with the Ctrl and Shift modifiers.
    const QKeyCombination k = QKeySequence(keys)[0];
    QTest::keyClick(window->editor, k.key(), k.keyboardModifiers());
}

QString TestRibbonWindow::editorState() const
{
    // The editor's font size is appended because zooming changes the font and not the document.
    // Without it, the zoom rows would compare equal before and after.
    return dump(window->editor->document()) + QStringLiteral(" @%1pt").arg(window->editor->font().pointSizeF());
}

QJsonObject TestRibbonWindow::lastSavedTree() const
{
    // Uses the body of the most recent PUT to d1. When nothing has been saved yet it returns an
    // empty object, so chained value() and at() calls give empty arrays instead of failing.
    const auto puts = server->requests("PUT", "/api/documents/d1");
    if (puts.isEmpty())
        return {};
    return QJsonDocument::fromJson(puts.last().body).object().value("content").toObject();
}

void TestRibbonWindow::ribbonSitsInTheWindow()
{
    openWindow();
    // Building the ribbon applied no size: the editor holds just what loading gave.
    QTextDocument loaded;
    // The fixture is rebuilt straight into a detached document. An equal dump shows that building
    // the ribbon changed no format in the loaded text.
    Qmdoc::toTextDocument(fixtureTree(), &loaded);
    QCOMPARE(dump(window->editor->document()), dump(&loaded));
    auto *ribbon = window->findChild<QTabWidget *>("ribbon");
    QVERIFY(ribbon);
    QVERIFY(ribbon->isAncestorOf(window->headingBox));
    // The font size box starts at 12 for the loaded text.
    QCOMPARE(ribbon->findChild<QComboBox *>("sizeBox")->currentText(), "12");
    // The window opens at its own width (the one for small screens here): the
    // ribbon folds groups rather than widening it.
    QCOMPARE(window->width(), 1000);
    // A ceiling on the ribbon's height while it folds its groups to fit 1000 pixels.
    QVERIFY(ribbon->height() <= 98);

    // The text keeps a comfortable way off the editor's edge and the list pane.
    QVERIFY(window->editor->cursorRect(QTextCursor(window->editor->document())).left() >= 16);
    // Tab moves between the cells of a table.
    window->editor->moveCursor(QTextCursor::End);
    {
        // The size is asked (3 x 3 as it comes), after a word that this
        // service keeps tables as paragraphs.
        DialogAnswerer answer({}, [](QWidget *w) { qobject_cast<QDialog *>(w)->accept(); });
        // Every dialog raised while the table is inserted is accepted, and at least one must
        // appear.
        QVERIFY(clickRibbon(ribbon, "Table"));
        QVERIFY(answer.answered() >= 1);
    }
    // Tab is sent straight to the editor. Landing in column 1 of the table shows that the key
    // moved between cells instead of typing a tab or moving the focus away.
    QTest::keyClick(window->editor, Qt::Key_Tab);
    const QTextTable *table = window->editor->textCursor().currentTable();
    QVERIFY(table);
    QCOMPARE(table->cellAt(window->editor->textCursor()).column(), 1);
}

void TestRibbonWindow::formattingReachesTheAutosave()
{
    openWindow();
    auto *ribbon = window->findChild<QTabWidget *>("ribbon");

    // No selection: only the format of the next typed text changes.
    putCursor(5, 5);
    // Position 5 with no selection lies after "Hello". Bold then only changes the format for the
    // next typed text, so nothing is marked dirty and no save is scheduled.
    QVERIFY(clickRibbon(ribbon, "B"));
    QVERIFY(!window->dirty());
    QVERIFY(!window->saveTimer->isActive());
    QCOMPARE(window->statusLabel->text(), kAllSaved);

    // Selecting 0 to 5 covers exactly "Hello". The same click now edits the text: the document is
    // marked dirty, the status changes, and the save timer starts.
    putCursor(0, 5);
    QVERIFY(clickRibbon(ribbon, "B"));
    QVERIFY(window->dirty());
    QCOMPARE(window->statusLabel->text(), kEditing);
    QVERIFY(window->saveTimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(server->count("PUT", "/api/documents/d1"), 1, 10000);
    // The first saved block is split into runs. "Hello" carries exactly one bold mark, and the
    // next run, " world", carries no marks at all.
    const QJsonArray first = lastSavedTree().value("content").toArray().at(0).toObject().value("content").toArray();
    QCOMPARE(first.at(0).toObject().value("text").toString(), "Hello");
    const QJsonArray bold{QJsonObject{{"type", "bold"}}};
    QCOMPARE(first.at(0).toObject().value("marks").toArray(), bold);
    QVERIFY(!first.at(1).toObject().contains("marks"));
}

void TestRibbonWindow::changesNothingStaysClean_data()
{
    QTest::addColumn<QString>("label");
    // Rows with 0 prompts open no dialog. Zoom changes only the font, and Copy only the clipboard,
    // so neither may touch the document or its saved state.
    QTest::addColumn<int>("prompts"); // prompts cancelled, in order

    QTest::newRow("font color cancelled") << "Color" << 1;
    QTest::newRow("find") << "Find" << 1;
    QTest::newRow("replace cancelled") << "Replace" << 1;
    QTest::newRow("picture cancelled") << "Picture" << 1;
    QTest::newRow("link cancelled") << "Link" << 1;
    QTest::newRow("symbol cancelled") << "Symbol" << 1;
    QTest::newRow("word count") << "Word Count" << 1;
    QTest::newRow("zoom in") << "Zoom +" << 0;
    QTest::newRow("copy") << "Copy" << 0;
}

void TestRibbonWindow::changesNothingStaysClean()
{
    QFETCH(QString, label);
    QFETCH(int, prompts);
    openWindow();
    auto *ribbon = window->findChild<QTabWidget *>("ribbon");
    const QString before = dump(window->editor->document());
    putCursor(0, 5);

    QList<DialogAnswerer::Answer> answers;
    // One rejecting answer is queued for each expected prompt. Calling reject through the
    // meta-object works for any dialog class that has that slot.
    for (int i = 0; i < prompts; ++i)
        answers << [](QWidget *w) { QMetaObject::invokeMethod(w, "reject"); };
    DialogAnswerer answer(answers);
    QVERIFY(clickRibbon(ribbon, label));
    // The answerer must report finished after the click, or the row fails here before the document
    // is compared.
    QVERIFY(answer.finished());
    QCOMPARE(dump(window->editor->document()), before);
    QVERIFY(!window->dirty());
    QVERIFY(!window->saveTimer->isActive());
    QCOMPARE(window->statusLabel->text(), kAllSaved);
}

void TestRibbonWindow::replaceIsSavedAndUndoneAsOne()
{
    openWindow();
    auto *ribbon = window->findChild<QTabWidget *>("ribbon");
    const QString before = dump(window->editor->document());
    // Builds an answer that requires an input dialog, types t into it and accepts it. The first
    // answer gives the search text "t", the second the replacement "T".
    const auto accept = [](const QString &t) {
        return [t](QWidget *w) {
            auto *d = qobject_cast<QInputDialog *>(w);
            QVERIFY(d);
            d->setTextValue(t);
            d->accept();
        };
    };
    DialogAnswerer answer({accept("t"), accept("T")});
    QVERIFY(clickRibbon(ribbon, "Replace"));
    QVERIFY(answer.finished());
    // The replace is case-sensitive. "Title" becomes "TiTle" because its capital T is not matched,
    // "Item" becomes "ITem", and "Hello world" has no t.
    QCOMPARE(window->editor->toPlainText(), "Hello world\n\nTiTle\nITem"); // only lower-case t's
    // The same two changes applied to the dump string give the expected dump, so formats such as
    // the heading and the list are kept.
    QCOMPARE(dump(window->editor->document()), QString(before).replace("itle", "iTle").replace("Item", "ITem"));
    QVERIFY(window->dirty());
    QTRY_COMPARE_WITH_TIMEOUT(server->count("PUT", "/api/documents/d1"), 1, 10000);
    const QJsonArray blocks = lastSavedTree().value("content").toArray();
    // The saved tree still has the heading at index 2, now holding the replaced text.
    QCOMPARE(blocks.at(2).toObject().value("type").toString(), "heading");
    QCOMPARE(blocks.at(2).toObject().value("content").toArray().at(0).toObject().value("text").toString(), "TiTle");

    // A single Undo restores the whole document, so both replacements form one undo step.
    QVERIFY(clickRibbon(ribbon, "Undo"));
    QCOMPARE(dump(window->editor->document()), before);
}

void TestRibbonWindow::undoAfterOpeningDoesNothing()
{
    openWindow();
    auto *ribbon = window->findChild<QTabWidget *>("ribbon");
    const QString before = dump(window->editor->document());
    // Loading the document must leave nothing on the undo stack. Undo then changes neither the
    // text nor the clean state.
    QVERIFY(clickRibbon(ribbon, "Undo"));
    QCOMPARE(dump(window->editor->document()), before);
    QVERIFY(!window->dirty());
}

void TestRibbonWindow::exportOpensTheExport_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("fmt");
    QTest::newRow("Word") << "Word" << "docx";
    QTest::newRow("PDF") << "PDF" << "pdf";
}

void TestRibbonWindow::exportOpensTheExport()
{
    QFETCH(QString, label);
    QFETCH(QString, fmt);
    // Created before the window so that the export URL opened by the click is recorded in opened.
    QmTest::UrlCatcher catcher;
    openWindow();
    QVERIFY(clickRibbon(window->findChild<QTabWidget *>("ribbon"), label));
    QTRY_COMPARE(catcher.opened.size(), 1);
    // The export is requested from the service by path, with the format carried as the only query
    // item.
    QCOMPARE(catcher.opened.first().path(), "/api/documents/d1/export");
    QCOMPARE(catcher.opened.first().query(), "fmt=" + fmt);
}

void TestRibbonWindow::shortcutsDoWhatTheirControlDoes_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("control"); // a button label, or "style <index>"

    QTest::newRow("bold") << "Ctrl+B" << "B";
    QTest::newRow("italic") << "Ctrl+I" << "I";
    QTest::newRow("underline") << "Ctrl+U" << "U";
    // Each style row is compared with picking that index in headingBox. Ctrl+2 lands on block 2,
    // which is already a heading 2, so the row also covers choosing the level a block already has.
    QTest::newRow("normal text") << "Ctrl+0" << "style 0";
    QTest::newRow("heading 1") << "Ctrl+1" << "style 1";
    QTest::newRow("heading 2 again") << "Ctrl+2" << "style 2";
    QTest::newRow("heading 3") << "Ctrl+3" << "style 3";
    QTest::newRow("numbering") << "Ctrl+Shift+7" << "Numbering";
    QTest::newRow("bullets") << "Ctrl+Shift+8" << "Bullets";
    QTest::newRow("left") << "Ctrl+L" << "Left";
    QTest::newRow("center") << "Ctrl+E" << "Center";
    QTest::newRow("right") << "Ctrl+R" << "Right";
    QTest::newRow("justify") << "Ctrl+J" << "Justify";
    QTest::newRow("zoom in") << "Ctrl++" << "Zoom +";
    // Ctrl+= is the unshifted key that carries + on common layouts, so both key sequences must
    // zoom in.
    QTest::newRow("zoom in, unshifted") << "Ctrl+=" << "Zoom +";
    QTest::newRow("zoom out") << "Ctrl+-" << "Zoom -";
}

void TestRibbonWindow::shortcutsDoWhatTheirControlDoes()
{
    QFETCH(QString, keys);
    QFETCH(QString, control);

    // From "ello" to the middle of the heading "Title".
    const auto select = [this] { putCursor(1, block(2).position() + 2); };
    openWindow();
    // The same selection is made in both windows. It spans blocks 0 to 2 and ends 2 characters
    // into the heading.
    select();
    const QString before = editorState();
    pressKeys(keys);
    // The state after the keys must differ from the starting state. The one exception is the Left
    // row, as the comment below notes.
    const QString byKeys = editorState();
    // Left alignment is no alignment of its own: on left-aligned text it changes nothing.
    QVERIFY(byKeys != before || control == QLatin1String("Left"));

    // A fresh window loads the same fixture again, so the control acts on exactly the state that
    // the keys started from.
    window.reset();
    openWindow();
    select();
    if (control.startsWith("style "))
        chooseInList(window->headingBox, control.mid(6).toInt());
    else
        QVERIFY(clickRibbon(window->findChild<QTabWidget *>("ribbon"), control));
    // Keys and control must produce the same dump and the same font size.
    QCOMPARE(byKeys, editorState());
}

void TestRibbonWindow::shortcutsOpenDialogsAndDocuments()
{
    openWindow();
    const auto findDialogShown = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Find & Replace")
                return w;
        // The cast gives both return statements the type QWidget *, so the lambda has one return
        // type.
        return static_cast<QWidget *>(nullptr);
    };
    // Ctrl+H and Ctrl+F both open the same dialog. The test waits until it is hidden again, so the
    // next pass does not find the earlier one.
    for (const QString &keys : {QStringLiteral("Ctrl+H"), QStringLiteral("Ctrl+F")}) {
        pressKeys(keys);
        QTRY_VERIFY2(findDialogShown(), qPrintable(keys));
        findDialogShown()->close();
        QTRY_VERIFY(!findDialogShown());
    }

    QString asked;
    // The answer records the title of the dialog raised by Ctrl+K before rejecting it, so nothing
    // is inserted.
    DialogAnswerer answer({[&asked](QWidget *w) {
        asked = w->windowTitle();
        QMetaObject::invokeMethod(w, "reject");
    }});
    pressKeys("Ctrl+K");
    QTRY_VERIFY(answer.finished());
    QCOMPARE(asked, "Insert link");

    // The editor keeps its own undo key.
    putCursor(0, 5);
    const QString before = dump(window->editor->document());
    // Ctrl+B on the "Hello" selection must change the dump, and Ctrl+Z must restore it exactly.
    pressKeys("Ctrl+B");
    QVERIFY(dump(window->editor->document()) != before);
    pressKeys("Ctrl+Z");
    QCOMPARE(dump(window->editor->document()), before);

    // No POST reply is registered. The test only checks that the new-document request reaches the
    // server.
    pressKeys("Ctrl+N");
    QTRY_COMPARE_WITH_TIMEOUT(server->count("POST", "/api/documents"), 1, 10000);
}

void TestRibbonWindow::headingStyles_data()
{
    QTest::addColumn<int>("blockNo");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("points");
    QTest::addColumn<int>("weight");

    // The look of each level (Qmdoc::headingLookFormat); normal text has no size of its own.
    QTest::newRow("Heading 1") << 0 << 1 << 1 << 26.0 << 600;
    QTest::newRow("Heading 2") << 0 << 2 << 2 << 21.0 << 600;
    QTest::newRow("Heading 3") << 0 << 3 << 3 << 17.0 << 600;
    QTest::newRow("Heading 2 again on a heading 2") << 2 << 2 << 2 << 21.0 << 600;
    QTest::newRow("Normal text on a heading") << 2 << 0 << 0 << 0.0 << 400;
}

void TestRibbonWindow::headingStyles()
{
    QFETCH(int, blockNo);
    QFETCH(int, index);
    QFETCH(int, level);
    QFETCH(double, points);
    QFETCH(int, weight);

    openWindow();

    // Bold inside the block is lost, italic stays.
    QTextCursor c(block(blockNo));
    // Only the first character of the block is made bold and italic. This splits the block into
    // one bold-italic fragment and a plain rest.
    c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    QTextCharFormat boldItalic;
    boldItalic.setFontWeight(QFont::Bold);
    boldItalic.setFontItalic(true);
    c.mergeCharFormat(boldItalic);
    // The save is made and the test waits for a clean state, so any dirty flag seen afterwards
    // comes from the style choice alone.
    window->save();
    QTRY_VERIFY(!window->dirty());
    // The editor cursor sits at the end of the block with no selection. The style must reach that
    // block and leave the cursor where it was.
    const QTextCursor keep = [&] {
        QTextCursor k(block(blockNo));
        k.movePosition(QTextCursor::EndOfBlock);
        return k;
    }();
    window->editor->setTextCursor(keep);
    // The dump is split on " / " to keep one other block for comparison: block 3 when block 0 is
    // styled, otherwise block 0.
    const QString otherBlock = dump(window->editor->document()).split(" / ").at(blockNo == 0 ? 3 : 0);

    chooseInList(window->headingBox, index);

    QCOMPARE(block(blockNo).blockFormat().headingLevel(), level);
    // Checked fragment by fragment. For Heading 1, the first character comes out at 26 pt with
    // weight 700, and the rest of the block at 26 pt with weight 600.
    for (auto it = block(blockNo).begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        QCOMPARE(f.fontPointSize(), points);
        // The bold (and italic) character stays bold: a mark, not the look.
        QCOMPARE(f.fontWeight(), f.fontItalic() ? int(QFont::Bold) : weight);
    }
    // The italic survives on the first fragment.
    QVERIFY(block(blockNo).begin().fragment().charFormat().fontItalic());
    QCOMPARE(dump(window->editor->document()).split(" / ").at(blockNo == 0 ? 3 : 0), otherBlock);
    // The editor's own cursor is left as it was.
    QCOMPARE(window->editor->textCursor().position(), keep.position());
    QVERIFY(!window->editor->textCursor().hasSelection());
    QVERIFY(window->dirty());
    QCOMPARE(window->statusLabel->text(), kEditing);
    QVERIFY(window->saveTimer->isActive());
}

void TestRibbonWindow::headingSurvivesSave()
{
    openWindow();
    // Position 3 lies inside "Hello world". Index 2 chooses Heading 2.
    putCursor(3, 3);
    chooseInList(window->headingBox, 2);
    QTRY_COMPARE_WITH_TIMEOUT(server->count("PUT", "/api/documents/d1"), 1, 10000);
    const QJsonObject first = lastSavedTree().value("content").toArray().at(0).toObject();
    QCOMPARE(first.value("type").toString(), "heading");
    QCOMPARE(first.value("attrs").toObject().value("level").toInt(), 2);
    const QJsonArray runs = first.value("content").toArray();
    // The heading's look is not saved as a run split or as marks, so the text stays as one run.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.at(0).toObject().value("text").toString(), "Hello world");
    QVERIFY(!runs.at(0).toObject().contains("marks")); // 600 is not bold

    // And back to a paragraph.
    chooseInList(window->headingBox, 0);
    QTRY_COMPARE_WITH_TIMEOUT(server->count("PUT", "/api/documents/d1"), 2, 10000);
    QCOMPARE(lastSavedTree().value("content").toArray().at(0).toObject().value("type").toString(), "paragraph");
}

void TestRibbonWindow::headingSpanningBlocks()
{
    openWindow();
    // From the middle of "Title" into the list item "Item", cursor in the item.
    putCursor(block(2).position() + 2, block(3).position() + 2);
    const QTextList *list = block(3).textList();
    QVERIFY(list);
    chooseInList(window->headingBox, 1);

    // Every block takes the level and its look, but a list item's paragraph
    // is never a heading (the web editor's list items start with a paragraph).
    QCOMPARE(block(2).blockFormat().headingLevel(), 1);
    QCOMPARE(block(2).begin().fragment().charFormat().fontPointSize(), 26.0);
    QCOMPARE(block(3).blockFormat().headingLevel(), 0);
    QCOMPARE(block(3).textList(), list);
    QCOMPARE(block(3).begin().fragment().charFormat().fontPointSize(), 0.0);
    // Block 0 lies outside the selection and keeps level 0.
    QCOMPARE(block(0).blockFormat().headingLevel(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(server->count("PUT", "/api/documents/d1"), 1, 10000);
    const QJsonArray blocks = lastSavedTree().value("content").toArray();
    // In the saved tree, the list stays the last node and the heading comes just before it.
    QCOMPARE(blocks.last().toObject().value("type").toString(), "bulletList");
    QCOMPARE(blocks.at(blocks.size() - 2).toObject().value("type").toString(), "heading");
}

void TestRibbonWindow::headingInEmptyBlock()
{
    openWindow();
    const int at = block(1).position();
    putCursor(at, at);
    const QTextCharFormat typing = window->editor->currentCharFormat();
    chooseInList(window->headingBox, 1);
    QCOMPARE(block(1).blockFormat().headingLevel(), 1);
    // A length of 1 is only the block separator, so choosing the style inserted no text.
    QCOMPARE(block(1).length(), 1);
    QVERIFY(window->dirty());

    // Typing into the block afterwards must give the new text the heading's 26 pt size.
    QTest::keyClicks(window->editor, "x");
    QCOMPARE(block(1).text(), "x");
    // Typed on the empty line after choosing the heading: the heading's look.
    Q_UNUSED(typing);
    QCOMPARE(block(1).begin().fragment().charFormat().fontPointSize(), 26.0);
}

void TestRibbonWindow::headingIgnoredWhileLoading()
{
    openWindow();
    putCursor(3, 3);
    const QString before = dump(window->editor->document());
    // The loading flag is set directly around the choice. It must leave the document, the dirty
    // flag and the save timer untouched.
    window->loading = true;
    chooseInList(window->headingBox, 1);
    window->loading = false;
    QCOMPARE(dump(window->editor->document()), before);
    QVERIFY(!window->dirty());
    QVERIFY(!window->saveTimer->isActive());
}

void TestRibbonWindow::headingAgainOnTheNextBlock()
{
    openWindow();
    putCursor(3, 3);
    chooseInList(window->headingBox, 1);
    QCOMPARE(block(0).blockFormat().headingLevel(), 1);
    // The box already shows "Heading 1": choosing it again styles the next block too.
    putCursor(block(2).position() + 1, block(2).position() + 1);
    chooseInList(window->headingBox, 1);
    QCOMPARE(block(2).blockFormat().headingLevel(), 1);
    QCOMPARE(block(2).begin().fragment().charFormat().fontPointSize(), 26.0);
}

// WCAG's relative luminance of an sRGB colour.
static double luminance(QRgb c)
{
    // Each 0 to 255 channel is made linear. For example, 255 gives x = 1 and so 1, while 0 gives
    // 0, so white has luminance 1 and black 0.
    auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The selected tab as drawn: its frame differs from its fill on the left and
// at the top, its label keeps a margin from the frame, and the label stands
// out from the fill.
void TestRibbonWindow::checkSelectedTabFramed()
{
    auto *ribbon = window->findChild<QTabWidget *>(QStringLiteral("ribbon"));
    QVERIFY(ribbon);
    QTabBar *bar = ribbon->tabBar();
    // The tab bar as drawn, grabbed to an image.
    const QImage image = bar->grab().toImage();
    const QRect tab = bar->tabRect(bar->currentIndex());
    QVERIFY(!tab.isEmpty());
    const int y = tab.center().y();
    // The fill colour is sampled 4 pixels in from the tab's left edge, halfway down.
    const QRgb fill = image.pixel(tab.left() + 4, y);
    // A frame at least one pixel thick: one of the two outermost columns, or rows at the top, must
    // differ from the fill.
    QVERIFY2(image.pixel(tab.left(), y) != fill || image.pixel(tab.left() + 1, y) != fill, "no frame at the left");
    QVERIFY2(image.pixel(tab.left() + 4, tab.top()) != fill || image.pixel(tab.left() + 4, tab.top() + 1) != fill,
             "no frame at the top");
    // Columns 2 to 5 at mid-height must equal the fill, which keeps a gap between the frame and
    // the label.
    for (int x = tab.left() + 2; x <= tab.left() + 5; ++x)
        QVERIFY2(image.pixel(x, y) == fill, "the label touches the frame");
    // Starts at 1, the contrast of the fill with itself. The scan keeps the largest ratio (L1 +
    // 0.05) / (L2 + 0.05) found inside the tab's inner area; black on white gives 1.05 / 0.05 =
    // 21.
    double contrast = 1;
    const double fillLum = luminance(fill);
    for (int x = tab.left() + 6; x < tab.right() - 6; ++x) {
        for (int yy = tab.top() + 3; yy < tab.bottom() - 3; ++yy) {
            const double l = luminance(image.pixel(x, yy));
            contrast = std::max(contrast, (std::max(l, fillLum) + 0.05) / (std::min(l, fillLum) + 0.05));
        }
    }
    QVERIFY2(contrast >= 3.0, qPrintable(QString::number(contrast)));
}

void TestRibbonWindow::selectedTabFramedInEveryAccent_data()
{
    QTest::addColumn<QString>("name");
    // One data row for each accent in kAccents, named after the accent.
    for (const ProfileMenu::Accent &a : ProfileMenu::kAccents)
        QTest::newRow(a.name) << QString::fromLatin1(a.name);
}

// Chosen in the account menu, and again after a restart with the stored choice.
void TestRibbonWindow::selectedTabFramedInEveryAccent()
{
    QFETCH(QString, name);
    openWindow();
    auto *account = window->findChild<QToolButton *>(QStringLiteral("accountButton"));
    QVERIFY(account);
    QToolButton *swatch = nullptr;
    // The swatch is found by its tooltip. If several match, the last one wins.
    for (QToolButton *b : account->menu()->findChildren<QToolButton *>())
        if (b->toolTip() == name)
            swatch = b;
    QVERIFY(swatch);
    swatch->click();
    QVERIFY(!qApp->styleSheet().isEmpty());
    checkSelectedTabFramed();
    // A failure inside checkSelectedTabFramed only leaves that helper, so the test returns here
    // itself rather than checking again after a restart.
    if (QTest::currentTestFailed())
        return;

    // The settings folder is still alive, so the new window can apply the stored accent. Clearing
    // the style sheet first means only that stored choice can bring it back.
    window.reset();
    qApp->setStyleSheet(QString());
    openWindow();
    QVERIFY(!qApp->styleSheet().isEmpty());
    checkSelectedTabFramed();
}


int main(int argc, char **argv)
{
    // Created before the QApplication and kept alive until qExec returns.
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    TestRibbonWindow t;
    // Runs every private slot, with init and cleanup around each slot and each data row.
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_window.moc"
