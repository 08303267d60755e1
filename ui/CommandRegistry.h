#pragma once

#include <QHash>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "CursorLook.h"

#include <functional>

class QAction;
class QTextEdit;
class QWidget;

// Every editing command of a window as one QAction: its object name (which
// the ribbon control showing it also carries), its text, its tooltip (which is
// also the control's accessible name), its keyboard shortcuts and its checked
// state. The ribbon and the header bar show these actions; keys reach them
// through the window, wherever its focus is.
//
// Adding a command is one call of add() (a line in the tables of
// CommandRegistry.cpp for the ribbon's), and one control placed where it shows.
class CommandRegistry : public QObject
{
    Q_OBJECT
public:
    using Run = std::function<void()>;
    using EditorLookup = std::function<QTextEdit *()>;

    // The registry of window, made on first use as a child of window.
    static CommandRegistry *of(QWidget *window);

    // Asked for the editor each time a command runs or a state is read: the
    // window creates its editor after its ribbon.
    void setEditorLookup(EditorLookup lookup);
    QTextEdit *editor() const;

    enum Option {
        NoOptions = 0,
        // After the command the keyboard goes back to the editor, as after
        // any ribbon control.
        BackToEditor = 1,
        // Checked while the text at the cursor has the command's property.
        Checkable = 2,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // Registers a command; the action is the window's, so its keys work
    // wherever the window's focus is. A name registered before is replaced.
    QAction *add(const QString &name, const QString &text, const QString &tip, Run run,
                 const QList<QKeySequence> &keys = {}, Options options = NoOptions);
    // The action of name, or null.
    QAction *action(const QString &name) const;
    QList<QAction *> actions() const { return ordered; }

    // The commands of the ribbon (clipboard, characters, paragraphs, editing,
    // insert, review and view), each working on the editor of the moment.
    // exportAs receives "docx" or "pdf".
    void addEditingCommands(const std::function<void(const QString &fmt)> &exportAs);
    // Review's "Spelling" (checkable, remembered in the settings) and
    // "Language" (its menu lists the installed dictionaries), working on the
    // editor's spelling underlines. Part of addEditingCommands().
    void addSpellingCommands();

    // Makes the checked states follow editor's cursor: Bold, Italic,
    // Underline, Strikethrough, Subscript, Superscript, the alignment and the
    // list kind; Indent and Outdent are enabled only where they act. The
    // boxes showing the paragraph style, the font and the size follow
    // lookChanged.
    void followCursor(QTextEdit *editor);
    void updateCheckedStates();

    // The table commands, as the ribbon and the editor's context menu show them.
    static QStringList tableCommandNames();

Q_SIGNALS:
    // "Print…" (preview false) or "Print Preview" was chosen: the window
    // prints, with what it knows of the open document.
    void printRequested(bool preview);

    // The style, font family and size at the cursor or of the selection,
    // after each move of the cursor, change of format or command.
    void lookChanged(const CursorLook &look);

private:
    explicit CommandRegistry(QWidget *window);

    QWidget *window;
    EditorLookup editorOf;
    QHash<QString, QAction *> byName;
    QList<QAction *> ordered;
    QPointer<QTextEdit> followed;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CommandRegistry::Options)
