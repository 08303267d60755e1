// The ribbon's tabs, groups and controls, read back from the widget tree, and
// how its controls reach the editor.

#include "RibbonTestKit.h"

#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace RibbonTestKit;

namespace {

QString describeControl(QWidget *w)
{
    if (qobject_cast<QFontComboBox *>(w))
        return QStringLiteral("fontBox");
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->objectName() == QLatin1String("headingBox") ? QStringLiteral("headingBox")
                                                               : QStringLiteral("sizeBox");
    if (auto *b = qobject_cast<QToolButton *>(w))
        return b->text() + QLatin1Char('/') + b->toolTip();
    return QStringLiteral("?") + QString::fromLatin1(w->metaObject()->className());
}

// "Caption{control control ...}", where a button reads label/tooltip.
QString describeGroup(QWidget *group)
{
    auto *v = qobject_cast<QVBoxLayout *>(group->layout());
    if (!v || v->count() != 2)
        return QStringLiteral("?group");
    QWidget *inner = v->itemAt(0)->widget();
    auto *caption = qobject_cast<QLabel *>(v->itemAt(1)->widget());
    if (!inner || !caption || !inner->layout())
        return QStringLiteral("?group");
    QStringList controls;
    for (int i = 0; i < inner->layout()->count(); ++i)
        controls << describeControl(inner->layout()->itemAt(i)->widget());
    return caption->text() + QLatin1Char('{') + controls.join(QLatin1Char(' ')) + QLatin1Char('}');
}

// Groups in order, "|" for a separator line, "~" for the closing stretch.
QString describeRow(QWidget *row)
{
    QStringList parts;
    QLayout *l = row->layout();
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem *item = l->itemAt(i);
        if (item->spacerItem()) {
            parts << QStringLiteral("~");
        } else if (auto *line = qobject_cast<QFrame *>(item->widget());
                   line && line->frameShape() == QFrame::VLine) {
            parts << QStringLiteral("|");
        } else if (item->widget()) {
            parts << describeGroup(item->widget());
        }
    }
    return parts.join(QLatin1Char(' '));
}

// The row of a tab; rows sit in a scroll area so a narrow window scrolls them.
QWidget *rowOf(QTabWidget *ribbon, int tab)
{
    QWidget *page = ribbon->widget(tab);
    auto *area = qobject_cast<QScrollArea *>(page);
    return area ? area->widget() : page;
}

} // namespace

class TestRibbonStructure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabs_data();
    void tabs();
    void layoutAndStyle();
    void buttons();
    void comboBoxes();
    void buildingAppliesNoSize();
    void combosDoNotFollowTheCursor();
    void commandsFindTheEditorWhenTheyRun();
    void exportButtons_data();
    void exportButtons();
};

void TestRibbonStructure::tabs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("row");

    QTest::newRow("Home") << "Home"
                          << "Clipboard{Paste/Paste Cut/Cut Copy/Copy} | "
                             "Font{fontBox sizeBox A+/Grow A-/Shrink B/Bold I/Italic U/Underline S/Strikethrough "
                             "x2/Subscript x^2/Superscript HL/Highlight Color/Font color Clear/Clear formatting} | "
                             "Paragraph{Bullets/Bullets Numbering/Numbering Outdent/Decrease indent "
                             "Indent/Increase indent Left/Align left Center/Center Right/Align right "
                             "Justify/Justify} | "
                             "Styles{headingBox} | "
                             "Editing{Find/Find Replace/Replace} ~";
    QTest::newRow("Insert") << "Insert"
                            << "Tables{Table/Insert 3x3 table} | "
                               "Illustrations & Links{Picture/Insert picture Link/Insert link Symbol/Insert symbol} ~";
    QTest::newRow("Review") << "Review" << "Proofing & Comments{Word Count/Word count Comment/Comment} ~";
    QTest::newRow("View") << "View"
                          << "Zoom{Zoom +/Zoom in Zoom -/Zoom out} | "
                             "Export & History{Word/Export .docx PDF/Export PDF Undo/Undo Redo/Redo} ~";
}

void TestRibbonStructure::tabs()
{
    QFETCH(QString, name);
    QFETCH(QString, row);

    Host h;
    QCOMPARE(h.ribbon->count(), 4);
    const int index = QStringList{"Home", "Insert", "Review", "View"}.indexOf(name);
    QCOMPARE(h.ribbon->tabText(index), name);
    QCOMPARE(describeRow(rowOf(h.ribbon, index)), row);
}

void TestRibbonStructure::layoutAndStyle()
{
    Host h;
    h.window.resize(2400, 400);
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));

    QCOMPARE(h.ribbon->maximumHeight(), 98);
    QVERIFY(h.ribbon->height() <= 98);
    QVERIFY(h.ribbon->styleSheet().isEmpty());

    for (int t = 0; t < h.ribbon->count(); ++t) {
        QWidget *row = rowOf(h.ribbon, t);
        auto *rowLayout = qobject_cast<QHBoxLayout *>(row->layout());
        QVERIFY(rowLayout);
        QCOMPARE(rowLayout->contentsMargins(), QMargins(6, 3, 6, 3));
        QCOMPARE(rowLayout->spacing(), 3);
        for (int i = 0; i < rowLayout->count(); ++i) {
            QWidget *w = rowLayout->itemAt(i)->widget();
            if (auto *line = qobject_cast<QFrame *>(w); line && line->frameShape() == QFrame::VLine) {
                QCOMPARE(line->styleSheet(), "color:#e3e6ea;");
                continue;
            }
            if (!w)
                continue;
            auto *v = qobject_cast<QVBoxLayout *>(w->layout());
            QVERIFY(v);
            QCOMPARE(v->contentsMargins(), QMargins(4, 3, 4, 2));
            QCOMPARE(v->spacing(), 2);
            QLayout *inner = v->itemAt(0)->widget()->layout();
            QCOMPARE(inner->contentsMargins(), QMargins(0, 0, 0, 0));
            QCOMPARE(inner->spacing(), 1);
            auto *caption = qobject_cast<QLabel *>(v->itemAt(1)->widget());
            QCOMPARE(caption->alignment(), Qt::AlignHCenter);
            QCOMPARE(caption->styleSheet(), "color:#888;font-size:10px;");
        }
    }

    // On a wide window the groups pack to the left edge.
    h.ribbon->setCurrentIndex(0);
    QWidget *home = rowOf(h.ribbon, 0);
    QWidget *first = home->layout()->itemAt(0)->widget();
    QCOMPARE(first->x(), 6);
    QWidget *last = home->layout()->itemAt(home->layout()->count() - 2)->widget();
    QVERIFY(home->width() - last->geometry().right() > 500);

    // A narrow window scrolls the row rather than being widened by it.
    QVERIFY(h.ribbon->minimumSizeHint().width() < 400);
    h.window.resize(700, 400);
    auto *area = qobject_cast<QScrollArea *>(h.ribbon->widget(0));
    QVERIFY(area);
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(area->horizontalScrollBar()->maximum() > 0);
    QVERIFY(h.ribbon->height() <= 98);
    QVERIFY(area->viewport()->height() >= home->minimumSizeHint().height());
}

void TestRibbonStructure::buttons()
{
    Host h;
    QList<QToolButton *> all; // the tab bar's own scroll buttons are not the ribbon's
    for (int t = 0; t < h.ribbon->count(); ++t)
        all << h.ribbon->widget(t)->findChildren<QToolButton *>();
    QCOMPARE(all.size(), 36);
    for (QToolButton *b : all) {
        QVERIFY2(b->autoRaise(), qPrintable(b->text()));
        QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
        QVERIFY2(!b->isCheckable(), qPrintable(b->text()));
        QVERIFY2(!b->menu(), qPrintable(b->text()));
        QVERIFY2(b->shortcut().isEmpty(), qPrintable(b->text()));
        QVERIFY2(b->isEnabled(), qPrintable(b->text()));
    }
}

void TestRibbonStructure::comboBoxes()
{
    Host h;
    auto *font = h.ribbon->findChild<QFontComboBox *>("fontBox");
    auto *size = h.ribbon->findChild<QComboBox *>("sizeBox");
    QVERIFY(font);
    QVERIFY(size);
    QCOMPARE(font->maximumWidth(), 150);
    QCOMPARE(size->maximumWidth(), 56);
    QVERIFY(size->isEditable());
    QVERIFY(!size->validator());
    QStringList items;
    for (int i = 0; i < size->count(); ++i) {
        items << size->itemText(i);
        QVERIFY(!size->itemData(i).isValid());
    }
    QCOMPARE(items, QString("8 9 10 11 12 14 16 18 20 24 28 36 48").split(' '));
    QCOMPARE(size->currentText(), "12");

    // The window's heading box is placed as it is, in "Styles".
    QVERIFY(h.ribbon->isAncestorOf(h.headingBox));
    auto *stylesGroup = h.headingBox->parentWidget()->parentWidget();
    QCOMPARE(stylesGroup->findChild<QLabel *>("ribbonGroupCaption")->text(), "Styles");
    QCOMPARE(h.headingBox->count(), 4);
}

void TestRibbonStructure::buildingAppliesNoSize()
{
    QWidget window;
    QTextEdit editor;
    editor.setHtml("<span style=\"font-size:20pt\">ab|</span>");
    editor.moveCursor(QTextCursor::End);
    const QString before = dump(editor.document());
    const QTextCharFormat typing = editor.currentCharFormat();
    QSignalSpy changed(&editor, &QTextEdit::textChanged);

    std::unique_ptr<QTabWidget> ribbon(Ribbon::build(&window, new QComboBox, [&editor] { return &editor; }, {}));
    QVERIFY(!ribbon->parent());
    QCOMPARE(dump(editor.document()), before);
    QCOMPARE(editor.currentCharFormat(), typing);
    QCOMPARE(changed.count(), 0);
}

void TestRibbonStructure::combosDoNotFollowTheCursor()
{
    Host h;
    h.window.show();
    auto *font = h.ribbon->findChild<QFontComboBox *>("fontBox");
    auto *size = h.ribbon->findChild<QComboBox *>("sizeBox");
    const QString fontBefore = font->currentText();
    loadFixture(h.editor,
                "<span style=\"font-family:Serif;font-size:30pt\">ab</span>"
                "<span style=\"font-family:Monospace;font-size:9pt\">cd|</span>");
    h.editor->moveCursor(QTextCursor::Start);
    h.editor->moveCursor(QTextCursor::NextCharacter);
    QCOMPARE(size->currentText(), "12");
    QCOMPARE(font->currentText(), fontBefore);
    QCOMPARE(h.headingBox->currentIndex(), 0);
}

void TestRibbonStructure::commandsFindTheEditorWhenTheyRun()
{
    QWidget window;
    QTextEdit first, second;
    QTextEdit *current = nullptr;
    QTabWidget *ribbon = Ribbon::build(&window, new QComboBox, [&current] { return current; }, {});
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(ribbon);
    window.show();

    // No editor yet: the commands do nothing, and nothing breaks.
    QVERIFY(clickRibbon(ribbon, "B"));
    QVERIFY(clickRibbon(ribbon, "Word Count"));

    loadFixture(&first, "[ab]");
    loadFixture(&second, "[cd]");
    current = &first;
    QVERIFY(clickRibbon(ribbon, "B"));
    current = &second;
    QVERIFY(clickRibbon(ribbon, "I"));
    QCOMPARE(dump(first.document()), "ab{w700}");
    QCOMPARE(dump(second.document()), "cd{i}");
}

void TestRibbonStructure::exportButtons_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("format");
    QTest::newRow("Word") << "Word" << "docx";
    QTest::newRow("PDF") << "PDF" << "pdf";
}

void TestRibbonStructure::exportButtons()
{
    QFETCH(QString, label);
    QFETCH(QString, format);
    Host h("ab|");
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    QVERIFY(clickRibbon(h.ribbon, label));
    QCOMPARE(h.exports, QStringList{format});
    QCOMPARE(changed.count(), 0);
}

int main(int argc, char **argv)
{
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    TestRibbonStructure t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_structure.moc"
