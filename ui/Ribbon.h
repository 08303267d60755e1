#pragma once

#include <functional>

class QComboBox;
class QString;
class QTabWidget;
class QTextEdit;
class QWidget;

// The ribbon apart from the window, so it can be built around any editor.
namespace Ribbon {

// Builds the four tabs. window is the context of every connection and the
// parent of every prompt; editorOf is asked for the editor each time a
// command runs, because the window creates its editor after the ribbon.
// headingBox is placed in the "Styles" group as it is, already connected.
// The tab widget comes back without a parent.
QTabWidget *build(QWidget *window, QComboBox *headingBox, const std::function<QTextEdit *()> &editorOf,
                  const std::function<void(const QString &fmt)> &exportAs);

} // namespace Ribbon
