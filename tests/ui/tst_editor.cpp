// The editor counts an edit only when the document really changed: what a
// highlighter, the cursor, a layout switch or a load do is no edit of the user.

#include "Editor.h"
#include "EditorLayout.h"
#include "ModalAnswerer.h"
#include "QmdocLook.h"
#include "SpellHighlighter.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QTextImageFormat>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

#include <functional>

namespace {

// Underlines the first half of each block, another half on each pass, as a
// spell checker's underlines come and go.
class HalfUnderliner : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;
    // Each increment flips the parity, so on odd passes the underline in highlightBlock reaches
    // one character further than on even ones.
    int pass = 0;

protected:
    void highlightBlock(const QString &text) override
    {
        QTextCharFormat f;
        f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        setFormat(0, int(text.size()) / 2 + pass % 2, f);
    }
};

// Builds a doc tree of count paragraph nodes, each with one text node "line i of text". Each row
// of userEdited starts from paragraphs(2).
QJsonObject paragraphs(int count)
{
    QJsonArray blocks;
    for (int i = 0; i < count; ++i) {
        blocks.append(QJsonObject{
            {QStringLiteral("type"), QStringLiteral("paragraph")},
            {QStringLiteral("content"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                    {QStringLiteral("text"), QStringLiteral("line %1 of text").arg(i)}}}}});
    }
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}};
}

// The cursor is anchored at position 0 and extended to the end of the first word, which is "line"
// here. It is not the editor's own cursor, so formatting through it changes the document directly.
QTextCursor selectFirstWord(QTextEdit &e)
{
    QTextCursor c(e.document());
    c.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    return c;
}

} // namespace

using Step = std::function<void(Editor &)>;
// QTest::addColumn<Step> can store the row lambdas only once std::function is registered as a
// metatype.
Q_DECLARE_METATYPE(Step)

class TestEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void userEdited_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<int>("edits");

        // The highlighter is parented to the document and highlights twice with different
        // underline lengths. This changes formatting but adds no edit, so the row expects 0.
        QTest::newRow("rehighlight") << Step([](Editor &e) {
            auto *h = new HalfUnderliner(e.document());
            h->rehighlight();
            ++h->pass;
            h->rehighlight();
        }) << 0;
        // The editor's own spelling underlines: every block checked in one
        // language, then in another (where its words are misspelt), then gone.
        QTest::newRow("rehighlight with spelling") << Step([](Editor &e) {
            // Each QTRY_VERIFY runs the event loop until checking stops, so one language's
            // underlines are all applied before the next step.
            SpellHighlighter *s = e.spelling();
            s->setLanguage(QStringLiteral("de_DE"));
            s->setEnabled(true);
            QTRY_VERIFY(!s->isChecking());
            s->rehighlight();
            s->setLanguage(QStringLiteral("en_US"));
            QTRY_VERIFY(!s->isChecking());
            s->setEnabled(false);
        }) << 0;
        QTest::newRow("cursor and selection") << Step([](Editor &e) {
            e.setTextCursor(selectFirstWord(e));
            e.moveCursor(QTextCursor::End);
        }) << 0;
        // A load replaces the whole content, yet the row expects no edit.
        QTest::newRow("load") << Step([](Editor &e) { e.load(paragraphs(3)); }) << 0;
        QTest::newRow("reload keeping the cursor") << Step([](Editor &e) { e.load(paragraphs(5), true); }) << 0;
        QTest::newRow("layout switch") << Step([](Editor &e) {
            // Loading more paragraphs than EditorLayout::kMinBlocks gives chooseLayout a long
            // document, so the switch in this row happens on a long document.
            e.load(paragraphs(EditorLayout::kMinBlocks + 10));
            e.chooseLayout();
        }) << 0;
        QTest::newRow("read-only and zoom") << Step([](Editor &e) {
            e.setReadOnly(true);
            e.zoomIn(2);
            e.setReadOnly(false);
        }) << 0;

        // Each of the three key clicks counts as a separate edit.
        QTest::newRow("typing") << Step([](Editor &e) { QTest::keyClicks(&e, QStringLiteral("abc")); }) << 3;
        QTest::newRow("bold") << Step([](Editor &e) {
            QTextCharFormat f;
            f.setFontWeight(QFont::Bold);
            selectFirstWord(e).mergeCharFormat(f);
        }) << 1;
        QTest::newRow("alignment") << Step([](Editor &e) {
            QTextBlockFormat f;
            f.setAlignment(Qt::AlignRight);
            QTextCursor(e.document()).mergeBlockFormat(f);
        }) << 1;
        // Three edits are expected here: the format, its undo and its redo each count once.
        QTest::newRow("format, then undo and redo") << Step([](Editor &e) {
            QTextCharFormat f;
            f.setFontItalic(true);
            selectFirstWord(e).mergeCharFormat(f);
            e.undo();
            e.redo();
        }) << 3;
        QTest::newRow("backspace") << Step([](Editor &e) {
            e.moveCursor(QTextCursor::End);
            QTest::keyClick(&e, Qt::Key_Backspace);
        }) << 1;
    }
    // The spy is created after the initial load, so signals from that load are never counted
    // against a row.
    void userEdited()
    {
        QFETCH(Step, step);
        QFETCH(int, edits);
        Editor e;
        e.resize(400, 300);
        e.show();
        e.load(paragraphs(2));
        QSignalSpy spy(&e, &Editor::userEdited);
        const QString htmlBefore = e.document()->toHtml();

        step(e);
        QCoreApplication::processEvents(); // delivers a counted undo step, if any

        QCOMPARE(spy.count(), edits);
        // For highlighting rows the HTML must also be unchanged, which shows the underlines stayed
        // out of the document's formats.
        if (edits == 0 && QString::fromLatin1(QTest::currentDataTag()).startsWith(QLatin1String("rehighlight")))
            QCOMPARE(e.document()->toHtml(), htmlBefore);
    }

    // A command's own undo step (QTextDocument::appendUndoItem), which changes
    // no characters through the document, still counts, once.
    void customUndoStep()
    {
        Editor e;
        e.load(paragraphs(1));
        QSignalSpy spy(&e, &Editor::userEdited);
        struct Step : QAbstractUndoItem
        {
            void undo() override {}
            void redo() override {}
        };
        e.document()->appendUndoItem(new Step);
        // This waits on the event loop, in case the count arrives after appendUndoItem returns.
        QTRY_COMPARE(spy.count(), 1);
        QTest::keyClicks(&e, QStringLiteral("x"));
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
    }

    // A picture's alt text and width: the height follows its ratio, each
    // change is the user's edit and one undo step, and the address stays.
    void pictureAltTextAndWidth()
    {
        Editor e;
        // After the image is inserted at position 1, the document reads "a", the picture, then
        // "b".
        e.setPlainText(QStringLiteral("ab"));
        QTextImageFormat f;
        f.setName(QStringLiteral("/api/images/x"));
        f.setWidth(30);
        f.setHeight(20);
        QTextCursor c(e.document());
        c.setPosition(1);
        c.insertImage(f);
        QSignalSpy edits(&e, &Editor::userEdited);
        const auto picture = [&] {
            QTextCursor at(e.document());
            at.setPosition(2);
            // A cursor's charFormat describes the character before its position, so reading at
            // position 2 yields the picture's format.
            return at.charFormat().toImageFormat();
        };

        // Position 0 holds "a", so the call fails and leaves the count at zero.
        QVERIFY(!e.setPictureWidth(0, 60)); // "a" is no picture
        QVERIFY(e.setPictureWidth(1, 60));
        // The ratio is kept when the width changes: the width goes from 30 to 60, so the height
        // becomes 20 × 60 / 30 = 40.
        QCOMPARE(QSizeF(picture().width(), picture().height()), QSizeF(60, 40));
        QVERIFY(e.setPictureAltText(1, QStringLiteral("A red box")));
        QCOMPARE(picture().property(Qmdoc::ImageAltProperty).toString(), QStringLiteral("A red box"));
        QCOMPARE(picture().name(), QStringLiteral("/api/images/x"));
        QTRY_COMPARE(edits.count(), 2);
        // Undo runs in reverse order. The first undo drops only the alt text and leaves the width
        // at 60; the second undo restores 30 × 20.
        e.undo();
        QVERIFY(picture().property(Qmdoc::ImageAltProperty).toString().isEmpty());
        QCOMPARE(picture().width(), 60.0);
        e.undo();
        QCOMPARE(QSizeF(picture().width(), picture().height()), QSizeF(30, 20));

        // A double-click on the picture asks for its alt text.
        e.resize(400, 200);
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QString asked;
        // The callback answers the dialog the double-click opens. It records the dialog's title,
        // types a value and accepts.
        QmTest::ModalAnswerer answer({[&](QWidget *w) {
            auto *d = qobject_cast<QInputDialog *>(w);
            QVERIFY(d);
            asked = d->windowTitle();
            d->setTextValue(QStringLiteral("Typed alt"));
            d->accept();
        }});
        QTextCursor before(e.document());
        before.setPosition(1);
        const QRect r = e.cursorRect(before);
        // r is the cursor rect just before the 60-pixel-wide picture, so a point 10 pixels to its
        // right falls on the picture itself.
        QTest::mouseDClick(e.viewport(), Qt::LeftButton, {}, QPoint(r.right() + 10, r.center().y()));
        QTRY_VERIFY(answer.finished());
        QCOMPARE(asked, QStringLiteral("Alt Text"));
        QCOMPARE(picture().property(Qmdoc::ImageAltProperty).toString(), QStringLiteral("Typed alt"));
    }
};

// Creates the application object that showing widgets and key clicks need, then runs every slot of
// TestEditor.
QTEST_MAIN(TestEditor)
#include "tst_editor.moc"
