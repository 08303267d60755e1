#pragma once

class QTextEdit;

// Enter in the editor's lists inside quotes, Tab and Shift+Tab in lists.
namespace ListKeys {

// Enter on an empty item of a list that stands inside a quote ends the list
// there and leaves a paragraph of that quote, as it does in the web editor;
// elsewhere Enter keeps the editor's own behaviour. Tab and Shift+Tab in a
// list item (not in a table) nest it deeper or take it out one level. The
// handler belongs to editor.
void install(QTextEdit *editor);

} // namespace ListKeys
