/*
 * Keeps one registry of named QActions per window, found again through its object name, and turns
 * the ribbon's editing, table, print, export and spelling commands into those actions. Commands
 * never hold an editor; they call an injected look-up when triggered and act on whatever editor it
 * returns then. After each command, and whenever the followed editor's cursor, character format or
 * content changes, updateCheckedStates reads the cursor and sets checked and enabled states, then
 * emits lookChanged. The spelling commands store on and off in QSettings and offer a menu of the
 * languages SpellChecker reports.
 */
#include "CommandRegistry.h"

#include "Editor.h"
#include "RibbonCommands.h"
#include "SpellChecker.h"
#include "SpellHighlighter.h"
#include "TableCommands.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextList>
#include <QWidget>

namespace {

// Same context as the QT_TRANSLATE_NOOP marks below, so the marked labels and tips are translated
// when add is called.
QString trCommand(const char *text)
{
    return QCoreApplication::translate("CommandRegistry", text);
}

} // namespace

// The window is the parent and owner; the object name is what of() looks for.
CommandRegistry::CommandRegistry(QWidget *window) : QObject(window), window(window)
{
    setObjectName(QStringLiteral("commandRegistry"));
}

// One registry per window: the first call creates it, later calls find it. Only direct children
// are searched, so a registry under a child widget is not taken for the window's.
CommandRegistry *CommandRegistry::of(QWidget *window)
{
    if (auto *existing = window->findChild<CommandRegistry *>(QStringLiteral("commandRegistry"),
                                                               Qt::FindDirectChildrenOnly))
        return existing;
    return new CommandRegistry(window);
}

void CommandRegistry::setEditorLookup(EditorLookup lookup)
{
    editorOf = std::move(lookup);
}

// Null when no look-up is set or the look-up returns null.
QTextEdit *CommandRegistry::editor() const
{
    return editorOf ? editorOf() : nullptr;
}

// Adding a name that already exists deletes the old action and removes it from ordered. Each name
// is then held once in byName and ordered, with the new action at the end. A deleted QAction also
// leaves the window's action list.
QAction *CommandRegistry::add(const QString &name, const QString &text, const QString &tip, Run run,
                              const QList<QKeySequence> &keys, Options options)
{
    if (QAction *old = byName.take(name)) {
        ordered.removeOne(old);
        delete old;
    }
    // Parented to the window, so it lives as long as the window.
    auto *a = new QAction(text, window);
    a->setObjectName(name);
    a->setToolTip(tip);
    a->setShortcuts(keys);
    a->setCheckable(options.testFlag(Checkable));
    // The window holds the action, so its keys work wherever the focus is in it.
    window->addAction(a);
    const bool back = options.testFlag(BackToEditor);
    // run and back are copied into the slot; the registry is used through this.
    connect(a, &QAction::triggered, this, [this, run, back] {
        run();
        // A ribbon control is a detour: after it the user goes on typing where
        // the text cursor was, whatever the click or the key took the focus to.
        if (back) {
            if (QTextEdit *e = editor())
                e->setFocus(Qt::OtherFocusReason);
        }
        // Refreshed after every command, since a format change may leave the cursor where it was
        // and fire no cursor signal. Bold applied to a selection shows checked at once.
        updateCheckedStates();
    });
    byName.insert(name, a);
    ordered.append(a);
    return a;
}

QAction *CommandRegistry::action(const QString &name) const
{
    return byName.value(name);
}

// Adds every ribbon command in the table below, then the spelling commands. An empty exportAs
// leaves the export actions doing nothing.
void CommandRegistry::addEditingCommands(const std::function<void(const QString &)> &exportAs)
{
    using namespace RibbonCommands;
    using EditorCommand = void (*)(QTextEdit *);
    using AskingCommand = void (*)(QWidget *, QTextEdit *);

    // Commands keep the registry and its editor look-up, never the editor itself.
    const auto on = [this](EditorCommand f) -> Run { return [this, f] { f(editor()); }; };
    // Commands of this kind also get the window, along with the editor of the moment.
    const auto asking = [this](AskingCommand f) -> Run { return [this, f] { f(window, editor()); }; };
    // exportAs is copied into each Run, so the caller's function need not outlive this call.
    const auto exporting = [exportAs](const char *fmt) -> Run {
        return [exportAs, fmt] {
            if (exportAs)
                exportAs(QLatin1String(fmt));
        };
    };
    using TableCommands::Edit;
    // All table edits go through editTable with the Edit value chosen here.
    const auto tableEdit = [this](Edit edit) -> Run { return [this, edit] { editTable(editor(), edit); }; };
    // Each combination becomes its own one-key sequence; a list with two combinations gives two
    // shortcuts for one action.
    const auto keys = [](std::initializer_list<QKeyCombination> combos) {
        QList<QKeySequence> list;
        for (QKeyCombination c : combos)
            list.append(QKeySequence(c));
        return list;
    };
    // Every command in the table returns the focus to the editor; checkable adds the on/off state
    // updateCheckedStates sets.
    const Options plain = BackToEditor;
    const Options checkable = BackToEditor | Checkable;

    // name, ribbon label, tooltip (the accessible name), run, keys, options.
    const struct
    {
        // name is the action's object name and its key in byName; label and tip stay untranslated
        // source texts until the loop below.
        const char *name;
        const char *label;
        const char *tip;
        Run run;
        QList<QKeySequence> keys;
        Options options;
    } commands[] = {
        {"pasteClipboard", QT_TRANSLATE_NOOP("CommandRegistry", "Paste"), QT_TRANSLATE_NOOP("CommandRegistry", "Paste"),
         on(pasteClipboard), {}, plain},
        {"cutSelection", QT_TRANSLATE_NOOP("CommandRegistry", "Cut"), QT_TRANSLATE_NOOP("CommandRegistry", "Cut"),
         on(cutSelection), {}, plain},
        {"copySelection", QT_TRANSLATE_NOOP("CommandRegistry", "Copy"), QT_TRANSLATE_NOOP("CommandRegistry", "Copy"),
         on(copySelection), {}, plain},
        {"growFont", QT_TRANSLATE_NOOP("CommandRegistry", "A+"), QT_TRANSLATE_NOOP("CommandRegistry", "Grow"),
         on(growFont), {}, plain},
        {"shrinkFont", QT_TRANSLATE_NOOP("CommandRegistry", "A-"), QT_TRANSLATE_NOOP("CommandRegistry", "Shrink"),
         on(shrinkFont), {}, plain},
        {"toggleBold", QT_TRANSLATE_NOOP("CommandRegistry", "B"), QT_TRANSLATE_NOOP("CommandRegistry", "Bold"),
         on(toggleBold), keys({Qt::CTRL | Qt::Key_B}), checkable},
        {"toggleItalic", QT_TRANSLATE_NOOP("CommandRegistry", "I"), QT_TRANSLATE_NOOP("CommandRegistry", "Italic"),
         on(toggleItalic), keys({Qt::CTRL | Qt::Key_I}), checkable},
        {"toggleUnderline", QT_TRANSLATE_NOOP("CommandRegistry", "U"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Underline"), on(toggleUnderline), keys({Qt::CTRL | Qt::Key_U}),
         checkable},
        {"toggleStrikethrough", QT_TRANSLATE_NOOP("CommandRegistry", "S"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Strikethrough"), on(toggleStrikethrough), {}, checkable},
        {"toggleSubscript", QT_TRANSLATE_NOOP("CommandRegistry", "x2"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Subscript"), on(toggleSubscript), {}, checkable},
        {"toggleSuperscript", QT_TRANSLATE_NOOP("CommandRegistry", "x^2"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Superscript"), on(toggleSuperscript), {}, checkable},
        {"applyHighlight", QT_TRANSLATE_NOOP("CommandRegistry", "HL"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Highlight"), on(applyHighlight), {}, plain},
        {"chooseFontColor", QT_TRANSLATE_NOOP("CommandRegistry", "Color"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Font color"), asking(chooseFontColor), {}, plain},
        {"clearFormatting", QT_TRANSLATE_NOOP("CommandRegistry", "Clear"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Clear formatting"), on(clearFormatting), {}, plain},

        {"makeBulletList", QT_TRANSLATE_NOOP("CommandRegistry", "Bullets"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Bullets"), on(makeBulletList),
         keys({Qt::CTRL | Qt::SHIFT | Qt::Key_8}), checkable},
        {"makeNumberedList", QT_TRANSLATE_NOOP("CommandRegistry", "Numbering"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Numbering"), on(makeNumberedList),
         keys({Qt::CTRL | Qt::SHIFT | Qt::Key_7}), checkable},
        {"decreaseIndent", QT_TRANSLATE_NOOP("CommandRegistry", "Outdent"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Decrease indent"), on(decreaseIndent), {}, plain},
        {"increaseIndent", QT_TRANSLATE_NOOP("CommandRegistry", "Indent"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Increase indent"), on(increaseIndent), {}, plain},
        {"alignLeft", QT_TRANSLATE_NOOP("CommandRegistry", "Left"), QT_TRANSLATE_NOOP("CommandRegistry", "Align left"),
         on(alignLeft), keys({Qt::CTRL | Qt::Key_L}), checkable},
        {"alignCenter", QT_TRANSLATE_NOOP("CommandRegistry", "Center"), QT_TRANSLATE_NOOP("CommandRegistry", "Center"),
         on(alignCenter), keys({Qt::CTRL | Qt::Key_E}), checkable},
        {"alignRight", QT_TRANSLATE_NOOP("CommandRegistry", "Right"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Align right"), on(alignRight), keys({Qt::CTRL | Qt::Key_R}), checkable},
        {"alignJustify", QT_TRANSLATE_NOOP("CommandRegistry", "Justify"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Justify"), on(alignJustify), keys({Qt::CTRL | Qt::Key_J}), checkable},

        {"findText", QT_TRANSLATE_NOOP("CommandRegistry", "Find"), QT_TRANSLATE_NOOP("CommandRegistry", "Find"),
         asking(findText), {}, plain},
        {"replaceAll", QT_TRANSLATE_NOOP("CommandRegistry", "Replace"), QT_TRANSLATE_NOOP("CommandRegistry", "Replace"),
         asking(replaceAll), {}, plain},

        {"insertTable", QT_TRANSLATE_NOOP("CommandRegistry", "Table"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert table"), asking(insertTable), {}, plain},
        {"tableRowAbove", QT_TRANSLATE_NOOP("CommandRegistry", "Row Above"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert row above"), tableEdit(Edit::RowAbove), {}, plain},
        {"tableRowBelow", QT_TRANSLATE_NOOP("CommandRegistry", "Row Below"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert row below"), tableEdit(Edit::RowBelow), {}, plain},
        {"tableColumnLeft", QT_TRANSLATE_NOOP("CommandRegistry", "Column Left"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert column left"), tableEdit(Edit::ColumnLeft), {}, plain},
        {"tableColumnRight", QT_TRANSLATE_NOOP("CommandRegistry", "Column Right"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert column right"), tableEdit(Edit::ColumnRight), {}, plain},
        {"tableDeleteRow", QT_TRANSLATE_NOOP("CommandRegistry", "Delete Row"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Delete row"), tableEdit(Edit::DeleteRow), {}, plain},
        {"tableDeleteColumn", QT_TRANSLATE_NOOP("CommandRegistry", "Delete Column"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Delete column"), tableEdit(Edit::DeleteColumn), {}, plain},
        {"tableDelete", QT_TRANSLATE_NOOP("CommandRegistry", "Delete Table"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Delete table"), tableEdit(Edit::DeleteTable), {}, plain},
        {"tableMergeCells", QT_TRANSLATE_NOOP("CommandRegistry", "Merge"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Merge cells"), tableEdit(Edit::MergeCells), {}, plain},
        {"tableSplitCell", QT_TRANSLATE_NOOP("CommandRegistry", "Split"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Split cell"), tableEdit(Edit::SplitCell), {}, plain},
        {"tableHeaderRow", QT_TRANSLATE_NOOP("CommandRegistry", "Header Row"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Header row"), tableEdit(Edit::HeaderRow), {}, checkable},
        {"insertPicture", QT_TRANSLATE_NOOP("CommandRegistry", "Picture"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert picture"), asking(insertPicture), {}, plain},
        {"insertLink", QT_TRANSLATE_NOOP("CommandRegistry", "Link"), QT_TRANSLATE_NOOP("CommandRegistry", "Insert link"),
         asking(insertLink), keys({Qt::CTRL | Qt::Key_K}), plain},
        {"insertSymbol", QT_TRANSLATE_NOOP("CommandRegistry", "Symbol"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Insert symbol"), asking(insertSymbol), {}, plain},

        {"showWordCount", QT_TRANSLATE_NOOP("CommandRegistry", "Word Count"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Word count"), asking(showWordCount), {}, plain},
        {"markComment", QT_TRANSLATE_NOOP("CommandRegistry", "Comment"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Comment"), on(markComment), {}, plain},

        // Where + needs Shift, Ctrl with the same key unshifted zooms in too.
        {"zoomInView", QT_TRANSLATE_NOOP("CommandRegistry", "Zoom +"), QT_TRANSLATE_NOOP("CommandRegistry", "Zoom in"),
         on(zoomInView), keys({Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal}), plain},
        {"zoomOutView", QT_TRANSLATE_NOOP("CommandRegistry", "Zoom -"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Zoom out"), on(zoomOutView), keys({Qt::CTRL | Qt::Key_Minus}), plain},
        {"printDocument", QT_TRANSLATE_NOOP("CommandRegistry", "Print\u2026"), QT_TRANSLATE_NOOP("CommandRegistry", "Print"),
         [this] { emit printRequested(false); }, keys({Qt::CTRL | Qt::Key_P}), plain},
        {"printPreview", QT_TRANSLATE_NOOP("CommandRegistry", "Print Preview"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Print preview"), [this] { emit printRequested(true); }, {}, plain},
        {"exportWord", QT_TRANSLATE_NOOP("CommandRegistry", "Word"),
         QT_TRANSLATE_NOOP("CommandRegistry", "Export .docx"), exporting("docx"), {}, plain},
        {"exportPdf", QT_TRANSLATE_NOOP("CommandRegistry", "PDF"), QT_TRANSLATE_NOOP("CommandRegistry", "Export PDF"),
         exporting("pdf"), {}, plain},
        // In the editor (and the title) these keys are theirs; elsewhere in the
        // window they reach the editor through these actions.
        {"undoEdit", QT_TRANSLATE_NOOP("CommandRegistry", "Undo"), QT_TRANSLATE_NOOP("CommandRegistry", "Undo"),
         on(undoEdit), keys({Qt::CTRL | Qt::Key_Z}), plain},
        {"redoEdit", QT_TRANSLATE_NOOP("CommandRegistry", "Redo"), QT_TRANSLATE_NOOP("CommandRegistry", "Redo"),
         on(redoEdit), keys({Qt::CTRL | Qt::Key_Y, Qt::CTRL | Qt::SHIFT | Qt::Key_Z}), plain},
    };
    // Added in table order, so ordered follows it, with the spelling commands after.
    for (const auto &c : commands)
        add(QLatin1String(c.name), trCommand(c.label), trCommand(c.tip), c.run, c.keys, c.options);
    addSpellingCommands();
}

void CommandRegistry::addSpellingCommands()
{
    // Null when there is no editor or it is not an Editor, so spelling commands then only change
    // the setting or nothing.
    const auto spellingOf = [this]() -> SpellHighlighter * {
        auto *e = qobject_cast<Editor *>(editor());
        return e ? e->spelling() : nullptr;
    };
    QAction *toggle = add(
        QStringLiteral("toggleSpelling"), trCommand(QT_TRANSLATE_NOOP("CommandRegistry", "Spelling")),
        trCommand(QT_TRANSLATE_NOOP("CommandRegistry", "Check spelling as you type")),
        [this, spellingOf] {
            // A checkable action has already flipped when triggered runs, so isChecked is the new
            // state.
            const bool on = action(QStringLiteral("toggleSpelling"))->isChecked();
            QSettings().setValue(QStringLiteral("spelling/enabled"), on);
            if (SpellHighlighter *s = spellingOf())
                s->setEnabled(on);
        },
        {}, BackToEditor | Checkable);
    // On when never stored. setChecked does not emit triggered, so this neither writes the setting
    // nor runs the command.
    toggle->setChecked(QSettings().value(QStringLiteral("spelling/enabled"), true).toBool());

    // The menu belongs to the window, as the actions do.
    auto *menu = new QMenu(window);
    menu->setObjectName(QStringLiteral("spellingLanguageMenu"));
    // The group makes the language actions exclusive: checking one unchecks the rest.
    auto *group = new QActionGroup(menu);
    // One action per language SpellChecker reports. Its object name is "spellingLanguage_" plus
    // the code, so a code such as de_DE gives "spellingLanguage_de_DE", and the code is also kept
    // as data.
    for (const QString &language : SpellChecker::languages()) {
        QAction *a = menu->addAction(SpellChecker::languageName(language));
        a->setObjectName(QStringLiteral("spellingLanguage_") + language);
        a->setData(language);
        a->setCheckable(true);
        group->addAction(a);
        // The choice goes to the current editor's highlighter only; nothing is written to settings
        // here.
        connect(a, &QAction::triggered, this, [this, spellingOf, language] {
            if (SpellHighlighter *s = spellingOf())
                s->setLanguage(language);
            if (QTextEdit *e = editor())
                e->setFocus(Qt::OtherFocusReason);
        });
    }
    // The language of the editor of the moment is the one checked.
    connect(menu, &QMenu::aboutToShow, this, [menu, spellingOf] {
        const QString current = spellingOf() ? spellingOf()->language() : QString();
        for (QAction *a : menu->actions())
            a->setChecked(a->data().toString() == current);
    });
    // Without BackToEditor, since opening the menu must not hand the focus back; the language
    // actions return it themselves after a choice.
    QAction *language = add(
        QStringLiteral("chooseSpellingLanguage"), trCommand(QT_TRANSLATE_NOOP("CommandRegistry", "Language")),
        trCommand(QT_TRANSLATE_NOOP("CommandRegistry", "Spelling language")),
        [menu] {
            // Where it was clicked: under the pointer, on the ribbon's button.
            menu->popup(QCursor::pos());
        },
        {}, NoOptions);
    // The menu travels with the action, so anything showing the action can reach it through
    // menu().
    language->setMenu(menu);
}

// Cuts every connection from the old editor and its document to this registry before following the
// new one. A null editor stops following.
void CommandRegistry::followCursor(QTextEdit *editor)
{
    if (followed) {
        disconnect(followed, nullptr, this, nullptr);
        disconnect(followed->document(), nullptr, this, nullptr);
    }
    followed = editor;
    if (!editor)
        return;
    // A move or a format change at the cursor can change which buttons are on.
    connect(editor, &QTextEdit::currentCharFormatChanged, this, &CommandRegistry::updateCheckedStates);
    connect(editor, &QTextEdit::cursorPositionChanged, this, &CommandRegistry::updateCheckedStates);
    // A load, an undo or another device's change may change the paragraph
    // under a cursor that stays where it is.
    connect(editor->document(), &QTextDocument::contentsChanged, this, &CommandRegistry::updateCheckedStates);
    // Reflects the new editor at once, before any signal from it.
    updateCheckedStates();
}

void CommandRegistry::updateCheckedStates()
{
    // The followed editor takes precedence; without one, the look-up decides.
    QTextEdit *e = followed ? followed.data() : editor();
    if (!e)
        return;
    const QTextCursor c = e->textCursor();
    // While the editor takes a new content its cursor is none yet; it
    // reports its position once it is back.
    if (c.isNull())
        return;
    const QTextCharFormat chars = e->currentCharFormat();
    // Only the horizontal bits count. A block with no alignment set has 0, which counts as left.
    const Qt::Alignment align = c.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    const QTextList *list = c.currentList();
    // Only a decimal list counts as numbered; any other list style counts as bullets, so a disc
    // list turns on makeBulletList.
    const bool numbered = list && list->format().style() == QTextListFormat::ListDecimal;
    // One property holds both sub- and superscript, so at most one of the two is on.
    const int script = chars.intProperty(QTextFormat::TextVerticalAlignment);
    const struct
    {
        const char *name;
        bool on;
    } states[] = {
        // A heading's own weight (600) is its look, not bold.
        {"toggleBold", chars.fontWeight() >= QFont::Bold},
        {"toggleItalic", chars.fontItalic()},
        {"toggleUnderline", chars.fontUnderline()},
        {"toggleStrikethrough", chars.fontStrikeOut()},
        {"toggleSubscript", script == QTextCharFormat::AlignSubScript},
        {"toggleSuperscript", script == QTextCharFormat::AlignSuperScript},
        {"alignLeft", align == Qt::AlignLeft || align == Qt::AlignLeading || align == 0},
        {"alignCenter", align == Qt::AlignHCenter},
        {"alignRight", align == Qt::AlignRight || align == Qt::AlignTrailing},
        {"alignJustify", align == Qt::AlignJustify},
        {"makeBulletList", list && !numbered},
        {"makeNumberedList", numbered},
    };
    // A name not registered is skipped.
    for (const auto &s : states) {
        if (QAction *a = byName.value(QLatin1String(s.name)))
            a->setChecked(s.on);
    }
    // Plain indentation has no place in a saved document.
    const bool shifts = RibbonCommands::canShiftIndent(e);
    for (const char *name : {"increaseIndent", "decreaseIndent"}) {
        if (QAction *a = byName.value(QLatin1String(name)))
            a->setEnabled(shifts);
    }
    // The table commands work where the cursor is in a table, and only
    // where they can (tableCommandNames() in order of TableCommands::Edit).
    using TableCommands::Edit;
    const QStringList tableNames = tableCommandNames();
    // Index k is used as the Edit value, so tableCommandNames must list names in Edit's order. A
    // table edit that cannot apply at the cursor is disabled.
    for (int k = 0; k < tableNames.size(); ++k) {
        if (QAction *a = byName.value(tableNames.at(k)))
            a->setEnabled(TableCommands::canEdit(c, Edit(k)));
    }
    if (QAction *a = byName.value(QStringLiteral("tableHeaderRow")))
        a->setChecked(TableCommands::hasHeaderRow(c.currentTable()));
    // Sent on every refresh that reached this far, not only when something changed.
    emit lookChanged(CursorLook::of(e));
}

// The order is TableCommands::Edit's order; updateCheckedStates turns each index into an Edit.
QStringList CommandRegistry::tableCommandNames()
{
    return {QStringLiteral("tableRowAbove"),     QStringLiteral("tableRowBelow"),   QStringLiteral("tableColumnLeft"),
            QStringLiteral("tableColumnRight"),  QStringLiteral("tableDeleteRow"),  QStringLiteral("tableDeleteColumn"),
            QStringLiteral("tableDelete"),       QStringLiteral("tableMergeCells"), QStringLiteral("tableSplitCell"),
            QStringLiteral("tableHeaderRow")};
}
