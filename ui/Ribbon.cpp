#include "Ribbon.h"

#include "MainWindow.h"
#include "RibbonCommands.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

namespace {

using Command = std::function<void()>;

// Controls in a folded group's popup close it before they act, so that a
// dialog the command opens is not stacked under it.
void closeRibbonPopup(QWidget *control)
{
    QWidget *top = control->window();
    if (top->windowType() == Qt::Popup && top->objectName() == QLatin1String("ribbonGroupPopup"))
        top->hide();
}

// after runs once the command has: it gives the keyboard back to the editor.
QToolButton *makeRibbonButton(QWidget *window, const QString &label, const QString &tip, const Command &command,
                              const Command &after)
{
    auto *b = new QToolButton;
    b->setText(label);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setAutoRaise(true);
    // QToolButton pads its text with two spaces; without them the rows stay
    // compact and fewer groups fold on a narrow window.
    const int textWidth = b->fontMetrics().horizontalAdvance(label);
    b->setMaximumWidth(std::max(textWidth + 6, 20));
    QObject::connect(b, &QToolButton::clicked, window, [b, command, after] {
        closeRibbonPopup(b);
        command();
        after();
    });
    return b;
}

// As wide as the family name it shows needs, up to its maximum width, rather
// than room for fourteen letters, so that more of the Home row stays unfolded.
class RibbonFontBox : public QFontComboBox
{
public:
    RibbonFontBox()
    {
        QObject::connect(this, &QFontComboBox::currentFontChanged, this, [this] { updateGeometry(); });
    }

    QSize sizeHint() const override
    {
        QStyleOptionComboBox opt;
        initStyleOption(&opt);
        const QSize text(fontMetrics().horizontalAdvance(currentText()), fontMetrics().height());
        const int width = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, this).width();
        return {width, QFontComboBox::sizeHint().height()};
    }

    QSize minimumSizeHint() const override { return sizeHint(); }
};

// A titled group of controls. When its row is too narrow it folds into one
// button carrying its caption, which opens the controls in a popup. The
// controls always belong to the group: the popup borrows them while it is open.
class RibbonGroup : public QWidget
{
public:
    RibbonGroup(const QString &title, const QList<QWidget *> &controls)
    {
        setObjectName(QStringLiteral("ribbonGroup"));
        auto *v = new QVBoxLayout(this);
        v->setContentsMargins(4, 3, 4, 2);
        v->setSpacing(2);

        inner = new QWidget;
        auto *h = new QHBoxLayout(inner);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(1);
        for (QWidget *c : controls)
            h->addWidget(c);
        v->addWidget(inner);

        caption = new QLabel(title);
        caption->setObjectName(QStringLiteral("ribbonGroupCaption"));
        caption->setAlignment(Qt::AlignHCenter);
        caption->setStyleSheet(QStringLiteral("color:#888;font-size:10px;"));
        v->addWidget(caption);

        // Outside the layout: it stands in for the whole group while folded.
        folded = new QToolButton(this);
        folded->setObjectName(QStringLiteral("ribbonGroupButton"));
        folded->setText(QString(title).replace(QLatin1Char('&'), QLatin1String("&&")));
        folded->setToolTip(title);
        folded->setAccessibleName(title);
        folded->setAutoRaise(true);
        folded->setArrowType(Qt::DownArrow);
        folded->setIconSize(QSize(8, 8));
        folded->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        folded->hide();
        QObject::connect(folded, &QToolButton::clicked, this, [this] { openPopup(); });
    }

    // The size the group takes with its controls shown.
    QSize expandedSize() const
    {
        const QMargins m = layout()->contentsMargins();
        const QSize controls = inner->sizeHint();
        const QSize title = caption->sizeHint();
        return {std::max(controls.width(), title.width()) + m.left() + m.right(),
                controls.height() + layout()->spacing() + title.height() + m.top() + m.bottom()};
    }

    // As tight as the ribbon's buttons: the label and the arrow beside it,
    // without QToolButton's two spaces of padding.
    int foldedWidth() const
    {
        const int frame = folded->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, folded);
        return folded->fontMetrics().horizontalAdvance(caption->text()) + folded->iconSize().width() + 4 + 2 * frame
               + 4;
    }
    bool isFolded() const { return isFoldedNow; }

    void setFolded(bool fold)
    {
        if (fold == isFoldedNow)
            return;
        if (popup && popup->isVisible())
            popup->hide();
        isFoldedNow = fold;
        inner->setVisible(!fold);
        caption->setVisible(!fold);
        folded->setVisible(fold);
        placeFoldedButton();
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        return isFoldedNow ? QSize(foldedWidth(), expandedSize().height()) : QWidget::sizeHint();
    }

    QSize minimumSizeHint() const override
    {
        return isFoldedNow ? QSize(foldedWidth(), expandedSize().height()) : QWidget::minimumSizeHint();
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        placeFoldedButton();
    }

    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (watched == popup && e->type() == QEvent::Hide)
            takeBackControls();
        return QWidget::eventFilter(watched, e);
    }

private:
    void placeFoldedButton()
    {
        const QSize hint = folded->sizeHint();
        folded->setGeometry(0, (height() - hint.height()) / 2, width(), hint.height());
    }

    void openPopup()
    {
        if (!popup) {
            popup = new QFrame(this, Qt::Popup);
            popup->setObjectName(QStringLiteral("ribbonGroupPopup"));
            popup->setFrameShape(QFrame::StyledPanel);
            auto *l = new QVBoxLayout(popup);
            l->setContentsMargins(4, 3, 4, 3);
            popup->installEventFilter(this);
        }
        popup->layout()->addWidget(inner);
        inner->show();
        popup->adjustSize();

        QPoint at = folded->mapToGlobal(QPoint(0, folded->height()));
        if (const QScreen *screen = folded->screen()) {
            const QRect room = screen->availableGeometry();
            at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - popup->width())));
        }
        popup->move(at);
        popup->show();
    }

    void takeBackControls()
    {
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, inner);
        inner->setVisible(!isFoldedNow);
    }

    QWidget *inner = nullptr;
    QLabel *caption = nullptr;
    QToolButton *folded = nullptr;
    QFrame *popup = nullptr; // made on first use; a child of the group
    bool isFoldedNow = false;
};

// One tab's groups side by side. The row never asks for more width than its
// groups need folded, so it never widens the window: when it is narrower than
// its groups need, they fold from the right until the rest fits, and unfold
// again as it grows.
class RibbonRow : public QWidget
{
public:
    explicit RibbonRow(const QList<RibbonGroup *> &groups) : groups(groups)
    {
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(6, 3, 6, 3);
        h->setSpacing(3);
        for (int i = 0; i < groups.size(); ++i) {
            h->addWidget(groups.at(i));
            if (i + 1 < groups.size()) {
                auto *line = new QFrame;
                line->setFrameShape(QFrame::VLine);
                line->setStyleSheet(QStringLiteral("color:#e3e6ea;"));
                h->addWidget(line);
                separators << line;
            }
        }
        h->addStretch(0);
    }

    QSize minimumSizeHint() const override
    {
        int height = 0;
        for (const RibbonGroup *g : groups)
            height = std::max(height, g->expandedSize().height());
        const QMargins m = layout()->contentsMargins();
        return {widthWithFolded(int(groups.size())), height + m.top() + m.bottom()};
    }

protected:
    bool event(QEvent *e) override
    {
        const bool done = QWidget::event(e);
        switch (e->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            arrange();
            break;
        default:
            break;
        }
        return done;
    }

private:
    // The row's width with the last `folded` groups folded and the others at
    // the width their controls and caption ask for.
    int widthWithFolded(int folded) const
    {
        const QMargins m = layout()->contentsMargins();
        const int spacing = layout()->spacing();
        int w = m.left() + m.right();
        for (int i = 0; i < groups.size(); ++i)
            w += i < groups.size() - folded ? groups.at(i)->expandedSize().width() : groups.at(i)->foldedWidth();
        for (const QFrame *line : separators)
            w += line->sizeHint().width() + 2 * spacing;
        return w;
    }

    void arrange()
    {
        int folded = 0;
        while (folded < groups.size() && widthWithFolded(folded) > width())
            ++folded;
        for (int i = 0; i < groups.size(); ++i)
            groups.at(i)->setFolded(i >= groups.size() - folded);
    }

    QList<RibbonGroup *> groups;
    QList<QFrame *> separators;
};

RibbonGroup *makeRibbonGroup(const QString &title, const QList<QWidget *> &controls)
{
    return new RibbonGroup(title, controls);
}

QWidget *makeRibbonRow(const QList<RibbonGroup *> &groups)
{
    return new RibbonRow(groups);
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

    auto *fontBox = new RibbonFontBox;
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
        QObject::connect(box, &QComboBox::activated, window, [box, backToEditor] {
            closeRibbonPopup(box);
            backToEditor();
        });

    RibbonGroup *clipboard = makeRibbonGroup(QStringLiteral("Clipboard"), {
        button("pasteClipboard", QStringLiteral("Paste"), QStringLiteral("Paste"), on(pasteClipboard)),
        button("cutSelection", QStringLiteral("Cut"), QStringLiteral("Cut"), on(cutSelection)),
        button("copySelection", QStringLiteral("Copy"), QStringLiteral("Copy"), on(copySelection)),
    });
    RibbonGroup *font = makeRibbonGroup(QStringLiteral("Font"), {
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
    RibbonGroup *paragraph = makeRibbonGroup(QStringLiteral("Paragraph"), {
        button("makeBulletList", QStringLiteral("Bullets"), QStringLiteral("Bullets"), on(makeBulletList)),
        button("makeNumberedList", QStringLiteral("Numbering"), QStringLiteral("Numbering"), on(makeNumberedList)),
        button("decreaseIndent", QStringLiteral("Outdent"), QStringLiteral("Decrease indent"), on(decreaseIndent)),
        button("increaseIndent", QStringLiteral("Indent"), QStringLiteral("Increase indent"), on(increaseIndent)),
        button("alignLeft", QStringLiteral("Left"), QStringLiteral("Align left"), on(alignLeft)),
        button("alignCenter", QStringLiteral("Center"), QStringLiteral("Center"), on(alignCenter)),
        button("alignRight", QStringLiteral("Right"), QStringLiteral("Align right"), on(alignRight)),
        button("alignJustify", QStringLiteral("Justify"), QStringLiteral("Justify"), on(alignJustify)),
    });
    RibbonGroup *styles = makeRibbonGroup(QStringLiteral("Styles"), {headingBox});
    RibbonGroup *editing = makeRibbonGroup(QStringLiteral("Editing"), {
        button("findText", QStringLiteral("Find"), QStringLiteral("Find"), asking(findText)),
        button("replaceAll", QStringLiteral("Replace"), QStringLiteral("Replace"), asking(replaceAll)),
    });

    RibbonGroup *tables = makeRibbonGroup(QStringLiteral("Tables"), {
        button("insertTable3x3", QStringLiteral("Table"), QStringLiteral("Insert 3x3 table"), on(insertTable3x3)),
    });
    RibbonGroup *illustrations = makeRibbonGroup(QStringLiteral("Illustrations & Links"), {
        button("insertPicture", QStringLiteral("Picture"), QStringLiteral("Insert picture"), asking(insertPicture)),
        button("insertLink", QStringLiteral("Link"), QStringLiteral("Insert link"), asking(insertLink)),
        button("insertSymbol", QStringLiteral("Symbol"), QStringLiteral("Insert symbol"), asking(insertSymbol)),
    });

    RibbonGroup *proofing = makeRibbonGroup(QStringLiteral("Proofing & Comments"), {
        button("showWordCount", QStringLiteral("Word Count"), QStringLiteral("Word count"), asking(showWordCount)),
        button("markComment", QStringLiteral("Comment"), QStringLiteral("Comment"), on(markComment)),
    });

    RibbonGroup *zoom = makeRibbonGroup(QStringLiteral("Zoom"), {
        button("zoomInView", QStringLiteral("Zoom +"), QStringLiteral("Zoom in"), on(zoomInView)),
        button("zoomOutView", QStringLiteral("Zoom -"), QStringLiteral("Zoom out"), on(zoomOutView)),
    });
    RibbonGroup *exportHistory = makeRibbonGroup(QStringLiteral("Export & History"), {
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
    tabs->addTab(makeRibbonRow({clipboard, font, paragraph, styles, editing}), QStringLiteral("Home"));
    tabs->addTab(makeRibbonRow({tables, illustrations}), QStringLiteral("Insert"));
    tabs->addTab(makeRibbonRow({proofing}), QStringLiteral("Review"));
    tabs->addTab(makeRibbonRow({zoom, exportHistory}), QStringLiteral("View"));
    return tabs;
}

QWidget *MainWindow::buildRibbon()
{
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
