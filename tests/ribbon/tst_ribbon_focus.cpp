// The keyboard after the ribbon: whatever control the user takes, the next
// key typed lands in the document.

#include "RibbonTestKit.h"

#include <QFontComboBox>
#include <QLineEdit>
#include <QtTest>

using namespace RibbonTestKit;

class TestRibbonFocus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typingGoesOnAfterAControl_data();
    void typingGoesOnAfterAControl();
};

void TestRibbonFocus::typingGoesOnAfterAControl_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("prompts"); // dialogs it opens, each cancelled

    // Picture asks nothing here: without a picture store the editor only
    // signals that pictures cannot be kept, and the window shows that.
    const QStringList asking{"Color", "Find", "Replace", "Table", "Link", "Symbol", "Word Count"};
    for (const char *label : {"Paste", "Cut", "Copy", "A+", "A-", "B", "I", "U", "S", "x2", "x^2", "HL", "Color",
                              "Clear", "Bullets", "Numbering", "Outdent", "Indent", "Left", "Center", "Right",
                              "Justify", "Find", "Replace", "Table", "Picture", "Link", "Symbol", "Word Count",
                              "Comment", "Zoom +", "Zoom -", "Word", "PDF", "Undo", "Redo"})
        QTest::newRow(label) << QString::fromLatin1(label) << (asking.contains(label) ? 1 : 0);
    QTest::newRow("font box") << "fontBox" << 0;
    QTest::newRow("size box") << "sizeBox" << 0;
    QTest::newRow("style box") << "headingBox" << 0;
}

void TestRibbonFocus::typingGoesOnAfterAControl()
{
    QFETCH(QString, control);
    QFETCH(int, prompts);

    Host h("a[b]c");
    QVERIFY(QTest::qWaitForWindowActive(&h.window));
    h.editor->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(h.editor->hasFocus());

    QList<DialogAnswerer::Answer> answers;
    for (int i = 0; i < prompts; ++i)
        answers << [](QWidget *w) { QMetaObject::invokeMethod(w, "reject"); };
    DialogAnswerer cancel(answers);

    QWidget *w = ribbonControl(h.ribbon, control);
    QVERIFY(w);
    QVERIFY(revealControl(h.ribbon, w));
    if (control == "sizeBox") {
        auto *size = static_cast<QComboBox *>(w);
        size->setFocus(Qt::MouseFocusReason);
        size->lineEdit()->selectAll();
        QTest::keyClicks(size->lineEdit(), "14");
        QTest::keyClick(size->lineEdit(), Qt::Key_Return);
    } else if (auto *box = qobject_cast<QComboBox *>(w)) {
        chooseInList(box, control == "headingBox" ? 1 : box->currentIndex());
    } else {
        QVERIFY(clickRibbon(h.ribbon, control));
    }
    QVERIFY(cancel.finished());
    // A window manager hands the activation back when a dialog or a list
    // closes; the offscreen platform does not. The window then gives the keys
    // to its focus widget.
    h.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h.window));

    const qsizetype before = h.editor->toPlainText().count('q');
    QTest::keyClick(static_cast<QWidget *>(nullptr), Qt::Key_Q);
    QCOMPARE(h.editor->toPlainText().count('q'), before + 1);
    QCOMPARE(QApplication::focusWidget(), h.editor);
}

int main(int argc, char **argv)
{
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    TestRibbonFocus t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_focus.moc"
