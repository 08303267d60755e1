#include "QmdocPaste.h"

#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocStyle_p.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace Qmdoc {

QTextDocumentFragment fragmentFromHtml(const QString &html, Vocabulary vocabulary)
{
    QTextDocument read;
    read.setUndoRedoEnabled(false);
    read.setHtml(html);
    // Qt gives an HTML heading a size and weight of its own: the level's
    // look replaces them before the save reads the runs.
    followHeadingLevels(QTextCursor(&read), read.begin(), read.lastBlock(), false);
    QTextDocument kept;
    toTextDocument(fromTextDocument(&read, vocabulary), &kept, vocabulary);
    QTextCursor all(&kept);
    all.select(QTextCursor::Document);
    return all.selection();
}

void pasteHtml(QTextCursor &cursor, const QString &html, Vocabulary vocabulary)
{
    QTextDocument *doc = cursor.document();
    if (!doc)
        return;
    cursor.beginEditBlock();
    const int from = cursor.selectionStart();
    if (cursor.blockFormat().intProperty(CodeBlockId) > 0)
        cursor.insertText(QTextDocumentFragment::fromHtml(html).toPlainText(), detail::codeLineFormat());
    else
        cursor.insertFragment(fragmentFromHtml(html, vocabulary));
    followHeadingLevels(cursor, doc->findBlock(from), cursor.block(), true);
    cursor.endEditBlock();
}

} // namespace Qmdoc
