#include "SpellHighlighter.h"

#include "Qmdoc.h"
#include "SpellChecker.h"

#include <QAction>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimerEvent>

namespace {

// A change up to this many characters is checked at once; a longer one (a
// load, a long paste) in idle steps.
constexpr int kCheckAtOnce = 4000;
// The most an idle step spends, in nanoseconds (it stops before the next
// block once this is reached).
constexpr qint64 kStepBudget = 3'500'000;
// While the user is typing the idle steps wait: no key waits for one.
constexpr int kQuietAfterEdit = 300;

bool isWordChar(QChar c)
{
    // Combining marks count as word characters, so a word with a separate accent character is not
    // split at the accent.
    return c.isLetterOrNumber() || c.isMark();
}

// Inside a word, between two of its letters: "don't", "well-known".
bool isJoiner(QChar c)
{
    // A joiner joins only when a word character follows it, as checkedWords and onContentsChange
    // test. That keeps a trailing hyphen or closing quote out of the word.
    return c == QLatin1Char('\'') || c == QChar(0x2019) || c == QLatin1Char('-');
}

bool isSeparator(QChar c)
{
    // Images (object replacement characters) and soft line breaks split chunks the way spaces do.
    return c.isSpace() || c == QChar::ObjectReplacementCharacter || c == QChar::LineSeparator;
}

// Web and mail addresses, and host names with a path ("example.org/x").
bool isAddress(QStringView chunk)
{
    static const QString opening = QStringLiteral("([{<\"'\u201C\u2018");
    static const QString closing = QStringLiteral(")]}>\"'\u201D\u2019.,;:!?");
    while (!chunk.isEmpty() && opening.contains(chunk.front()))
        chunk = chunk.mid(1);
    while (!chunk.isEmpty() && closing.contains(chunk.back()))
        chunk.chop(1);
    if (chunk.contains(u"://") || chunk.startsWith(u"www.", Qt::CaseInsensitive)
        || chunk.startsWith(u"mailto:", Qt::CaseInsensitive))
        return true;
    const qsizetype at = chunk.indexOf(QLatin1Char('@'));
    if (at > 0 && chunk.indexOf(QLatin1Char('.'), at) > at + 1)
        return true;
    // Matches labels of letters, digits and hyphens ending in a label of at least two letters,
    // with an optional path. "example.org/x" matches.
    static const QRegularExpression host(
        QStringLiteral(R"(^[\p{L}\p{N}-]+(\.[\p{L}\p{N}-]+)*\.\p{L}{2,}(/\S*)?$)"));
    return chunk.contains(QLatin1Char('.')) && host.match(chunk).hasMatch();
}

bool isSpellingFormat(const QTextCharFormat &f)
{
    // Underlines are recognised by their underline style alone.
    return f.underlineStyle() == QTextCharFormat::SpellCheckUnderline;
}

QTextCharFormat spellingFormat()
{
    QTextCharFormat f;
    f.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
    f.setUnderlineColor(Qt::red);
    return f;
}

// Where a change of (from, removed, added) takes position p.
int mapped(int p, int from, int removed, int added)
{
    // For example, with from = 10, removed = 2 and added = 5: p = 8 stays 8, p = 15 becomes 18,
    // and p = 11, inside the removed text, falls back to 10.
    if (p <= from)
        return p;
    if (p >= from + removed)
        return p + added - removed;
    return from;
}

} // namespace

SpellHighlighter::SpellHighlighter(QTextEdit *editor) : QSyntaxHighlighter(static_cast<QObject *>(nullptr)), editor(editor)
{
    QTextDocument *doc = editor->document();
    // Connected before the highlighter's own reaction to the change, so the
    // range and the word being typed are known when its blocks are checked,
    // and after it, so that nothing else counts as this change.
    connect(doc, &QTextDocument::contentsChange, this, &SpellHighlighter::onContentsChange);
    setDocument(doc);
    connect(doc, &QTextDocument::contentsChange, this, [this] { changeFrom = changeEnd = -1; });
    // The parent is set only now: passing editor to the base constructor would have installed the
    // highlighter on the document there, before onContentsChange was connected.
    setParent(editor);
    connect(editor, &QTextEdit::cursorPositionChanged, this, &SpellHighlighter::onCursorMoved);
    // A word added or ignored can change any block, so every editor resweeps its whole document.
    connect(SpellChecker::instance(), &SpellChecker::wordsChanged, this, &SpellHighlighter::restartSweep);
}

void SpellHighlighter::setEnabled(bool on)
{
    if (enabled == on)
        return;
    enabled = on;
    // restartSweep itself does nothing without a language.
    if (on)
        restartSweep();
    else
        clearAll();
}

void SpellHighlighter::setLanguage(const QString &language)
{
    if (lang == language)
        return;
    lang = language;
    // The signal is sent even while spelling is off, so the language can be shown or stored
    // regardless.
    emit languageChanged(lang);
    if (!enabled)
        return;
    if (lang.isEmpty())
        clearAll();
    else
        restartSweep();
}

QList<std::pair<int, int>> SpellHighlighter::checkedWords(const QTextBlock &block)
{
    QList<std::pair<int, int>> words;
    // A code block contributes no words at all.
    if (block.blockFormat().intProperty(Qmdoc::CodeBlockId) > 0)
        return words;
    // Inline code and links (their text and their targets) are not language.
    QList<std::pair<int, int>> skipped;
    // Collects, as block-relative ranges, every fragment that is a link or inline code.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.isValid())
            continue;
        const QTextCharFormat cf = f.charFormat();
        if (cf.isAnchor() || !cf.anchorHref().isEmpty() || cf.boolProperty(Qmdoc::CodeMark))
            skipped.append({f.position() - block.position(), f.position() - block.position() + f.length()});
    }
    const auto isSkipped = [&skipped](int from, int to) {
        for (const auto &s : skipped) {
            // The ranges are half-open, so a word merely touching a skipped fragment is still
            // checked.
            if (from < s.second && to > s.first)
                return true;
        }
        return false;
    };

    const QString text = block.text();
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        while (i < n && isSeparator(text.at(i)))
            ++i;
        const int chunkStart = i;
        // A chunk runs from separator to separator. An address chunk is skipped whole, so none of
        // its pieces are flagged.
        while (i < n && !isSeparator(text.at(i)))
            ++i;
        const int chunkEnd = i;
        if (chunkStart == chunkEnd || isAddress(QStringView(text).mid(chunkStart, chunkEnd - chunkStart)))
            continue;
        int j = chunkStart;
        while (j < chunkEnd) {
            if (!isWordChar(text.at(j))) {
                ++j;
                continue;
            }
            const int start = j;
            bool digits = false;
            // For example, "well-known," gives the single word "well-known": the hyphen is
            // followed by 'k', but the comma is dropped. "don't" stays one word as well.
            while (j < chunkEnd
                   && (isWordChar(text.at(j))
                       || (isJoiner(text.at(j)) && j + 1 < chunkEnd && isWordChar(text.at(j + 1))))) {
                digits = digits || text.at(j).isNumber();
                ++j;
            }
            // Any digit drops the whole word, as with "mp3".
            if (!digits && !isSkipped(start, j))
                words.append({start, j - start});
        }
    }
    return words;
}

void SpellHighlighter::highlightBlock(const QString &text)
{
    if (!enabled || lang.isEmpty())
        return;
    const QTextBlock block = currentBlock();
    const int pos = block.position();
    const int end = pos + int(text.size());
    // The block is checked when it overlaps the recorded change. For example, typing one character
    // at 100 gives range 100 to 101, which a block spanning 80 to 120 overlaps.
    const bool now = checkingNow || (changeFrom >= 0 && end >= changeFrom && pos <= changeEnd);
    if (!now) {
        // Checked later: meanwhile the underlines stay as they were.
        for (const QTextLayout::FormatRange &r : block.layout()->formats()) {
            if (isSpellingFormat(r.format))
                setFormat(r.start, r.length, r.format);
        }
        // restartQueued makes one queued restart serve every block deferred in the same pass.
        if (!std::exchange(restartQueued, true))
            QMetaObject::invokeMethod(this, &SpellHighlighter::restartSweep, Qt::QueuedConnection);
        return;
    }
    SpellChecker *checker = SpellChecker::instance();
    // The cursor offset within this block, or -1 when the word being typed lies elsewhere.
    const int typing = typingAt >= pos && typingAt <= end ? typingAt - pos : -1;
    const QTextCharFormat underline = spellingFormat();
    for (const auto &[start, length] : checkedWords(block)) {
        // A cursor at either end of a word counts as inside it. For example, with "helo|" the
        // cursor sits at offset 4 and the word at (0, 4), so the word is skipped.
        if (typing >= start && typing <= start + length)
            continue;
        if (!checker->isCorrect(lang, text.mid(start, length)))
            setFormat(start, length, underline);
    }
}

void SpellHighlighter::onContentsChange(int from, int removed, int added)
{
    // Pending sweep ranges are moved along with the text, so they still cover the same blocks.
    for (auto &range : todo) {
        range.first = mapped(range.first, from, removed, added);
        range.second = mapped(range.second, from, removed, added);
    }
    // For a long insertion there is no immediate range. Its blocks take the deferred path in
    // highlightBlock, which queues a full sweep. lastEdit is not restarted here, so that sweep
    // does not pause.
    if (added > kCheckAtOnce) {
        changeFrom = changeEnd = -1;
        typingAt = -1;
        return;
    }
    // As far as the highlighter goes: after a removal, into the next block too.
    changeFrom = from;
    // The extra character covers removals that join two blocks, such as deleting a paragraph
    // break.
    changeEnd = from + added + (removed > 0 ? 1 : 0);
    lastEdit.start();

    // Typing (or deleting) at the cursor within a word keeps that word unflagged.
    const QTextCursor c = editor->textCursor();
    // This counts as typing when the cursor sits just after the inserted text, or at the removal
    // point after a pure deletion, with no selection.
    bool typing = !c.hasSelection() && (removed > 0 || added > 0)
                  && ((added > 0 && c.position() == from + added) || (added == 0 && c.position() == from));
    // Every inserted character must be a word or joiner character. Typing a space or pasting
    // punctuation ends the word, so it is checked at once.
    for (int p = from; typing && p < from + added; ++p)
        typing = isWordChar(document()->characterAt(p)) || isJoiner(document()->characterAt(p));
    typingAt = typing ? c.position() : -1;
}

void SpellHighlighter::onCursorMoved()
{
    if (typingAt < 0)
        return;
    const int now = editor->textCursor().position();
    if (now == typingAt)
        return;
    const QTextBlock block = document()->findBlock(typingAt);
    // Word bounds are found around the old typing position. A cursor that moved within them
    // without selecting keeps the word exempt.
    if (block.isValid() && block.contains(now)) {
        // Still within the word being typed (moved inside it): not left yet.
        const QString text = block.text();
        const int at = typingAt - block.position();
        int start = at, end = at;
        while (start > 0 && (isWordChar(text.at(start - 1)) || isJoiner(text.at(start - 1))))
            --start;
        while (end < text.size() && (isWordChar(text.at(end)) || isJoiner(text.at(end))))
            ++end;
        const int offset = now - block.position();
        if (offset >= start && offset <= end && !editor->textCursor().hasSelection()) {
            typingAt = now;
            return;
        }
    }
    // Checking the block immediately makes the finished word show its underline as soon as the
    // cursor leaves it.
    typingAt = -1;
    if (block.isValid())
        checkBlockNow(block);
}

void SpellHighlighter::checkBlockNow(const QTextBlock &block)
{
    // checkingNow makes highlightBlock check instead of deferring. rehighlightBlock runs
    // highlightBlock synchronously, so the flag is cleared right after.
    checkingNow = true;
    rehighlightBlock(block);
    checkingNow = false;
}

void SpellHighlighter::restartSweep()
{
    restartQueued = false;
    todo.clear();
    if (!enabled || lang.isEmpty()) {
        sweepTimer.stop();
        return;
    }
    // The blocks on screen first, then those below them, then those above.
    const int top = editor->cursorForPosition(QPoint(0, 0)).block().position();
    const int end = document()->characterCount();
    todo.append({top, end});
    if (top > 0)
        todo.append({0, top});
    sweepTimer.start(0, this);
}

void SpellHighlighter::timerEvent(QTimerEvent *event)
{
    // Other timers belong to QSyntaxHighlighter, which still needs their events.
    if (event->timerId() == sweepTimer.timerId())
        sweepStep();
    else
        QSyntaxHighlighter::timerEvent(event);
}

void SpellHighlighter::sweepStep()
{
    // Waits only the rest of the quiet period. For example, 120 ms after an edit, the timer is set
    // for 180 ms.
    if (lastEdit.isValid() && lastEdit.elapsed() < kQuietAfterEdit) {
        sweepTimer.start(int(kQuietAfterEdit - lastEdit.elapsed()), this);
        return;
    }
    // The timer is re-armed before the loop, so returning early on the budget continues on the
    // next event-loop pass.
    sweepTimer.start(0, this);
    QElapsedTimer clock;
    clock.start();
    QTextDocument *doc = document();
    while (!todo.isEmpty()) {
        auto &range = todo.first();
        // A range is used up once its start reaches its end. An invalid block also covers a start
        // past the document's end.
        QTextBlock block = range.first < range.second ? doc->findBlock(range.first) : QTextBlock();
        if (!block.isValid()) {
            todo.removeFirst();
            continue;
        }
        // The start moves past the block before checking it, so each block of a range is checked
        // once.
        range.first = block.position() + block.length();
        checkBlockNow(block);
        // The budget is tested after each block, so every step checks at least one block.
        if (clock.nsecsElapsed() >= kStepBudget)
            return;
    }
    sweepTimer.stop();
}

void SpellHighlighter::clearAll()
{
    todo.clear();
    sweepTimer.stop();
    typingAt = -1;
    // Only the blocks with formats: a long document is not gone through twice.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        // With spelling off or no language, highlightBlock sets nothing, so rehighlighting a block
        // strips its underlines.
        if (!b.layout()->formats().isEmpty())
            rehighlightBlock(b);
    }
}

QList<QAction *> SpellHighlighter::contextActions(int position, QObject *parent)
{
    QList<QAction *> actions;
    const QTextBlock block = document()->findBlock(position);
    if (!enabled || !block.isValid())
        return actions;
    const int offset = position - block.position();
    int start = -1, length = 0;
    for (const QTextLayout::FormatRange &r : block.layout()->formats()) {
        // The end is inclusive, so a click just after a flagged word still finds it.
        if (isSpellingFormat(r.format) && offset >= r.start && offset <= r.start + r.length) {
            start = block.position() + r.start;
            length = r.length;
            break;
        }
    }
    if (start < 0)
        return actions;
    const QString word = block.text().mid(start - block.position(), length);
    SpellChecker *checker = SpellChecker::instance();
    for (const QString &suggestion : checker->suggestions(lang, word, 5)) {
        auto *a = new QAction(suggestion, parent);
        connect(a, &QAction::triggered, this, [this, start, length, word, suggestion] {
            QTextCursor c(document());
            c.setPosition(start);
            c.setPosition(start + length, QTextCursor::KeepAnchor);
            // The word is compared again when the action runs, because the menu's positions are
            // fixed when it is built.
            if (c.selectedText() != word) // changed meanwhile
                return;
            // insertText replaces the selection as a single undo step.
            c.insertText(suggestion);
        });
        actions.append(a);
    }
    auto *add = new QAction(tr("Add to Dictionary"), parent);
    // Using the checker as context disconnects the actions if the checker is deleted.
    connect(add, &QAction::triggered, checker, [checker, word] { checker->addToDictionary(word); });
    auto *ignore = new QAction(tr("Ignore All"), parent);
    connect(ignore, &QAction::triggered, checker, [checker, word] { checker->ignoreAll(word); });
    actions << add << ignore;
    return actions;
}
