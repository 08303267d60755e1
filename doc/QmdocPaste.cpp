#include "QmdocPaste.h"

#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocStyle_p.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace Qmdoc {

namespace {

// The pasted content as a save keeps it, and the heading level of its first block.
QTextDocumentFragment keptFragment(const QString &html, Vocabulary vocabulary, int *firstLevel)
{
    QTextDocument read;
    read.setUndoRedoEnabled(false);
    read.setHtml(html);
    // Qt gives an HTML heading a size and weight of its own: the level's
    // look replaces them before the save reads the runs.
    followHeadingLevels(QTextCursor(&read), read.begin(), read.lastBlock(), false);
    QTextDocument kept;
    toTextDocument(fromTextDocument(&read, vocabulary), &kept, vocabulary);
    if (firstLevel)
        *firstLevel = savedHeadingLevel(kept.begin());
    QTextCursor all(&kept);
    all.select(QTextCursor::Document);
    return all.selection();
}

} // namespace

QTextDocumentFragment fragmentFromHtml(const QString &html, Vocabulary vocabulary)
{
    return keptFragment(html, vocabulary, nullptr);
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
    else {
        // The first pasted block merges into the line at the cursor, keeping
        // that line's kind; an empty line takes the pasted heading's level.
        const QTextBlock at = doc->findBlock(from);
        const bool emptyLine = !cursor.hasSelection() && at.length() == 1;
        int level = 0;
        cursor.insertFragment(keptFragment(html, vocabulary, &level));
        const QTextBlock first = doc->findBlock(from);
        if (emptyLine && level > 0 && !first.textList() && first.blockFormat().intProperty(CodeBlockId) <= 0) {
            QTextBlockFormat f = first.blockFormat();
            f.setHeadingLevel(level);
            QTextCursor(first).setBlockFormat(f);
        }
    }
    followHeadingLevels(cursor, doc->findBlock(from), cursor.block(), true);
    cursor.endEditBlock();
}

} // namespace Qmdoc
