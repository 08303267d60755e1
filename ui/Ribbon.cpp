#include "Ribbon.h"

#include "QmdocLook.h"

#include "MainWindow.h"
#include "CommandRegistry.h"
#include "RibbonCommands.h"

#include <QAbstractItemView>
#include <QAction>

#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontComboBox>
#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QSignalBlocker>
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

// A ribbon button shows its command's action: its object name, text and
// tooltip (also its accessible name). A click closes a folded group's popup,
// then runs the action, which gives the keyboard back to the editor.
QToolButton *makeRibbonButton(QAction *action)
{
    auto *b = new QToolButton;
    b->setObjectName(action->objectName());
    const QString label = action->text();
    b->setText(label);
    b->setToolTip(action->toolTip());
    b->setAccessibleName(action->toolTip());
    b->setAutoRaise(true);
    // QToolButton pads its text with two spaces; without them the rows stay
    // compact and fewer groups fold on a narrow window.
    const int textWidth = b->fontMetrics().horizontalAdvance(label);
    b->setMaximumWidth(std::max(textWidth + 6, 20));
    // The button shows its action's state: checked where the text at the
    // cursor has the command's property, disabled where it cannot act.
    b->setCheckable(action->isCheckable());
    const auto showState = [b, action] {
        b->setChecked(action->isChecked());
        b->setEnabled(action->isEnabled());
    };
    showState();
    QObject::connect(action, &QAction::changed, b, showState);
    QObject::connect(b, &QToolButton::clicked, action, [b, action, showState] {
        closeRibbonPopup(b);
        action->trigger();
        showState();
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

bool isInUse(const QComboBox *box)
{
    return box->hasFocus() || (box->view() && box->view()->isVisible());
}

void showLook(QFontComboBox *fontBox, QComboBox *sizeBox, QComboBox *headingBox, const CursorLook &look)
{
    if (!isInUse(headingBox)) {
        // Levels the box does not list, and a mix of levels, show as no entry.
        const int row = look.headingLevel >= 0 && look.headingLevel < headingBox->count() ? look.headingLevel : -1;
        const QSignalBlocker quiet(headingBox);
        headingBox->setCurrentIndex(row);
    }
    // Looking the family up among all the system's is the costly part: done
    // only when the cursor reaches another family.
    if (!isInUse(fontBox) && fontBox->currentText() != look.fontFamily) {
        const QSignalBlocker quiet(fontBox);
        const int row = look.fontFamily.isEmpty() ? -1 : fontBox->findText(look.fontFamily);
        fontBox->setCurrentIndex(row);
        if (row < 0)
            fontBox->setEditText(look.fontFamily);
        fontBox->updateGeometry();
    }
    const QString size = look.pointSize > 0 ? QString::number(look.pointSize, 'g', 4) : QString();
    if (!isInUse(sizeBox) && sizeBox->currentText() != size) {
        const QSignalBlocker quiet(sizeBox);
        sizeBox->setCurrentIndex(size.isEmpty() ? -1 : sizeBox->findText(size));
        sizeBox->setEditText(size);
    }
}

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

    CommandRegistry *commands = CommandRegistry::of(window);
    commands->setEditorLookup(editorOf);
    commands->addEditingCommands(exportAs);

    const Command backToEditor = [editorOf] {
        if (QTextEdit *e = editorOf())
            e->setFocus(Qt::OtherFocusReason);
    };
    const auto button = [commands](const char *name) { return makeRibbonButton(commands->action(QLatin1String(name))); };

    auto *fontBox = new RibbonFontBox;
    fontBox->setObjectName(QStringLiteral("fontBox"));
    fontBox->setMaximumWidth(150);
    // By its text, not its current font: the box showing the family at the
    // cursor leaves its current font behind, and a choice equal to it must apply.
    QObject::connect(fontBox, &QComboBox::currentTextChanged, window, [editorOf](const QString &family) {
        if (!family.isEmpty())
            applyFontFamily(editorOf(), QFont(family));
    });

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

    // The boxes show the style, family and size at the cursor; a box the
    // user is choosing in is left alone, and showing a value applies nothing.
    QObject::connect(commands, &CommandRegistry::lookChanged, window, [fontBox, sizeBox, headingBox](const CursorLook &look) {
        showLook(fontBox, sizeBox, headingBox, look);
    });

    // A choice in a box is made with a click in its list or with Enter; typing
    // into the size box keeps the focus there until then.
    for (QComboBox *box : {static_cast<QComboBox *>(fontBox), sizeBox, headingBox})
        QObject::connect(box, &QComboBox::activated, window, [box, backToEditor] {
            closeRibbonPopup(box);
            backToEditor();
        });

    RibbonGroup *clipboard = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Clipboard"), {
        button("pasteClipboard"),
        button("cutSelection"),
        button("copySelection"),
    });
    RibbonGroup *font = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Font"), {
        fontBox,
        sizeBox,
        button("growFont"),
        button("shrinkFont"),
        button("toggleBold"),
        button("toggleItalic"),
        button("toggleUnderline"),
        button("toggleStrikethrough"),
        button("toggleSubscript"),
        button("toggleSuperscript"),
        button("applyHighlight"),
        button("chooseFontColor"),
        button("clearFormatting"),
    });
    RibbonGroup *paragraph = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Paragraph"), {
        button("makeBulletList"),
        button("makeNumberedList"),
        button("decreaseIndent"),
        button("increaseIndent"),
        button("alignLeft"),
        button("alignCenter"),
        button("alignRight"),
        button("alignJustify"),
    });
    RibbonGroup *styles = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Styles"), {headingBox});
    RibbonGroup *editing = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Editing"), {
        button("findText"),
        button("replaceAll"),
    });

    RibbonGroup *tables = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Tables"), {
        button("insertTable"),
    });
    // The table at the cursor: its commands are enabled only there.
    RibbonGroup *rowsColumns = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Rows & Columns"), {
        button("tableRowAbove"),
        button("tableRowBelow"),
        button("tableColumnLeft"),
        button("tableColumnRight"),
        button("tableDeleteRow"),
        button("tableDeleteColumn"),
        button("tableDelete"),
    });
    RibbonGroup *cells = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Cells"), {
        button("tableMergeCells"),
        button("tableSplitCell"),
        button("tableHeaderRow"),
    });
    RibbonGroup *illustrations = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Illustrations & Links"), {
        button("insertPicture"),
        button("insertLink"),
        button("insertSymbol"),
    });

    RibbonGroup *proofing = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Proofing & Comments"), {
        button("toggleSpelling"),
        button("chooseSpellingLanguage"),
        button("showWordCount"),
        button("markComment"),
    });

    RibbonGroup *zoom = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Zoom"), {
        button("zoomInView"),
        button("zoomOutView"),
    });
    RibbonGroup *print = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Print"), {
        button("printDocument"),
        button("printPreview"),
    });
    RibbonGroup *exportHistory = makeRibbonGroup(QCoreApplication::translate("Ribbon", "Export & History"), {
        button("exportWord"),
        button("exportPdf"),
        button("undoEdit"),
        button("redoEdit"),
    });

    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("ribbon"));
    tabs->setMaximumHeight(98);
    tabs->addTab(makeRibbonRow({clipboard, font, paragraph, styles, editing}), QCoreApplication::translate("Ribbon", "Home"));
    tabs->addTab(makeRibbonRow({tables, illustrations}), QCoreApplication::translate("Ribbon", "Insert"));
    tabs->addTab(makeRibbonRow({rowsColumns, cells}), QCoreApplication::translate("Ribbon", "Table"));
    tabs->addTab(makeRibbonRow({proofing}), QCoreApplication::translate("Ribbon", "Review"));
    tabs->addTab(makeRibbonRow({zoom, print, exportHistory}), QCoreApplication::translate("Ribbon", "View"));
    return tabs;
}

QWidget *MainWindow::buildRibbon()
{
    return Ribbon::build(
        this, headingBox, [this] { return editor; }, [this](const QString &fmt) { exportAs(fmt); });
}

void MainWindow::applyHeading(int idx)
{
    if (loading || !editor || idx < 0 || idx > 3)
        return;
    // The level and its look together, as one undo step.
    Qmdoc::setHeadingLevel(editor->textCursor(), idx);
    markDirty();
}
