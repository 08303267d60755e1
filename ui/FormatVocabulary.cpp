// MainWindow: the controls of the formatting extensions, per the service's
// vocabulary.
#include "CommandRegistry.h"
#include "Editor.h"
#include "MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QVariant>

namespace {

// Each control keeps the tooltip it had on its first call under this property. Later calls build
// from that tooltip, so the note is never added twice.
const char *const kOwnTip = "_qm_ownToolTip";

// Shows the tip of what is not kept after the control's own, or its own alone.
void markKept(QObject *control, bool kept, const QString &ownTip, const std::function<void(const QString &)> &setTip)
{
    // Stored only on the first call. Later calls ignore ownTip, which by then may already hold the
    // note.
    if (!control->property(kOwnTip).isValid())
        control->setProperty(kOwnTip, ownTip);
    const QString own = control->property(kOwnTip).toString();
    const QString note = MainWindow::tr("Not kept after closing on this service");
    // There are three cases: kept shows the own tip; not kept with no own tip shows the note
    // alone; otherwise the own tip, a newline, then the note.
    setTip(kept ? own : own.isEmpty() ? note : own + QLatin1Char('\n') + note);
}

} // namespace

void MainWindow::useVocabulary(Qmdoc::Vocabulary vocabulary)
{
    if (editor)
        editor->setVocabulary(vocabulary);
    using Qmdoc::Extension;
    // Several actions share one extension; all four alignments, for example, follow TextAlign.
    const struct
    {
        const char *name;
        Extension extension;
    } actions[] = {
        {"chooseFontColor", Extension::TextStyle}, {"applyHighlight", Extension::Highlight},
        {"markComment", Extension::Highlight},     {"toggleSubscript", Extension::Subscript},
        {"toggleSuperscript", Extension::Superscript}, {"alignLeft", Extension::TextAlign},
        {"alignCenter", Extension::TextAlign},     {"alignRight", Extension::TextAlign},
        {"alignJustify", Extension::TextAlign},
    };
    CommandRegistry *commands = CommandRegistry::of(this);
    for (const auto &a : actions) {
        // Actions not in the registry are skipped.
        if (QAction *action = commands->action(QLatin1String(a.name)))
            markKept(action, vocabulary.testFlag(a.extension), action->toolTip(),
                     [action](const QString &tip) { action->setToolTip(tip); });
    }
    for (const char *box : {"fontBox", "sizeBox"}) {
        // findChild searches every descendant by object name; a missing combo is skipped.
        if (auto *combo = findChild<QComboBox *>(QLatin1String(box)))
            markKept(combo, vocabulary.testFlag(Extension::TextStyle), combo->toolTip(),
                     [combo](const QString &tip) { combo->setToolTip(tip); });
    }
}
