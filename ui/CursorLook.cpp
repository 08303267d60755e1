/*
 * Works out what the ribbon's style, font and size boxes show for an editor. With no selection it
 * reads the format that typing would take. With a selection it walks every fragment the selection
 * overlaps and keeps a heading level, family or size only if every touched paragraph or fragment
 * shares it. Runs that set no family or size of their own fall back to the document's default
 * font.
 */
#include "CursorLook.h"

#include "QmdocLook.h"

#include <QFont>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// The family and size a run is drawn with: its own, or else the document's
// default font's, which text without one of its own takes.
QString familyOf(const QTextCharFormat &f, const QFont &base)
{
    const QStringList families = f.fontFamilies().toStringList();
    if (!families.isEmpty() && !families.first().isEmpty())
        return families.first();
    return base.family();
}

// Point size comes first, then a pixel size converted to points (16 px gives 12 pt), then the
// default font; a default set in pixels has no point size (-1), so QFontInfo supplies it.
double sizeOf(const QTextCharFormat &f, const QFont &base)
{
    if (f.hasProperty(QTextFormat::FontPointSize) && f.fontPointSize() > 0)
        return f.fontPointSize();
    if (f.hasProperty(QTextFormat::FontPixelSize) && f.intProperty(QTextFormat::FontPixelSize) > 0)
        return f.intProperty(QTextFormat::FontPixelSize) * 0.75; // CSS pixels: 96 to the inch
    return base.pointSizeF() > 0 ? base.pointSizeF() : QFontInfo(base).pointSizeF();
}

} // namespace

CursorLook CursorLook::of(const QTextEdit *editor)
{
    CursorLook look;
    if (!editor)
        return look;
    const QTextDocument *doc = editor->document();
    const QFont base = doc->defaultFont();
    const QTextCursor c = editor->textCursor();
    if (c.isNull())
        return look;
    look.headingLevel = Qmdoc::savedHeadingLevel(c.block());
    if (!c.hasSelection()) {
        // What typing here takes.
        const QTextCharFormat typing = editor->currentCharFormat();
        look.fontFamily = familyOf(typing, base);
        look.pointSize = sizeOf(typing, base);
        return look;
    }
    const int from = c.selectionStart();
    const int to = c.selectionEnd();
    bool anyRun = false, mixedFamily = false, mixedSize = false;
    // The block holding the selection's end; the walk below stops there.
    const QTextBlock last = doc->findBlock(to);
    for (QTextBlock b = doc->findBlock(from); b.isValid(); b = b.next()) {
        // Once it is -1 it stays -1, since the check only runs while the level is 0 or more.
        if (look.headingLevel >= 0 && Qmdoc::savedHeadingLevel(b) != look.headingLevel)
            look.headingLevel = -1;
        for (QTextBlock::iterator it = b.begin(); !it.atEnd() && !(mixedFamily && mixedSize); ++it) {
            const QTextFragment frag = it.fragment();
            // A fragment counts if it overlaps the selection at all. A fragment at 5 of length 5
            // ends at 10, so with from = 10 it is skipped.
            if (frag.position() + frag.length() <= from || frag.position() >= to)
                continue;
            const QTextCharFormat f = frag.charFormat();
            const QString family = familyOf(f, base);
            const double size = sizeOf(f, base);
            if (!anyRun) {
                anyRun = true;
                look.fontFamily = family;
                look.pointSize = size;
                continue;
            }
            mixedFamily = mixedFamily || family != look.fontFamily;
            mixedSize = mixedSize || size != look.pointSize;
        }
        // A long selection stops being read once all of it is known to be mixed.
        if (b == last || (mixedFamily && mixedSize && look.headingLevel < 0))
            break;
    }
    // Nothing overlapped, for example when only empty blocks are selected, so the cursor's own
    // format is used.
    if (!anyRun) {
        const QTextCharFormat f = c.charFormat();
        look.fontFamily = familyOf(f, base);
        look.pointSize = sizeOf(f, base);
    }
    if (mixedFamily)
        look.fontFamily.clear();
    if (mixedSize)
        look.pointSize = 0;
    return look;
}
