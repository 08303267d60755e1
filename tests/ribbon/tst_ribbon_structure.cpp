// The ribbon's tabs, groups and controls, read back from the widget tree, and
// how its controls reach the editor.

#include "CommandRegistry.h"
#include "RibbonTestKit.h"

#include <QAccessible>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace RibbonTestKit;

namespace {

// Reduces one control to the token used in the expected rows: a font combo reads "fontBox", any
// other combo reads "headingBox" or "sizeBox" by its object name, a tool button reads
// "text/tooltip", and anything else reads "?" plus its class name, so an unexpected widget shows
// up by class in a failed comparison.
QString describeControl(QWidget *w)
{
    // QFontComboBox derives from QComboBox, so it must be tested first; otherwise the font box
    // would fall into the next branch and read as "sizeBox".
    if (qobject_cast<QFontComboBox *>(w))
        return QStringLiteral("fontBox");
    // Every combo other than the font box that is not named "headingBox" is reported as "sizeBox".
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
    // A group must be a vertical layout of exactly two items, the widget holding the controls and
    // then the caption label; any other shape yields "?group", so the row comparison fails instead
    // of the walk reading the wrong items.
    auto *v = qobject_cast<QVBoxLayout *>(group->layout());
    if (!v || v->count() != 2)
        return QStringLiteral("?group");
    QWidget *inner = v->itemAt(0)->widget();
    auto *caption = qobject_cast<QLabel *>(v->itemAt(1)->widget());
    if (!inner || !caption || !inner->layout())
        return QStringLiteral("?group");
    QStringList controls;
    // Controls are listed in layout order, so a reordered group changes the string.
    for (int i = 0; i < inner->layout()->count(); ++i)
        controls << describeControl(inner->layout()->itemAt(i)->widget());
    return caption->text() + QLatin1Char('{') + controls.join(QLatin1Char(' ')) + QLatin1Char('}');
}

// Groups in order, "|" for a separator line, "~" for the closing stretch.
QString describeRow(QWidget *row)
{
    QStringList parts;
    QLayout *l = row->layout();
    // Items are read in layout order; an item that is neither a spacer nor a widget, such as a
    // nested layout, adds nothing.
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem *item = l->itemAt(i);
        // The spacer test comes first because a spacer item has no widget to cast.
        if (item->spacerItem()) {
            parts << QStringLiteral("~");
        } else if (auto *line = qobject_cast<QFrame *>(item->widget());
                   line && line->frameShape() == QFrame::VLine) {
            parts << QStringLiteral("|");
        } else if (item->widget()) {
            // Any widget that is not a vertical separator line is taken to be a group.
            parts << describeGroup(item->widget());
        }
    }
    // For example, two groups with a line between them and a trailing stretch give "Clipboard{...}
    // | Font{...} ~".
    return parts.join(QLatin1Char(' '));
}

// The row of a tab; rows sit in a scroll area so a narrow window scrolls them.
QWidget *rowOf(QTabWidget *ribbon, int tab)
{
    // If the page is not a scroll area, the page itself is the row, so the same lookup works
    // whether or not rows are wrapped.
    QWidget *page = ribbon->widget(tab);
    auto *area = qobject_cast<QScrollArea *>(page);
    return area ? area->widget() : page;
}

} // namespace

// Each slot builds its own Host or ribbon, so no state carries over from one test to the next.
class TestRibbonStructure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabs_data();
    void tabs();
    void layoutAndStyle();
    void buttons();
    void fitsItsWidth_data();
    void fitsItsWidth();
    void foldingFollowsTheWidth();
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

    // Groups appear left to right, separated by lines, and the "~" must come last, so the stretch
    // follows every group.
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
                            << "Tables{Table/Insert table} | "
                               "Illustrations & Links{Picture/Insert picture Link/Insert link Symbol/Insert symbol} ~";
    QTest::newRow("Table") << "Table"
                           << "Rows & Columns{Row Above/Insert row above Row Below/Insert row below "
                              "Column Left/Insert column left Column Right/Insert column right Delete Row/Delete row "
                              "Delete Column/Delete column Delete Table/Delete table} | "
                              "Cells{Merge/Merge cells Split/Split cell Header Row/Header row} ~";
    QTest::newRow("Review") << "Review"
                            << "Proofing & Comments{Spelling/Check spelling as you type Language/Spelling language "
                               "Word Count/Word count Comment/Comment} ~";
    // The Print label ends in an ellipsis character, while its tooltip does not.
    QTest::newRow("View") << "View"
                          << "Zoom{Zoom +/Zoom in Zoom -/Zoom out} | "
                             "Print{Print\u2026/Print Print Preview/Print preview} | "
                             "Export & History{Word/Export .docx PDF/Export PDF Undo/Undo Redo/Redo} ~";
}

void TestRibbonStructure::tabs()
{
    QFETCH(QString, name);
    QFETCH(QString, row);

    Host h;
    // The index comes from a fixed tab order, so a renamed or reordered tab fails the tabText
    // comparison before the row is checked.
    QCOMPARE(h.ribbon->count(), 5);
    const int index = QStringList{"Home", "Insert", "Table", "Review", "View"}.indexOf(name);
    QCOMPARE(h.ribbon->tabText(index), name);
    QCOMPARE(describeRow(rowOf(h.ribbon, index)), row);
}

void TestRibbonStructure::layoutAndStyle()
{
    Host h;
    // At 2400 pixels nothing folds, so every group is measured in its unfolded form.
    h.window.resize(2400, 400);
    h.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&h.window));

    // The ribbon is capped at 98 pixels and its actual height must stay within that cap.
    QCOMPARE(h.ribbon->maximumHeight(), 98);
    QVERIFY(h.ribbon->height() <= 98);
    // The ribbon carries no style sheet of its own; only separators and captions carry colours.
    QVERIFY(h.ribbon->styleSheet().isEmpty());

    for (int t = 0; t < h.ribbon->count(); ++t) {
        QWidget *row = rowOf(h.ribbon, t);
        auto *rowLayout = qobject_cast<QHBoxLayout *>(row->layout());
        QVERIFY(rowLayout);
        QCOMPARE(rowLayout->contentsMargins(), QMargins(6, 3, 6, 3));
        QCOMPARE(rowLayout->spacing(), 3);
        for (int i = 0; i < rowLayout->count(); ++i) {
            QWidget *w = rowLayout->itemAt(i)->widget();
            // Separators are checked for their colour and skipped; a null widget is the closing
            // stretch and is skipped too.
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
            // The group's first item is the widget that holds the controls; the second is the
            // caption.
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
    // The first group starts at the row's 6-pixel left margin.
    QCOMPARE(first->x(), 6);
    // count() - 2 skips the trailing stretch, so this is the rightmost group, and more than 500
    // free pixels to its right show that the groups are not spread across the width.
    QWidget *last = home->layout()->itemAt(home->layout()->count() - 2)->widget();
    QVERIFY(home->width() - last->geometry().right() > 500);

    // A narrow window folds groups of the row rather than being widened by it.
    QVERIFY(h.ribbon->minimumSizeHint().width() < 400);
    h.window.resize(700, 400);
    // Folding follows the resize asynchronously, so the test polls; the rightmost group must be
    // folded by then.
    QTRY_VERIFY(foldedButtonOf(last)->isVisible());
    QCOMPARE(h.window.width(), 700);
    // The ribbon copes with a narrow window by folding, never by scrolling.
    QVERIFY(h.ribbon->findChildren<QScrollArea *>().isEmpty());
    QVERIFY(h.ribbon->height() <= 98);
    QVERIFY(home->height() >= home->minimumSizeHint().height());
}

void TestRibbonStructure::buttons()
{
    Host h;
    // The tab bar's own scroll buttons are not the ribbon's, nor are the
    // buttons groups fold into.
    QList<QToolButton *> all;
    // Only descendants of the tab pages are searched, so the tab bar's scroll buttons are
    // excluded, and fold buttons are dropped by name.
    for (int t = 0; t < h.ribbon->count(); ++t)
        for (QToolButton *b : h.ribbon->widget(t)->findChildren<QToolButton *>())
            if (b->objectName() != "ribbonGroupButton")
                all << b;
    // 50 is the number of buttons listed in tabs_data: 24 on Home, 4 on Insert, 10 on Table, 4 on
    // Review and 8 on View.
    QCOMPARE(all.size(), 50);
    for (QToolButton *b : all) {
        QVERIFY2(b->autoRaise(), qPrintable(b->text()));
        QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
        // Pressed where the text at the cursor has the command's property
        // (Spelling: where checking is on).
        const QStringList checkable{"B", "I", "U", "S", "x2", "x^2", "Bullets", "Numbering",
                                    "Left", "Center", "Right", "Justify", "Header Row", "Spelling"};
        // The check runs both ways: every listed button is checkable and no other button is.
        QVERIFY2(b->isCheckable() == checkable.contains(b->text()), qPrintable(b->text()));
        QVERIFY2(!b->menu(), qPrintable(b->text()));
        QVERIFY2(b->shortcut().isEmpty(), qPrintable(b->text()));
        // The table commands wait for a cursor in a table.
        QVERIFY2(b->isEnabled() || CommandRegistry::tableCommandNames().contains(b->objectName()), qPrintable(b->text()));
        // A screen reader says "Bold", not "B".
        QCOMPARE(QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name), b->toolTip());
    }
}

void TestRibbonStructure::fitsItsWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::newRow("the window's opening width") << 1180;
    QTest::newRow("narrow") << 900;
}

// Every control can be reached without scrolling, in the row or in the popup
// of its folded group, and none shows its text cut off.
void TestRibbonStructure::fitsItsWidth()
{
    QFETCH(int, width);
    Host h("ab|");
    h.window.resize(width, 500);
    // The ribbon's width follows the window only after the resize is processed, hence the polling
    // comparison.
    QTRY_COMPARE(h.ribbon->width(), width);
    for (QScrollBar *bar : h.ribbon->findChildren<QScrollBar *>())
        QVERIFY(!bar->isVisible());

    const auto textFits = [](QWidget *w) {
        if (auto *b = qobject_cast<QToolButton *>(w)) {
            // A button that shows an arrow needs one icon width beside its text.
            const int arrow = b->arrowType() == Qt::NoArrow ? 0 : b->iconSize().width();
            // "&&" in a label is drawn as a single "&", so the text is measured as it is shown.
            const QString shown = b->text().replace("&&", "&");
            return b->fontMetrics().horizontalAdvance(shown) + arrow <= b->contentsRect().width();
        }
        // Any control that is not a tool button is taken to be a combo box.
        auto *box = qobject_cast<QComboBox *>(w);
        QStyleOptionComboBox opt;
        opt.initFrom(box);
        opt.editable = box->isEditable();
        // Item texts must fit the edit field the style reserves inside the combo, not the whole
        // combo.
        const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
        // Font names may be longer than the font box is allowed to grow.
        int longest = 0;
        // The loop condition excludes the font box, so its longest width stays 0 and its check
        // always passes.
        for (int i = 0; !qobject_cast<QFontComboBox *>(box) && i < box->count(); ++i)
            longest = std::max(longest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
        return longest <= field.width();
    };

    // revealControl must succeed before geometry is read, because a hidden control has no
    // meaningful position.
    for (const QString &name : kRibbonControls) {
        QWidget *control = ribbonControl(h.ribbon, name);
        QVERIFY2(control && revealControl(h.ribbon, control), qPrintable(name));
        QWidget *group = groupOf(control);
        // Whole inside the window, or inside the popup of its folded group.
        QWidget *top = control->window();
        // The control's rectangle, mapped into its top-level window, must lie wholly inside it.
        QVERIFY2(top->rect().contains(QRect(control->mapTo(top, QPoint(0, 0)), control->size())), qPrintable(name));
        QVERIFY2(textFits(control), qPrintable(name));
        // A top-level other than the main window means the control sits in a folded group's popup;
        // the popup is closed and awaited so the next control starts with no popup open.
        if (top != &h.window) {
            QToolButton *folded = foldedButtonOf(group);
            QVERIFY2(folded->isVisible() && textFits(folded), qPrintable(name));
            QTest::keyClick(top, Qt::Key_Escape);
            QTRY_VERIFY(!top->isVisible());
        } else {
            // A group left in the row must also show its whole caption.
            auto *caption = group->findChild<QLabel *>("ribbonGroupCaption");
            QVERIFY2(caption->fontMetrics().horizontalAdvance(caption->text()) <= caption->width(), qPrintable(name));
        }
    }

    // At the window's opening width the style box stays in the row.
    if (width >= 1180) {
        h.ribbon->setCurrentIndex(0);
        QTRY_VERIFY(h.headingBox->isVisible());
        QCOMPARE(h.headingBox->window(), &h.window);
    }
}

// Groups fold from the right as the window narrows and unfold as it grows; a
// folded group is one raised-on-hover button named by the group's caption.
void TestRibbonStructure::foldingFollowsTheWidth()
{
    Host h("ab|");
    // Lists the accessible names of the visible fold buttons on the Home page, comma-joined, or an
    // empty string when no group is folded.
    const auto foldedCaptions = [&h] {
        QStringList folded;
        for (QToolButton *b : h.ribbon->widget(0)->findChildren<QToolButton *>("ribbonGroupButton"))
            if (b->isVisible())
                folded << b->accessibleName();
        return folded.join(',');
    };
    h.window.resize(2400, 400);
    QTRY_COMPARE(foldedCaptions(), "");
    h.window.resize(800, 400);
    // At 800 pixels the groups fold from the right: the last two are folded and the leftmost,
    // Clipboard, stays in the row.
    QTRY_VERIFY(foldedCaptions().endsWith("Styles,Editing"));
    QVERIFY(!foldedCaptions().contains("Clipboard"));
    h.window.resize(2400, 400);
    QTRY_COMPARE(foldedCaptions(), "");
    // After unfolding, the heading box is shown in the row again.
    QVERIFY(h.headingBox->isVisible());

    h.window.resize(800, 400);
    QTRY_VERIFY(foldedCaptions().contains("Styles"));
    // While folded, the heading box still belongs to its group, which leads to that group's fold
    // button.
    QToolButton *styles = foldedButtonOf(groupOf(h.headingBox));
    QVERIFY(styles->autoRaise());
    QCOMPARE(styles->text(), "Styles");
    QCOMPARE(styles->toolTip(), "Styles");
    // A screen reader names the fold button by the group's caption.
    QCOMPARE(QAccessible::queryAccessibleInterface(styles)->text(QAccessible::Name), "Styles");
    // The popup lends the group's controls and gives them back when it closes.
    QTest::mouseClick(styles, Qt::LeftButton);
    // Opening the popup moves the heading box into a separate top-level window.
    QTRY_VERIFY(h.headingBox->isVisible());
    QWidget *popup = h.headingBox->window();
    QVERIFY(popup != &h.window);
    QTest::keyClick(popup, Qt::Key_Escape);
    QTRY_VERIFY(!popup->isVisible());
    // After Escape the box is back in the group that parents the fold button, inside the main
    // window.
    QCOMPARE(groupOf(h.headingBox), styles->parentWidget());
    QCOMPARE(h.headingBox->window(), &h.window);

    // Growing while the popup is open unfolds the group in the row.
    QTest::mouseClick(styles, Qt::LeftButton);
    QTRY_VERIFY(popup->isVisible());
    // Widening while the popup is open must close the popup and put the box back in the row.
    h.window.resize(2400, 400);
    QTRY_VERIFY(!popup->isVisible());
    QTRY_VERIFY(h.headingBox->isVisible());
    QCOMPARE(h.headingBox->window(), &h.window);
}

void TestRibbonStructure::comboBoxes()
{
    Host h;
    auto *font = h.ribbon->findChild<QFontComboBox *>("fontBox");
    auto *size = h.ribbon->findChild<QComboBox *>("sizeBox");
    QVERIFY(font);
    QVERIFY(size);
    // The font box is capped at 150 pixels and the size box at 56.
    QCOMPARE(font->maximumWidth(), 150);
    QCOMPARE(size->maximumWidth(), 56);
    QVERIFY(size->isEditable());
    // The size box takes free text with no validator, and its items carry no data, so a size is
    // read from the text alone.
    QVERIFY(!size->validator());
    QStringList items;
    for (int i = 0; i < size->count(); ++i) {
        items << size->itemText(i);
        QVERIFY(!size->itemData(i).isValid());
    }
    QCOMPARE(items, QString("8 9 10 11 12 14 16 18 20 24 28 36 48").split(' '));
    // The size box starts at 12.
    QCOMPARE(size->currentText(), "12");

    // The window's heading box is placed as it is, in "Styles".
    QVERIFY(h.ribbon->isAncestorOf(h.headingBox));
    // The heading box sits in the group's inner widget, so its grandparent is the group.
    auto *stylesGroup = h.headingBox->parentWidget()->parentWidget();
    QCOMPARE(stylesGroup->findChild<QLabel *>("ribbonGroupCaption")->text(), "Styles");
    // The box keeps the four items the window gave it.
    QCOMPARE(h.headingBox->count(), 4);
}

void TestRibbonStructure::buildingAppliesNoSize()
{
    // Builds a ribbon over a bare editor holding 20pt text and checks that building it changes
    // neither the document nor the typing format and emits no textChanged, so the size box's
    // starting "12" is never applied.
    QWidget window;
    QTextEdit editor;
    editor.setHtml("<span style=\"font-size:20pt\">ab|</span>");
    editor.moveCursor(QTextCursor::End);
    const QString before = dump(editor.document());
    const QTextCharFormat typing = editor.currentCharFormat();
    QSignalSpy changed(&editor, &QTextEdit::textChanged);

    // The returned ribbon has no parent even though a window is passed, so the unique_ptr deletes
    // it.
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
    // The cursor ends up after "a", inside the 30pt Serif span; the combos must keep 12, the
    // earlier font and index 0 rather than reflecting that text.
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
    // The lambda captures current by reference, so each command uses whichever editor current
    // points to when it runs.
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
    // Only the first editor gains weight 700 and only the second gains italic, which shows each
    // command asked for the editor at click time.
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
    // Exporting must record exactly the one requested format and leave the document unchanged.
    QSignalSpy changed(h.editor, &QTextEdit::textChanged);
    QVERIFY(clickRibbon(h.ribbon, label));
    QCOMPARE(h.exports, QStringList{format});
    QCOMPARE(changed.count(), 0);
}

int main(int argc, char **argv)
{
    // The isolated home is created before the application and lives until qExec returns.
    QmTest::IsolatedHome home;
    QApplication app(argc, argv);
    TestRibbonStructure t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_ribbon_structure.moc"
