#include "Ribbon.h"

#include "MainWindow.h"
#include "RibbonCommands.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

namespace {

using Command = std::function<void()>;

// after runs once the command has: it gives the keyboard back to the editor.
QToolButton *makeRibbonButton(QWidget *window, const QString &label, const QString &tip, const Command &command,
                              const Command &after)
{
    auto *b = new QToolButton;
    b->setText(label);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    // QToolButton pads its text with two spaces; without that the Home row
    // fits the window's opening width instead of widening the window.
    const int textWidth = b->fontMetrics().horizontalAdvance(label);
    b->setMaximumWidth(std::max(textWidth + 10, 24));
    QObject::connect(b, &QToolButton::clicked, window, [command, after] {
        command();
        after();
    });
    return b;
}

QWidget *makeRibbonGroup(const QString &title, const QList<QWidget *> &controls)
{
    auto *group = new QWidget;
    group->setObjectName(QStringLiteral("ribbonGroup"));
    auto *v = new QVBoxLayout(group);
    v->setContentsMargins(4, 3, 4, 2);
    v->setSpacing(2);

    auto *inner = new QWidget;
    auto *h = new QHBoxLayout(inner);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(1);
    for (QWidget *c : controls)
        h->addWidget(c);
    v->addWidget(inner);

    auto *caption = new QLabel(title);
    caption->setObjectName(QStringLiteral("ribbonGroupCaption"));
    caption->setAlignment(Qt::AlignHCenter);
    caption->setStyleSheet(QStringLiteral("color:#888;font-size:10px;"));
    v->addWidget(caption);
    return group;
}

QWidget *makeRibbonRow(const QList<QWidget *> &groups)
{
    auto *row = new QWidget;
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(6, 3, 6, 3);
    h->setSpacing(3);
    for (int i = 0; i < groups.size(); ++i) {
        h->addWidget(groups.at(i));
        if (i + 1 < groups.size()) {
            auto *line = new QFrame;
            line->setFrameShape(QFrame::VLine);
            line->setStyleSheet(QStringLiteral("color:#e3e6ea;"));
            h->addWidget(line);
        }
    }
    h->addStretch(0);
    return row;
}

// A row wider than the window scrolls sideways instead of widening the
// window: the Home row is wider than the window's opening width with many
// common fonts. The page keeps room for the scroll bar below the row.
QWidget *makeScrollablePage(QWidget *row)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setWidgetResizable(true);
    area->setWidget(row);
    area->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    const int bar = area->horizontalScrollBar()->sizeHint().height();
    area->setMinimumHeight(row->sizeHint().height() + bar);
    return area;
}

} // namespace

QTabWidget *Ribbon::build(QWidget *window, QComboBox *headingBox, const std::function<QTextEdit *()> &editorOf,
                          const std::function<void(const QString &)> &exportAs)
{
    using namespace RibbonCommands;
    using EditorCommand = void (*)(QTextEdit *);
    using AskingCommand = void (*)(QWidget *, QTextEdit *);

    // Commands keep the window and the editor look-up, never the editor itself.
    const auto on = [editorOf](EditorCommand f) -> Command { return [editorOf, f] { f(editorOf()); }; };
    const auto asking = [window, editorOf](AskingCommand f) -> Command {
        return [window, editorOf, f] { f(window, editorOf()); };
    };
    // A ribbon control is a detour: after it the user goes on typing where
    // the text cursor was, whatever the click or the combo box took the focus to.
    const Command backToEditor = [editorOf] {
        if (QTextEdit *e = editorOf())
            e->setFocus(Qt::OtherFocusReason);
    };
    const auto button = [window, backToEditor](const char *name, const QString &label, const QString &tip,
                                               const Command &c) {
        QToolButton *b = makeRibbonButton(window, label, tip, c, backToEditor);
        b->setObjectName(QLatin1String(name));
        return b;
    };

    auto *fontBox = new QFontComboBox;
    fontBox->setObjectName(QStringLiteral("fontBox"));
    fontBox->setMaximumWidth(150);
    QObject::connect(fontBox, &QFontComboBox::currentFontChanged, window,
                     [editorOf](const QFont &f) { applyFontFamily(editorOf(), f); });

    auto *sizeBox = new QComboBox;
    sizeBox->setObjectName(QStringLiteral("sizeBox"));
    sizeBox->setEditable(true);
    sizeBox->setMaximumWidth(56);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48})
        sizeBox->addItem(QString::number(size));
    sizeBox->setCurrentText(QStringLiteral("12"));
    // Connected only now, so building the ribbon applies no size.
    QObject::connect(sizeBox, &QComboBox::currentTextChanged, window,
                     [editorOf](const QString &t) { applyFontSize(editorOf(), t); });

    // A choice in a box is made with a click in its list or with Enter; typing
    // into the size box keeps the focus there until then.
    for (QComboBox *box : {static_cast<QComboBox *>(fontBox), sizeBox, headingBox})
        QObject::connect(box, &QComboBox::activated, window, [backToEditor] { backToEditor(); });

    QWidget *clipboard = makeRibbonGroup(QStringLiteral("Clipboard"), {
        button("pasteClipboard", QStringLiteral("Paste"), QStringLiteral("Paste"), on(pasteClipboard)),
        button("cutSelection", QStringLiteral("Cut"), QStringLiteral("Cut"), on(cutSelection)),
        button("copySelection", QStringLiteral("Copy"), QStringLiteral("Copy"), on(copySelection)),
    });
    QWidget *font = makeRibbonGroup(QStringLiteral("Font"), {
        fontBox,
        sizeBox,
        button("growFont", QStringLiteral("A+"), QStringLiteral("Grow"), on(growFont)),
        button("shrinkFont", QStringLiteral("A-"), QStringLiteral("Shrink"), on(shrinkFont)),
        button("toggleBold", QStringLiteral("B"), QStringLiteral("Bold"), on(toggleBold)),
        button("toggleItalic", QStringLiteral("I"), QStringLiteral("Italic"), on(toggleItalic)),
        button("toggleUnderline", QStringLiteral("U"), QStringLiteral("Underline"), on(toggleUnderline)),
        button("toggleStrikethrough", QStringLiteral("S"), QStringLiteral("Strikethrough"), on(toggleStrikethrough)),
        button("toggleSubscript", QStringLiteral("x2"), QStringLiteral("Subscript"), on(toggleSubscript)),
        button("toggleSuperscript", QStringLiteral("x^2"), QStringLiteral("Superscript"), on(toggleSuperscript)),
        button("applyHighlight", QStringLiteral("HL"), QStringLiteral("Highlight"), on(applyHighlight)),
        button("chooseFontColor", QStringLiteral("Color"), QStringLiteral("Font color"), asking(chooseFontColor)),
        button("clearFormatting", QStringLiteral("Clear"), QStringLiteral("Clear formatting"), on(clearFormatting)),
    });
    QWidget *paragraph = makeRibbonGroup(QStringLiteral("Paragraph"), {
        button("makeBulletList", QStringLiteral("Bullets"), QStringLiteral("Bullets"), on(makeBulletList)),
        button("makeNumberedList", QStringLiteral("Numbering"), QStringLiteral("Numbering"), on(makeNumberedList)),
        button("decreaseIndent", QStringLiteral("Outdent"), QStringLiteral("Decrease indent"), on(decreaseIndent)),
        button("increaseIndent", QStringLiteral("Indent"), QStringLiteral("Increase indent"), on(increaseIndent)),
        button("alignLeft", QStringLiteral("Left"), QStringLiteral("Align left"), on(alignLeft)),
        button("alignCenter", QStringLiteral("Center"), QStringLiteral("Center"), on(alignCenter)),
        button("alignRight", QStringLiteral("Right"), QStringLiteral("Align right"), on(alignRight)),
        button("alignJustify", QStringLiteral("Justify"), QStringLiteral("Justify"), on(alignJustify)),
    });
    QWidget *styles = makeRibbonGroup(QStringLiteral("Styles"), {headingBox});
    QWidget *editing = makeRibbonGroup(QStringLiteral("Editing"), {
        button("findText", QStringLiteral("Find"), QStringLiteral("Find"), asking(findText)),
        button("replaceAll", QStringLiteral("Replace"), QStringLiteral("Replace"), asking(replaceAll)),
    });

    QWidget *tables = makeRibbonGroup(QStringLiteral("Tables"), {
        button("insertTable3x3", QStringLiteral("Table"), QStringLiteral("Insert 3x3 table"), on(insertTable3x3)),
    });
    QWidget *illustrations = makeRibbonGroup(QStringLiteral("Illustrations & Links"), {
        button("insertPicture", QStringLiteral("Picture"), QStringLiteral("Insert picture"), asking(insertPicture)),
        button("insertLink", QStringLiteral("Link"), QStringLiteral("Insert link"), asking(insertLink)),
        button("insertSymbol", QStringLiteral("Symbol"), QStringLiteral("Insert symbol"), asking(insertSymbol)),
    });

    QWidget *proofing = makeRibbonGroup(QStringLiteral("Proofing & Comments"), {
        button("showWordCount", QStringLiteral("Word Count"), QStringLiteral("Word count"), asking(showWordCount)),
        button("markComment", QStringLiteral("Comment"), QStringLiteral("Comment"), on(markComment)),
    });

    QWidget *zoom = makeRibbonGroup(QStringLiteral("Zoom"), {
        button("zoomInView", QStringLiteral("Zoom +"), QStringLiteral("Zoom in"), on(zoomInView)),
        button("zoomOutView", QStringLiteral("Zoom -"), QStringLiteral("Zoom out"), on(zoomOutView)),
    });
    QWidget *exportHistory = makeRibbonGroup(QStringLiteral("Export & History"), {
        button("exportWord", QStringLiteral("Word"), QStringLiteral("Export .docx"),
               [exportAs] {
                   if (exportAs)
                       exportAs(QStringLiteral("docx"));
               }),
        button("exportPdf", QStringLiteral("PDF"), QStringLiteral("Export PDF"),
               [exportAs] {
                   if (exportAs)
                       exportAs(QStringLiteral("pdf"));
               }),
        button("undoEdit", QStringLiteral("Undo"), QStringLiteral("Undo"), on(undoEdit)),
        button("redoEdit", QStringLiteral("Redo"), QStringLiteral("Redo"), on(redoEdit)),
    });

    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("ribbon"));
    tabs->setMaximumHeight(98);
    tabs->addTab(makeScrollablePage(makeRibbonRow({clipboard, font, paragraph, styles, editing})),
                 QStringLiteral("Home"));
    tabs->addTab(makeScrollablePage(makeRibbonRow({tables, illustrations})), QStringLiteral("Insert"));
    tabs->addTab(makeScrollablePage(makeRibbonRow({proofing})), QStringLiteral("Review"));
    tabs->addTab(makeScrollablePage(makeRibbonRow({zoom, exportHistory})), QStringLiteral("View"));
    return tabs;
}

QWidget *MainWindow::buildRibbon()
{
    // A style applies on every choice the user makes, also of the entry the
    // box already shows (a second block made "Heading 1" right after the
    // first); currentIndexChanged reports only changes.
    disconnect(headingBox, &QComboBox::currentIndexChanged, this, &MainWindow::applyHeading);
    connect(headingBox, &QComboBox::activated, this, &MainWindow::applyHeading);
    return Ribbon::build(
        this, headingBox, [this] { return editor; }, [this](const QString &fmt) { exportAs(fmt); });
}

void MainWindow::applyHeading(int idx)
{
    if (loading || !editor)
        return;

    struct Style
    {
        int level;
        qreal points;
        int weight;
    };
    static const Style kStyles[] = {
        {0, 12, QFont::Normal},
        {1, 20, QFont::DemiBold},
        {2, 16, QFont::DemiBold},
        {3, 14, QFont::DemiBold},
    };
    if (idx > 3)
        return;
    const Style &s = kStyles[std::max(idx, 0)];

    QTextCursor c = editor->textCursor();
    // Every block the selection touches takes the cursor block's whole
    // paragraph format with the new level, list membership included.
    QTextBlockFormat block = c.blockFormat();
    block.setHeadingLevel(s.level);
    c.mergeBlockFormat(block);

    QTextCharFormat chars;
    chars.setFontPointSize(s.points);
    chars.setFontWeight(s.weight);
    // Only the cursor's block takes size and weight; an empty block selects nothing.
    c.select(QTextCursor::BlockUnderCursor);
    if (c.hasSelection())
        c.mergeCharFormat(chars);

    if (loading)
        return;
    markDirty();
}
