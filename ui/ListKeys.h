#pragma once

class QTextEdit;

// Enter in the editor's lists inside quotes.
namespace ListKeys {

// Enter on an empty item of a list that stands inside a quote ends the list
// there and leaves a paragraph of that quote, as it does in the web editor;
// elsewhere Enter keeps the editor's own behaviour. The handler belongs to
// editor.
void install(QTextEdit *editor);

} // namespace ListKeys
