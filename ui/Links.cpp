/*
 * Reads and rewrites link formatting in a QTextDocument. normalizedAddress turns what the user
 * typed into a target. linkAt finds the run of same-target fragments at a position. setLink
 * rewrites a selection's character formats through reformat, which gathers clamped fragment pieces
 * first and then applies only real changes in one edit block. withoutLink strips the anchor and
 * the look the link added, so text can be relinked or made plain. editLink ties these together
 * behind a prompt, and typingWouldExtendLink compares the formats on both sides of the caret using
 * formatAfter.
 */
#include "Links.h"

#include "Qmdoc.h"
#include "QmdocVocabulary.h"

#include <QCoreApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

namespace {

QString trLinks(const char *text)
{
    return QCoreApplication::translate("Links", text);
}

// The format of the character at pos (the one after pos), or an invalid one.
QTextCharFormat formatAfter(const QTextDocument *doc, int pos)
{
    const QTextBlock block = doc->findBlock(pos);
    // A block's last position (length - 1) is its separator, not a character, so it has no format:
    // a block at 10 with length 6 holds text at 10..14, and pos 15 returns an invalid format.
    if (!block.isValid() || pos >= block.position() + block.length() - 1)
        return QTextCharFormat();
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (pos >= f.position() && pos < f.position() + f.length())
            return f.charFormat();
    }
    return QTextCharFormat();
}

bool isLink(const QTextCharFormat &f)
{
    return f.isAnchor() && !f.anchorHref().isEmpty();
}

// Every fragment between from and to, cut to that range, gets edit(format).
template <typename Edit>
void reformat(QTextDocument *doc, int from, int to, QTextCursor &c, Edit edit)
{
    struct Piece
    {
        int start, end;
        QTextCharFormat format;
    };
    QList<Piece> pieces;
    // Pieces are all collected before any format is set, so the walk over fragments is never run
    // on a document that is being changed.
    for (QTextBlock b = doc->findBlock(from); b.isValid() && b.position() < to; b = b.next()) {
        for (QTextBlock::iterator it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Each fragment is clamped to [from, to): a fragment covering 5..12 with from 8 and to
            // 10 gives the piece 8..10.
            const int s = std::max(from, f.position());
            const int e = std::min(to, f.position() + f.length());
            if (s < e)
                pieces.append({s, e, f.charFormat()});
        }
    }
    // Text already as asked is left alone: nothing to change, no edit and no undo step.
    QList<Piece> changes;
    for (const Piece &p : std::as_const(pieces)) {
        const QTextCharFormat changed = edit(p.format);
        if (changed != p.format)
            changes.append({p.start, p.end, changed});
    }
    if (changes.isEmpty())
        return;
    // The edit block groups every setCharFormat, so the whole change undoes as one step.
    c.beginEditBlock();
    for (const Piece &p : std::as_const(changes)) {
        c.setPosition(p.start);
        c.setPosition(p.end, QTextCursor::KeepAnchor);
        c.setCharFormat(p.format);
    }
    c.endEditBlock();
}

} // namespace

namespace Links {

QString normalizedAddress(const QString &typed)
{
    const QString a = typed.trimmed();
    if (a.isEmpty())
        return a;
    // A scheme, unless what follows the colon is a port ("example.org:8080/x").
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:(?!\\d+(?:[/?#]|$))"));
    if (scheme.match(a).hasMatch())
        return a;
    if (a.startsWith(QLatin1String("//")))
        return QStringLiteral("https:") + a;
    static const QRegularExpression email(QStringLiteral("^[^@\\s/:]+@[^@\\s/:]+\\.[A-Za-z]{2,}$"));
    if (email.match(a).hasMatch())
        return QStringLiteral("mailto:") + a;
    static const QRegularExpression host(QStringLiteral(
        "^(?:www\\.[^/?#\\s]+|localhost|[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}|\\d{1,3}(?:\\.\\d{1,3}){3})"
        "(?::\\d+)?(?:[/?#]\\S*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    if (host.match(a).hasMatch())
        return QStringLiteral("https://") + a;
    return a;
}

Range linkAt(const QTextDocument *doc, int pos)
{
    Range r;
    if (!doc)
        return r;
    QTextCharFormat f = formatAfter(doc, pos);
    int seed = pos;
    // The character after pos is tried first. Only within the same block does it fall back to the
    // one before, so a caret just past a link's last character still finds that link.
    if (!isLink(f) && pos > 0) {
        const QTextBlock block = doc->findBlock(pos);
        if (pos > block.position()) {
            f = formatAfter(doc, pos - 1);
            seed = pos - 1;
        }
    }
    if (!isLink(f))
        return r;
    const QString href = f.anchorHref();
    const QTextBlock block = doc->findBlock(seed);
    QList<QTextFragment> frags;
    int at = -1;
    // Collects the seed block's fragments and records the index of the one holding seed.
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        if (seed >= frag.position() && seed < frag.position() + frag.length())
            at = int(frags.size());
        frags.append(frag);
    }
    if (at < 0)
        return r;
    const auto same = [&href](const QTextFragment &frag) {
        return isLink(frag.charFormat()) && frag.charFormat().anchorHref() == href;
    };
    int first = at, last = at;
    // Widens while neighbours carry the same target, whatever their other marks. With [bold link
    // a][plain link a][text] and seed in the second fragment, first is 0 and last is 1. The search
    // stops at block edges.
    while (first > 0 && same(frags.at(first - 1)))
        --first;
    while (last + 1 < frags.size() && same(frags.at(last + 1)))
        ++last;
    const int start = frags.at(first).position();
    const int end = frags.at(last).position() + frags.at(last).length();
    r.start = start;
    r.end = end;
    r.href = href;
    return r;
}

QTextCharFormat withoutLink(QTextCharFormat f)
{
    f.clearProperty(QTextFormat::IsAnchor);
    f.clearProperty(QTextFormat::AnchorHref);
    f.clearProperty(Qmdoc::LinkAttrs);
    // Colour and underline are cleared only when their flags say the link set them, so a run's own
    // colour or underline survives.
    if (f.boolProperty(Qmdoc::LinkLookColor))
        f.clearForeground();
    f.clearProperty(Qmdoc::LinkLookColor);
    if (f.boolProperty(Qmdoc::LinkLookUnderline)) {
        f.clearProperty(QTextFormat::TextUnderlineStyle);
        f.clearProperty(QTextFormat::FontUnderline);
    }
    f.clearProperty(Qmdoc::LinkLookUnderline);
    return f;
}

void setLink(QTextCursor cursor, const QString &href)
{
    QTextDocument *doc = cursor.document();
    const int from = cursor.selectionStart(), to = cursor.selectionEnd();
    if (!doc || from >= to)
        return;
    QTextCursor c(doc);
    reformat(doc, from, to, c, [&href](const QTextCharFormat &f) {
        // The old link is stripped first, so a previous target's look never lingers under the new
        // one.
        return href.isEmpty() ? withoutLink(f) : Qmdoc::linkFormat(withoutLink(f), href);
    });
}

bool typingWouldExtendLink(const QTextCursor &cursor)
{
    // Without a link in the cursor's format, typing cannot pick one up.
    if (cursor.hasSelection() || !isLink(cursor.charFormat()))
        return false;
    // Only inside a link (its target on both sides) is typing part of it; at
    // its end, or before it at the start of a line, it is plain text.
    const QTextDocument *doc = cursor.document();
    const int pos = cursor.position();
    // At a block start there is no character before the caret, so before stays invalid and the
    // result is true.
    const QTextCharFormat before = cursor.atBlockStart() ? QTextCharFormat() : formatAfter(doc, pos - 1);
    const QTextCharFormat after = formatAfter(doc, pos);
    // Inside "link" with the same target on both sides the result is false. Just after its last
    // character, after is not that link, so the result is true.
    return !(isLink(before) && isLink(after) && before.anchorHref() == after.anchorHref());
}

void editLink(QWidget *parent, QTextEdit *e)
{
    if (!e || e->isReadOnly())
        return;
    QTextCursor c = e->textCursor();
    QTextDocument *doc = e->document();
    Range existing;
    if (c.hasSelection()) {
        // A link inside the selection lends its address as the one to change.
        for (int p = c.selectionStart(); p < c.selectionEnd() && existing.isEmpty(); ++p)
            existing = linkAt(doc, p);
    } else {
        existing = linkAt(doc, c.position());
    }
    const bool editing = !existing.isEmpty();
    bool ok = false;
    const QString typed = QInputDialog::getText(parent, editing ? trLinks("Edit link") : trLinks("Insert link"),
                                                trLinks("URL:"), QLineEdit::Normal,
                                                editing ? existing.href : QStringLiteral("https://"), &ok);
    if (!ok)
        return;
    const QString href = normalizedAddress(typed);
    if (c.hasSelection()) {
        // Empty removes any link from the selection; the words stay.
        setLink(c, href);
        return;
    }
    // With no selection on a link, the whole found range is relinked, or unlinked when href is
    // empty.
    if (editing) {
        QTextCursor range(doc);
        range.setPosition(existing.start);
        range.setPosition(existing.end, QTextCursor::KeepAnchor);
        setLink(range, href);
        return;
    }
    // Without a selection or link there is nothing to unlink, so an empty address does nothing.
    if (href.isEmpty())
        return;
    // Nothing selected: the address is also the link's text, and what is typed
    // after it is no part of the link.
    const QTextCharFormat plain = e->currentCharFormat();
    c.insertText(typed.trimmed(), Qmdoc::linkFormat(withoutLink(plain), href));
    e->setTextCursor(c);
    // Resetting the current format after the insert keeps the next typed characters out of the
    // link.
    e->setCurrentCharFormat(withoutLink(plain));
}

} // namespace Links
