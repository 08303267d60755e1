#pragma once

// Shared by the ribbon tests: a window holding a ribbon around a plain editor,
// a compact dump of a document's formats, and an answerer for modal dialogs.

#include "ModalAnswerer.h"
#include "Ribbon.h"
#include "RibbonCommands.h"
#include "TestEnv.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHash>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace RibbonTestKit {

// Markers in a fixture: '[' anchor and ']' position of the selection, '|' the
// cursor alone. They are removed from the document after loading the HTML.
inline void loadFixture(QTextEdit *e, const QString &html)
{
    e->setHtml(html);
    QTextDocument *doc = e->document();
    int anchor = -1, position = -1;
    for (QChar marker : {QChar('['), QChar(']'), QChar('|')}) {
        const QTextCursor found = doc->find(QString(marker));
        if (found.isNull())
            continue;
        const int at = found.selectionStart();
        QTextCursor del(doc);
        del.setPosition(at);
        del.setPosition(at + 1, QTextCursor::KeepAnchor);
        del.removeSelectedText();
        if (anchor > at)
            --anchor;
        if (position > at)
            --position;
        if (marker == QChar('['))
            anchor = at;
        else
            position = at;
    }
    QTextCursor c(doc);
    if (position < 0)
        position = doc->characterCount() - 1;
    c.setPosition(anchor >= 0 ? anchor : position);
    c.setPosition(position, QTextCursor::KeepAnchor);
    e->setTextCursor(c);
    doc->clearUndoRedoStacks();
    doc->setModified(false);
}

// The character properties the ribbon sets, in a short form: w<weight> when a
// weight is present, i, u (single underline), s, pt<size>, sub, sup, hl (the
// highlight colour), fg<#rrggbb>, ff<family>, a<href>.
inline QString charMarks(const QTextCharFormat &f)
{
    QStringList m;
    if (f.hasProperty(QTextFormat::FontWeight))
        m << QStringLiteral("w%1").arg(f.intProperty(QTextFormat::FontWeight));
    if (f.fontItalic())
        m << QStringLiteral("i");
    if (f.hasProperty(QTextFormat::TextUnderlineStyle) && f.underlineStyle() == QTextCharFormat::SingleUnderline)
        m << QStringLiteral("u");
    if (f.fontStrikeOut())
        m << QStringLiteral("s");
    if (f.hasProperty(QTextFormat::FontPointSize))
        m << QStringLiteral("pt%1").arg(f.fontPointSize());
    if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
        m << QStringLiteral("sub");
    if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        m << QStringLiteral("sup");
    if (f.hasProperty(QTextFormat::BackgroundBrush)) {
        const QBrush b = f.background();
        m << (b.style() == Qt::SolidPattern && b.color() == RibbonCommands::highlightColor()
                  ? QStringLiteral("hl")
                  : QStringLiteral("bg"));
    }
    if (f.hasProperty(QTextFormat::ForegroundBrush) && !f.isAnchor())
        m << QStringLiteral("fg") + f.foreground().color().name();
    if (f.hasProperty(QTextFormat::FontFamilies))
        m << QStringLiteral("ff") + f.fontFamilies().toStringList().join(QLatin1Char(','));
    if (f.isAnchor())
        m << QStringLiteral("a") + f.anchorHref();
    return m.join(QLatin1Char(' '));
}

// One line per document: blocks joined by " / ", each "props:" then runs as
// text{marks}. Block props: h<level>, disc#n or dec#n (n numbers lists in order
// of appearance, so a fresh list shows as a new number), in<indent>, al<hex
// alignment flags>. Pictures show as [img].
inline QString dump(const QTextDocument *doc)
{
    QStringList blocks;
    QHash<const QTextList *, int> listIds;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QStringList props;
        const QTextBlockFormat bf = b.blockFormat();
        if (bf.headingLevel() > 0)
            props << QStringLiteral("h%1").arg(bf.headingLevel());
        if (const QTextList *l = b.textList()) {
            if (!listIds.contains(l))
                listIds.insert(l, int(listIds.size()) + 1);
            const bool decimal = l->format().style() == QTextListFormat::ListDecimal;
            props << QStringLiteral("%1#%2").arg(decimal ? "dec" : "disc").arg(listIds.value(l));
        }
        if (bf.indent() > 0)
            props << QStringLiteral("in%1").arg(bf.indent());
        if (bf.hasProperty(QTextFormat::BlockAlignment))
            props << QStringLiteral("al%1").arg(int(bf.alignment()), 0, 16);
        // Runs that differ only in properties not shown read as one.
        QList<QPair<QString, QString>> runs;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QString marks = charMarks(f.charFormat());
            const QString t = f.charFormat().isImageFormat() ? QStringLiteral("[img]") : f.text();
            if (!runs.isEmpty() && runs.last().second == marks)
                runs.last().first += t;
            else
                runs.append({t, marks});
        }
        QString text = props.isEmpty() ? QString() : props.join(QLatin1Char(' ')) + QLatin1Char(':');
        for (const auto &r : runs)
            text += r.first + (r.second.isEmpty() ? QString() : QLatin1Char('{') + r.second + QLatin1Char('}'));
        blocks << text;
    }
    return blocks.join(QStringLiteral(" / "));
}

// A window with the ribbon above a plain editor, wired like the main window.
struct Host
{
    QWidget window;
    QComboBox *headingBox = nullptr;
    QTextEdit *editor = nullptr;
    QTabWidget *ribbon = nullptr;
    QStringList exports;

    Host()
    {
        headingBox = new QComboBox;
        headingBox->setObjectName(QStringLiteral("headingBox"));
        headingBox->addItems({QStringLiteral("Normal text"), QStringLiteral("Heading 1"),
                              QStringLiteral("Heading 2"), QStringLiteral("Heading 3")});
        ribbon = Ribbon::build(
            &window, headingBox, [this] { return editor; },
            [this](const QString &fmt) { exports << fmt; });
        editor = new QTextEdit;
        editor->setAcceptRichText(true);
        editor->setFont(QFont(QStringLiteral("Segoe UI"), 12));
        auto *v = new QVBoxLayout(&window);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(ribbon);
        v->addWidget(editor, 1);
        window.resize(1180, 500);
    }

    // Shown, holding the fixture (markers as in loadFixture).
    explicit Host(const QString &fixture) : Host()
    {
        window.show();
        loadFixture(editor, fixture);
    }

    QToolButton *button(const QString &label) const
    {
        const auto all = ribbon->findChildren<QToolButton *>();
        for (QToolButton *b : all)
            if (b->text() == label)
                return b;
        return nullptr;
    }
};

// The group a control belongs to, also while a folded group's popup holds it.
inline QWidget *groupOf(QWidget *control)
{
    for (QWidget *w = control; w; w = w->parentWidget())
        if (w->objectName() == QLatin1String("ribbonGroup"))
            return w;
    return nullptr;
}

// The button a group folds into on a narrow row.
inline QToolButton *foldedButtonOf(QWidget *group)
{
    return group ? group->findChild<QToolButton *>(QStringLiteral("ribbonGroupButton"), Qt::FindDirectChildrenOnly)
                 : nullptr;
}

// Makes a control of a shown ribbon clickable as a user would: brings its tab
// to the front and, when its group is folded, opens the group's popup.
// Returns whether the control is then visible.
inline bool revealControl(QTabWidget *ribbon, QWidget *control)
{
    for (int i = 0; i < ribbon->count(); ++i)
        if (ribbon->widget(i)->isAncestorOf(control))
            ribbon->setCurrentIndex(i);
    if (!ribbon->isVisible())
        return false;
    QToolButton *folded = foldedButtonOf(groupOf(control));
    if (!QTest::qWaitFor([&] { return control->isVisible() || (folded && folded->isVisible()); }))
        return false;
    if (!control->isVisible())
        QTest::mouseClick(folded, Qt::LeftButton);
    return QTest::qWaitFor([&] { return control->isVisible(); });
}

// Brings the button's tab to the front, opens its folded group if need be,
// and clicks it.
inline bool clickRibbon(QTabWidget *ribbon, const QString &label)
{
    const auto all = ribbon->findChildren<QToolButton *>();
    for (QToolButton *b : all) {
        if (b->text() != label || b->objectName() == QLatin1String("ribbonGroupButton"))
            continue;
        if (ribbon->isVisible() && !revealControl(ribbon, b))
            return false;
        QTest::mouseClick(b, Qt::LeftButton);
        return true;
    }
    return false;
}

// Every control of the ribbon: the button labels and the three boxes' names.
inline const QStringList kRibbonControls{
    "Paste", "Cut", "Copy", "fontBox", "sizeBox", "A+", "A-", "B", "I", "U", "S", "x2", "x^2", "HL", "Color",
    "Clear", "Bullets", "Numbering", "Outdent", "Indent", "Left", "Center", "Right", "Justify", "headingBox",
    "Find", "Replace", "Table", "Picture", "Link", "Symbol", "Word Count", "Comment", "Zoom +", "Zoom -", "Word",
    "PDF", "Undo", "Redo"};

// The ribbon's control with this button label, or the combo box with this
// object name ("fontBox", "sizeBox", "headingBox").
inline QWidget *ribbonControl(QTabWidget *ribbon, const QString &name)
{
    if (auto *box = ribbon->findChild<QComboBox *>(name))
        return box;
    const auto all = ribbon->findChildren<QToolButton *>();
    for (QToolButton *b : all)
        if (b->text() == name)
            return b;
    return nullptr;
}

// Chooses an entry of the box's list as a user does: the box takes the focus
// with the click that opens the list, then the entry is clicked.
inline void chooseInList(QComboBox *box, int row)
{
    box->setFocus(Qt::MouseFocusReason);
    box->showPopup();
    QAbstractItemView *view = box->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex index = view->model()->index(row, box->modelColumn(), box->rootModelIndex());
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTRY_VERIFY(!view->isVisible());
}

using DialogAnswerer = QmTest::ModalAnswerer;

} // namespace RibbonTestKit
