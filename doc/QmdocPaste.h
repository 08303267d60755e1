#pragma once

#include "QmdocVocabulary.h"

#include <QTextDocumentFragment>

class QMimeData;

namespace Qmdoc {

// What pasting HTML puts into a document: the HTML read as Qt reads it, then
// through the tree a save writes, so that what is pasted is what is saved
// (headings h1-h6 become headings with their level's look; a run that only
// looks big stays a run with its size; what the tree cannot hold is gone).
QTextDocumentFragment fragmentFromHtml(const QString &html, Vocabulary vocabulary = fullVocabulary());

// Pastes HTML at the cursor (replacing its selection) as one undo step: the
// fragment above, or its plain text into a code line; the blocks it lands in
// then look as their levels say.
void pasteHtml(QTextCursor &cursor, const QString &html, Vocabulary vocabulary = fullVocabulary());

} // namespace Qmdoc
