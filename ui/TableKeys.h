#pragma once

class QTextEdit;

// Tab keys inside the editor's tables.
namespace TableKeys {

// In a table cell, Tab selects the text of the next cell and Shift+Tab that
// of the previous one, row by row; Tab in the last cell first adds a row.
// Outside tables both keys keep the editor's own behaviour. The handler
// belongs to editor.
void install(QTextEdit *editor);

} // namespace TableKeys
