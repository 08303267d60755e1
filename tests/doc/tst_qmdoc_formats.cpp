// Colours, fonts, sizes, highlights, sub/superscript and alignment through a
// load and a save, per service vocabulary; the writer's attribute rules; the
// heading look.
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "QmdocLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <functional>

using Edit = std::function<void(QTextCursor &)>;
// Registering both types as metatypes lets QTest data columns hold a per-row edit lambda and a
// vocabulary, and lets QFETCH read them back.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Qmdoc::Vocabulary)

namespace {

// Parses a raw-string JSON literal from a test table. On a syntax error it warns with the message
// and the text, then returns the null document's empty object, so the row fails on the next
// comparison instead of crashing.
QJsonObject parse(const char *json)
{
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(json), &err);
    if (err.error != QJsonParseError::NoError)
        qWarning("bad JSON in the test table: %s: %s", qPrintable(err.errorString()), json);
    return d.object();
}

// QJsonObject keeps its keys sorted, so the compact text of two trees is equal whatever order the
// literal wrote its keys in; in the alignment row, the input's textAlign-before-level heading
// still matches the saved level-before-textAlign one. Array order, such as the order of marks,
// still counts.
QString compact(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

QJsonObject paragraphs(const QJsonArray &blocks) { return QJsonObject{{"type", "doc"}, {"content", blocks}}; }

// The formatting a document shows, block by block (" | "): alignment
// (c, r, j), then one entry per run: 'text' with fg<colour>, bg<colour>,
// pt<size>, px<size>, fam<families>, sub, sup, and look<level> for a
// heading's look.
QString looks(QTextDocument *doc)
{
    QStringList blocks;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QStringList parts;
        // Only the horizontal bits are kept, so a stray vertical flag cannot change the letter; a
        // right alignment that also carries Qt::AlignAbsolute still reads as "r".
        const Qt::Alignment a = b.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
        // A block gets a letter only when its format sets alignment explicitly and that alignment
        // is not left, so an explicit left and no alignment both show nothing, just as the writer
        // saves neither.
        if (b.blockFormat().hasProperty(QTextFormat::BlockAlignment) && !(a & Qt::AlignLeft))
            parts << (a & Qt::AlignHCenter ? "c" : a & Qt::AlignJustify ? "j" : "r");
        // Each fragment is a run with one character format; the document joins neighbouring runs
        // with equal formats, which is why "b" and "c" in the highlight row show as the single run
        // 'bc'.
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QString run = QLatin1Char('\'') + it.fragment().text() + QLatin1Char('\'');
            // A foreground flagged with Qmdoc::LinkLookColor is left out, so the string records
            // only colours the text itself carries; the link in the "with other marks" row still
            // shows fg#ff00ff00 because its text style gives a colour.
            if (f.hasProperty(QTextFormat::ForegroundBrush) && !f.boolProperty(Qmdoc::LinkLookColor))
                run += " fg" + f.foreground().color().name(QColor::HexArgb);
            if (f.hasProperty(QTextFormat::BackgroundBrush))
                run += " bg" + f.background().color().name(QColor::HexArgb);
            if (f.hasProperty(QTextFormat::FontPointSize))
                run += QStringLiteral(" pt%1").arg(f.doubleProperty(QTextFormat::FontPointSize));
            if (f.hasProperty(QTextFormat::FontPixelSize))
                run += QStringLiteral(" px%1").arg(f.intProperty(QTextFormat::FontPixelSize));
            if (f.hasProperty(QTextFormat::FontFamilies))
                run += " fam" + f.property(QTextFormat::FontFamilies).toStringList().join(QLatin1Char('/'));
            // A run has a single vertical alignment, so at most one of "sub" and "sup" is ever
            // added.
            if (f.verticalAlignment() == QTextCharFormat::AlignSubScript)
                run += " sub";
            if (f.verticalAlignment() == QTextCharFormat::AlignSuperScript)
                run += " sup";
            // The heading look is shown separately from the point size it brings; a level-2
            // heading run reads "pt21 look2".
            if (f.hasProperty(Qmdoc::HeadingLook))
                run += QStringLiteral(" look%1").arg(f.intProperty(Qmdoc::HeadingLook));
            parts << run;
        }
        blocks << parts.join(QLatin1Char(' '));
    }
    // Blocks are joined with " | " and runs with single spaces, so one string compares the whole
    // document's formatting at once.
    return blocks.join(QStringLiteral(" | "));
}

// These are built once at static initialisation. kFull is what a new cache starts with; kNone is
// the empty set, whose name list vocabularyNames checks is empty.
const Qmdoc::Vocabulary kFull = Qmdoc::fullVocabulary();
const Qmdoc::Vocabulary kNone = Qmdoc::Vocabulary();

} // namespace

// Each private slot is a QTest case. Every slot named with _data fills a table that QTest runs
// through the slot of the same name one row at a time, and every row builds its own QTextDocument,
// so no row sees another's state.
class TestQmdocFormats : public QObject
{
    Q_OBJECT

private slots:
    void bothWays_data();
    void bothWays();
    void edits_data();
    void edits();
    void writerAttributes_data();
    void writerAttributes();
    void cacheFollowsVocabulary();
    void vocabularyNames();
    void headingLook_data();
    void headingLook();
};

void TestQmdocFormats::bothWays_data()
{
    QTest::addColumn<QByteArray>("tree");         // as the web editor writes it
    QTest::addColumn<Qmdoc::Vocabulary>("words"); // the service's
    QTest::addColumn<QString>("look");            // what the editor shows
    QTest::addColumn<QByteArray>("saved");        // what a save writes (and writes again after a reload)

    // The full vocabulary is copied locally for the rows; the two vocabulary rows at the end use
    // kNone and a partial set instead.
    const Qmdoc::Vocabulary full = kFull;
    // Alignment: on paragraphs and headings; left is no attribute.
    QTest::newRow("alignment") << QByteArray(R"J({"type":"doc","content":[
        {"type":"heading","attrs":{"textAlign":"center","level":2},"content":[{"type":"text","text":"T"}]},
        {"type":"paragraph","attrs":{"textAlign":"justify"},"content":[{"type":"text","text":"j"}]},
        {"type":"paragraph","attrs":{"textAlign":"right"},"content":[{"type":"text","text":"r"}]},
        {"type":"paragraph","attrs":{"textAlign":"left"},"content":[{"type":"text","text":"l"}]},
        {"type":"paragraph","attrs":{"textAlign":null},"content":[{"type":"text","text":"n"}]}]})J")
        << full << "c 'T' pt21 look2 | j 'j' | r 'r' | 'l' | 'n'"
        << QByteArray(R"J({"type":"doc","content":[
        {"type":"heading","attrs":{"level":2,"textAlign":"center"},"content":[{"type":"text","text":"T"}]},
        {"type":"paragraph","attrs":{"textAlign":"justify"},"content":[{"type":"text","text":"j"}]},
        {"type":"paragraph","attrs":{"textAlign":"right"},"content":[{"type":"text","text":"r"}]},
        {"type":"paragraph","content":[{"type":"text","text":"l"}]},{"type":"paragraph","content":[{"type":"text","text":"n"}]}]})J");
    // Alignment is read and written on the paragraph inside a list item as on a top-level one, and
    // the second item, which has none, stays bare.
    QTest::newRow("alignment of a list item's paragraph") << QByteArray(R"J({"type":"doc","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"a"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]})J")
        << full << "c 'a' | 'b'"
        << QByteArray(R"J({"type":"doc","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","text":"a"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]})J");
    // Text style as the web editor's HTML reading writes it ("" for none)
    // and as its commands do (null for none); the values shown are saved as
    // written, the others kept.
    QTest::newRow("text style") << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"","color":"#958DF1","fontFamily":"","fontSize":"","lineHeight":""}}],"text":"a"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":null,"color":null,"fontFamily":"Inter","fontSize":"18px","lineHeight":"1.5"}}],"text":"b"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"rgb(255, 0, 0)","fontSize":"14pt","fontFamily":"\"Comic Sans MS\", serif"}}],"text":"c"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"var(--accent)","fontSize":"1.2em","backgroundColor":"#ff0"}}],"text":"d"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"","fontSize":""}}],"text":"e"}]}]})J")
        << full << "'a' fg#ff958df1 'b' px18 famInter 'c' fg#ffff0000 pt14 famComic Sans MS/serif 'd' 'e'"
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#958DF1"}}],"text":"a"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"fontFamily":"Inter","fontSize":"18px","lineHeight":"1.5"}}],"text":"b"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"rgb(255, 0, 0)","fontFamily":"\"Comic Sans MS\", serif","fontSize":"14pt"}}],"text":"c"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#ff0","color":"var(--accent)","fontSize":"1.2em"}}],"text":"d"},
        {"type":"text","text":"e"}]}]})J");
    // An empty colour and a missing attrs object both show the default yellow and are saved as a
    // bare highlight; that makes "b" and "c" one run, so the save has one "bc" node. "var(--x)"
    // cannot be shown as a colour, so it also shows yellow, but its value is saved as written.
    QTest::newRow("highlight") << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#ffc078"}}],"text":"a"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":""}}],"text":"b"},
        {"type":"text","marks":[{"type":"highlight"}],"text":"c"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"var(--x)"}}],"text":"d"}]}]})J")
        << full << "'a' bg#ffffc078 'bc' bg#ffffff00 'd' bg#ffffff00"
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#ffc078"}}],"text":"a"},
        {"type":"text","marks":[{"type":"highlight"}],"text":"bc"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"var(--x)"}}],"text":"d"}]}]})J");
    // The last run carries both scripts but can show only one, subscript here; both marks are
    // still saved, in the writer's order rather than the input's.
    QTest::newRow("sub- and superscript") << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"H"},{"type":"text","marks":[{"type":"subscript"}],"text":"2"},{"type":"text","text":"O x"},
        {"type":"text","marks":[{"type":"superscript"}],"text":"2"},{"type":"text","marks":[{"type":"superscript"},{"type":"subscript"}],"text":"b"}]}]})J")
        << full << "'H' '2' sub 'O x' '2' sup 'b' sub"
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"H"},{"type":"text","marks":[{"type":"subscript"}],"text":"2"},{"type":"text","text":"O x"},
        {"type":"text","marks":[{"type":"superscript"}],"text":"2"},{"type":"text","marks":[{"type":"subscript"},{"type":"superscript"}],"text":"b"}]}]})J");
    // Beside the other marks, in their order; on a link (which keeps its own
    // colour unless the text style gives one) and on hard breaks.
    QTest::newRow("with other marks") << QByteArray(R"J({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[
        {"type":"text","marks":[{"type":"superscript"},{"type":"link","attrs":{"href":"https://q.example","target":"_blank"}},
            {"type":"textStyle","attrs":{"color":"#00ff00","fontSize":"30pt"}},{"type":"bold"}],"text":"a"},
        {"type":"hardBreak","marks":[{"type":"highlight","attrs":{"color":"#ff0000"}}]},
        {"type":"text","marks":[{"type":"code"},{"type":"highlight"}],"text":"c"}]}]})J")
        << full << "'a' fg#ff00ff00 pt30 sup look1 '\u2028' bg#ffff0000 pt26 look1 'c' pt26 famFIXED look1"
        << QByteArray(R"J({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[
        {"type":"text","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"https://q.example","target":"_blank"}},
            {"type":"textStyle","attrs":{"color":"#00ff00","fontSize":"30pt"}},{"type":"superscript"}],"text":"a"},
        {"type":"hardBreak","marks":[{"type":"highlight","attrs":{"color":"#ff0000"}}]},
        {"type":"text","marks":[{"type":"code"}],"text":"c"}]}]})J");
    // A service whose web editor lacks the extensions: they are neither
    // shown nor written.
    QTest::newRow("vocabulary without them") << QByteArray(R"J({"type":"doc","content":[
        {"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","marks":[{"type":"bold"},
        {"type":"textStyle","attrs":{"color":"#ff0000"}},{"type":"highlight"},{"type":"subscript"}],"text":"a"}]}]})J")
        << kNone << "'a'"
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","marks":[{"type":"bold"}],"text":"a"}]}]})J");
    // With only TextAlign and Highlight enabled, the centring and the highlight are shown and
    // saved, while the text style colour and the subscript are dropped from both.
    QTest::newRow("vocabulary with some") << QByteArray(R"J({"type":"doc","content":[
        {"type":"paragraph","attrs":{"textAlign":"center"},"content":[{"type":"text","marks":[
        {"type":"textStyle","attrs":{"color":"#ff0000"}},{"type":"highlight"},{"type":"subscript"}],"text":"a"}]}]})J")
        << Qmdoc::Vocabulary(Qmdoc::Extension::TextAlign | Qmdoc::Extension::Highlight) << "c 'a' bg#ffffff00"
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[
        {"type":"text","marks":[{"type":"highlight"}],"text":"a"}]}]})J");
}

// One row's round trip: read with the row's vocabulary, check the look, save, check the saved tree
// and its shape, then read and save that output again.
void TestQmdocFormats::bothWays()
{
    QFETCH(QByteArray, tree);
    QFETCH(Qmdoc::Vocabulary, words);
    QFETCH(QString, look);
    QFETCH(QByteArray, saved);

    QTextDocument doc;
    // The vocabulary is passed on load as well as on save, so an extension outside it never
    // reaches the document, as the "vocabulary without them" row shows with the plain 'a'.
    Qmdoc::toTextDocument(parse(tree), &doc, words);
    // A code mark shows in the system fixed font, whose family differs from machine to machine, so
    // the row writes FIXED and the real name is put in before comparing.
    look.replace("FIXED", QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    QCOMPARE(looks(&doc), look);
    // The save uses the same vocabulary as the load, so the two vocabulary rows test that it holds
    // on both sides.
    const QJsonObject out = Qmdoc::fromTextDocument(&doc, words);
    QCOMPARE(compact(out), compact(parse(saved)));
    // An empty string from DocTreeCheck::writerShapeError means it found nothing wrong with the
    // saved tree's shape.
    QCOMPARE(DocTreeCheck::writerShapeError(out), QString());
    // The saved tree is the writer's own form: it comes back unchanged,
    // looking the same.
    QTextDocument again;
    // The saved tree has to be a fixed point: reading it must give the same look and saving again
    // the same bytes, or every later save would drift.
    Qmdoc::toTextDocument(out, &again, words);
    QCOMPARE(looks(&again), look);
    QCOMPARE(compact(Qmdoc::fromTextDocument(&again, words)), compact(out));
}

void TestQmdocFormats::edits_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QByteArray>("saved");

    // Puts the anchor at from and the cursor at to, selecting the characters from index from up to
    // to. The first paragraph starts at position 0, so in the styled tree "abc" is 0–3 and "def"
    // 3–6.
    auto select = [](QTextCursor &c, int from, int to) {
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
    };
    // The textStyle run carries four attributes and the highlight keeps upper-case hex, so the
    // rows can see which values survive an edit exactly as read.
    const QByteArray styled = R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#958DF1","fontSize":"18px","lineHeight":"2","backgroundColor":"#eee"}}],"text":"abc"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#FFC078"}}],"text":"def"}]}]})J";
    // mergeCharFormat with only a foreground changes just the colour; the other text style values
    // are saved as read, and the new colour is written as lower-case #123456.
    QTest::newRow("recoloured: the new colour, the rest as read") << styled << Edit([=](QTextCursor &c) {
        select(c, 0, 3);
        QTextCharFormat f;
        f.setForeground(QColor(0x12, 0x34, 0x56));
        c.mergeCharFormat(f);
    }) << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#eee","color":"#123456","fontSize":"18px","lineHeight":"2"}}],"text":"abc"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#FFC078"}}],"text":"def"}]}]})J");
    // Only "b" (1–2) is changed. mergeCharFormat cannot remove a property, so the run's own format
    // is taken, its 18px pixel size is cleared, and the new point size and family are merged in
    // before setting the whole format; "a" and "c" keep 18px and become their own text nodes.
    QTest::newRow("resized in points, other family") << styled << Edit([=](QTextCursor &c) {
        select(c, 1, 2);
        QTextCharFormat f;
        f.setFontPointSize(11.5);
        f.clearProperty(QTextFormat::FontPixelSize);
        f.setFontFamilies({QStringLiteral("Noto Serif")});
        QTextCharFormat g = c.charFormat();
        g.clearProperty(QTextFormat::FontPixelSize);
        g.merge(f);
        c.setCharFormat(g);
    }) << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#eee","color":"#958DF1","fontSize":"18px","lineHeight":"2"}}],"text":"a"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#eee","color":"#958DF1","fontFamily":"Noto Serif","fontSize":"11.5pt","lineHeight":"2"}}],"text":"b"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#eee","color":"#958DF1","fontSize":"18px","lineHeight":"2"}}],"text":"c"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#FFC078"}}],"text":"def"}]}]})J");
    // "d" (3–4) gets a green background, saved as a highlight #00ff00. "f" (5–6) loses its
    // background and becomes plain text. The "x" typed at 2 takes the format of the "b" before it,
    // so the first run becomes "abxc".
    QTest::newRow("highlight recoloured and removed, typing inherits") << styled << Edit([=](QTextCursor &c) {
        select(c, 3, 4);
        QTextCharFormat f;
        f.setBackground(QColor(0, 255, 0));
        c.mergeCharFormat(f);
        select(c, 5, 6);
        QTextCharFormat g = c.charFormat();
        g.clearBackground();
        c.setCharFormat(g);
        c.setPosition(2);
        c.insertText(QStringLiteral("x"));
    }) << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"backgroundColor":"#eee","color":"#958DF1","fontSize":"18px","lineHeight":"2"}}],"text":"abxc"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#00ff00"}}],"text":"d"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#FFC078"}}],"text":"e"},{"type":"text","text":"f"}]}]})J");
    // Setting an empty format over all six characters removes every mark, and the equal runs merge
    // into one plain "abcdef" node.
    QTest::newRow("cleared formatting drops everything") << styled << Edit([=](QTextCursor &c) {
        select(c, 0, 6);
        c.setCharFormat(QTextCharFormat());
    }) << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"abcdef"}]}]})J");
    // Builds every kind of formatting with Qt calls alone, to check how the writer names each one:
    // a foreground becomes a textStyle colour, a background a highlight, point size plus script a
    // textStyle and a script mark, and block alignment textAlign.
    QTest::newRow("made in the editor: colours, sizes, scripts, alignment")
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"abcdef"}]}]})J")
        << Edit([=](QTextCursor &c) {
               select(c, 0, 1);
               QTextCharFormat f;
               // The half-transparent red is saved with its alpha last, as "#ff000080".
               f.setForeground(QColor(255, 0, 0, 128));
               c.mergeCharFormat(f);
               select(c, 1, 2);
               f = QTextCharFormat();
               f.setFontPointSize(14);
               f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
               c.mergeCharFormat(f);
               select(c, 2, 3);
               f = QTextCharFormat();
               f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
               f.setBackground(QColor(255, 255, 0));
               c.mergeCharFormat(f);
               select(c, 3, 4);
               // Qmdoc::linkFormat builds a link format from an empty format and an address; the
               // saved link then has only the href.
               c.mergeCharFormat(Qmdoc::linkFormat(QTextCharFormat(), QStringLiteral("https://q.example")));
               QTextBlockFormat b;
               // The block format applies to the one paragraph holding the selection; right with
               // AlignAbsolute is saved as textAlign "right".
               b.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
               c.mergeBlockFormat(b);
           })
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","attrs":{"textAlign":"right"},"content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#ff000080"}}],"text":"a"},
        {"type":"text","marks":[{"type":"textStyle","attrs":{"fontSize":"14pt"}},{"type":"subscript"}],"text":"b"},
        {"type":"text","marks":[{"type":"highlight","attrs":{"color":"#ffff00"}},{"type":"superscript"}],"text":"c"},
        {"type":"text","marks":[{"type":"link","attrs":{"href":"https://q.example"}}],"text":"d"},{"type":"text","text":"ef"}]}]})J");
}

// Applies a row's edit to a document read from its tree and checks the save, the cache and a
// reopened copy.
void TestQmdocFormats::edits()
{
    QFETCH(QByteArray, tree);
    QFETCH(Edit, edit);
    QFETCH(QByteArray, saved);

    QTextDocument doc;
    // The cache is attached before the load so it follows both the load and the edit; taking it
    // afterwards would not test that it keeps up.
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    Qmdoc::toTextDocument(parse(tree), &doc);
    QTextCursor c(&doc);
    edit(c);
    const QJsonObject out = Qmdoc::fromTextDocument(&doc);
    QCOMPARE(compact(out), compact(parse(saved)));
    // The cache's content must match the compact form of a fresh save byte for byte, so a cache
    // that missed the edit fails here.
    QCOMPARE(cache->content().toJson(), QJsonDocument(out).toJson(QJsonDocument::Compact));
    // Reopened, it looks as it did.
    QTextDocument again;
    Qmdoc::toTextDocument(out, &again);
    // The reopened copy must show the same formatting as the edited document, so nothing is shown
    // that a save loses.
    QCOMPARE(looks(&again), looks(&doc));
}

// Whatever a tree holds, the writer writes the attributes the web editor's
// schema has for each node and mark (values it cannot show kept), and no
// node the schema refuses.
void TestQmdocFormats::writerAttributes_data()
{
    // Each row gives an input tree and the exact tree the writer saves after a load.
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QByteArray>("saved");

    // Found by the fuzzer: a mutated key of a link's attribute.
    QTest::newRow("link attribute keys") << QByteArray(R"J({"content":[{"type":"paragraph","content":[{"type":"text","text":"a",
        "marks":[{"type":"link","attrs":{"href":"https://q.example","target\n":"_blank","rel":"noopener","class":null,"title":{"x":1},"data-x":"1"}}]}]}]})J")
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a",
        "marks":[{"type":"link","attrs":{"href":"https://q.example","rel":"noopener","class":null}}]}]}]})J");
    // Found by the fuzzer: a numbered list with an unknown attribute whose
    // item starts with a code block with a mangled key.
    QTest::newRow("numbered list attributes, item starting with code") << QByteArray(R"J({"content":[{"type":"orderedList",
        "attrs":{"start":3,"tight":true,"type":null},"content":[{"type":"listItem","content":[{"type":"codeBlock",
        "attrs":{"languag\u0000e":"c"},"content":[{"type":"text","text":"x"}]}]}]}]})J")
        << QByteArray(R"J({"type":"doc","content":[{"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem",
        "content":[{"type":"paragraph","content":[]},{"type":"codeBlock","content":[{"type":"text","text":"x"}]}]}]}]})J");
    // Each empty container comes back with the minimum content: an orderedList and a listItem with
    // no content each get an empty paragraph, and a blockquote holding only an empty text node
    // gets one empty paragraph. The unknown "x" on the list is dropped.
    QTest::newRow("empty containers") << QByteArray(R"J({"content":[{"type":"orderedList","attrs":{"x":1}},{"type":"blockquote"},
        {"type":"bulletList","content":[{"type":"listItem"}]},{"type":"blockquote","content":[{"type":"text","text":""}]}]})J")
        << QByteArray(R"J({"type":"doc","content":[{"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[]}]}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[]}]}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[]}]}]})J");
    // An unknown alignment value and the unknown "indent" are both dropped. The bold and subscript
    // attrs disappear, and the textStyle, left with no value it keeps ("colour" is not its key,
    // lineHeight is an object), is dropped entirely. The highlight keeps "#123" but not "opacity",
    // and the heading's "id" and the codeBlock's "wrap" go too.
    QTest::newRow("attributes of other nodes and marks") << QByteArray(R"J({"content":[
        {"type":"paragraph","attrs":{"textAlign":"middle","indent":2},"content":[{"type":"text","text":"a",
            "marks":[{"type":"bold","attrs":{"x":1}},{"type":"textStyle","attrs":{"colour":"red","lineHeight":{"a":1},"fontWeight":"700"}},
            {"type":"highlight","attrs":{"color":"#123","opacity":1}},{"type":"subscript","attrs":{"x":1}}]}]},
        {"type":"heading","attrs":{"level":2,"id":"h"},"content":[{"type":"text","text":"h"}]},
        {"type":"codeBlock","attrs":{"language":"js","wrap":true},"content":[{"type":"text","text":"c"}]}]})J")
        << QByteArray(R"J({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"bold"},{"type":"highlight","attrs":{"color":"#123"}},{"type":"subscript"}]}]},
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"h"}]},
        {"type":"codeBlock","attrs":{"language":"js"},"content":[{"type":"text","text":"c"}]}]})J");
}

// Loads and saves with no vocabulary argument, then checks the tree, its shape and that the cache
// attached beforehand holds the same bytes.
void TestQmdocFormats::writerAttributes()
{
    QFETCH(QByteArray, tree);
    QFETCH(QByteArray, saved);
    QTextDocument doc;
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    Qmdoc::toTextDocument(parse(tree), &doc);
    const QJsonObject out = Qmdoc::fromTextDocument(&doc);
    QCOMPARE(compact(out), compact(parse(saved)));
    QCOMPARE(DocTreeCheck::writerShapeError(out), QString());
    QCOMPARE(cache->content().toJson(), QJsonDocument(out).toJson(QJsonDocument::Compact));
}

// Switching the cache's vocabulary must rebuild its content, and later edits must keep following
// the vocabulary in force.
void TestQmdocFormats::cacheFollowsVocabulary()
{
    QTextDocument doc;
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    // A new cache starts with the full vocabulary, which is why its content matches a save with no
    // vocabulary argument.
    QCOMPARE(cache->vocabulary(), kFull);
    Qmdoc::toTextDocument(parse(R"J({"type":"doc","content":[{"type":"paragraph","attrs":{"textAlign":"center"},"content":[
        {"type":"text","marks":[{"type":"textStyle","attrs":{"color":"#ff0000"}}],"text":"a"}]},
        {"type":"paragraph","content":[{"type":"text","text":"b"}]}]})J"), &doc);
    const QByteArray full = QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact);
    QCOMPARE(cache->content().toJson(), full);
    // After the switch the content has to equal a save with kNone, which loses the centring and
    // the colour, so it must differ from the full save.
    cache->setVocabulary(kNone);
    const QByteArray none = QJsonDocument(Qmdoc::fromTextDocument(&doc, kNone)).toJson(QJsonDocument::Compact);
    QVERIFY(none != full);
    QCOMPARE(cache->content().toJson(), none);
    // The exact bytes show that nothing of alignment or text style remains, with keys in sorted
    // order (content, text, type) because QJsonObject sorts them.
    QCOMPARE(none, QByteArray(R"J({"content":[{"content":[{"text":"a","type":"text"}],"type":"paragraph"},)J"
                              R"J({"content":[{"text":"b","type":"text"}],"type":"paragraph"}],"type":"doc"})J"));
    // Typing "x" at the start after the switch checks that the cache's updates, not just its
    // rebuild, use the new vocabulary.
    QTextCursor(&doc).insertText(QStringLiteral("x"));
    QCOMPARE(cache->content().toJson(), QJsonDocument(Qmdoc::fromTextDocument(&doc, kNone)).toJson(QJsonDocument::Compact));
    // Going back to kFull must bring the colour and alignment back, since the document itself kept
    // them throughout.
    cache->setVocabulary(kFull);
    QCOMPARE(cache->content().toJson(), QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact));
}

void TestQmdocFormats::vocabularyNames()
{
    // The seven names in the order vocabularyNames gives them; the list also converts back to
    // kFull.
    const QStringList all{"table", "image", "textStyle", "textAlign", "highlight", "subscript", "superscript"};
    QCOMPARE(Qmdoc::vocabularyNames(kFull), all);
    QCOMPARE(Qmdoc::vocabularyFromNames(all), kFull);
    // Name matching is exact: "comments" is unknown and "TEXTSTYLE" differs in case, so both are
    // ignored and only Highlight remains.
    QCOMPARE(Qmdoc::vocabularyFromNames({"highlight", "comments", "TEXTSTYLE"}), Qmdoc::Vocabulary(Qmdoc::Extension::Highlight));
    QCOMPARE(Qmdoc::vocabularyNames(kNone), QStringList());
}

void TestQmdocFormats::headingLook_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QString>("look");

    // A level-1 heading with a plain run and a 30pt run, then a paragraph with a plain run and a
    // bold one, so a row can see which sizes come from the look and which belong to the run.
    const QByteArray twoBlocks = R"J({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Head"},
        {"type":"text","text":"big","marks":[{"type":"textStyle","attrs":{"fontSize":"30pt"}}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"body"},{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})J";
    // Level 0 turns the heading into a paragraph: "Head" loses the look while "big" keeps its own
    // 30pt. Level 3 then gives both paragraph runs pt17 look3, the bold one too, because looks()
    // does not show bold.
    QTest::newRow("paragraph made a heading, heading made a paragraph") << twoBlocks << Edit([](QTextCursor &c) {
        c.setPosition(0);
        Qmdoc::setHeadingLevel(c, 0);
        c.movePosition(QTextCursor::NextBlock);
        Qmdoc::setHeadingLevel(c, 3);
    }) << "'Head' 'big' pt30 | 'body' pt17 look3 'b' pt17 look3";
    // Deleting at the end of "p" joins the heading into the paragraph, whose block format wins.
    // Qmdoc::followHeadingLevels then takes the level-2 look off "H", so both characters share one
    // format and show as the single run 'pH'.
    QTest::newRow("heading joined into the paragraph before") << QByteArray(R"J({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"p"}]},{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"H"}]}]})J")
        << Edit([](QTextCursor &c) {
               c.movePosition(QTextCursor::EndOfBlock);
               c.beginEditBlock();
               c.deleteChar();
               c.endEditBlock();
               // The call is outside the edit block, so the undo in headingLook has to take back
               // both steps.
               Qmdoc::followHeadingLevels(c, c.block(), c.block(), true);
           })
        << "'pH'";
    // The paragraph is empty, so the level set on it must also give typed text the look: a second
    // cursor at position 0 types "t", which shows pt21 look2.
    QTest::newRow("empty heading line takes its look for typing") << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph"}]})J")
        << Edit([](QTextCursor &c) {
               Qmdoc::setHeadingLevel(c, 2);
               QTextCursor typing(c.document());
               typing.insertText(QStringLiteral("t"));
           })
        << "'t' pt21 look2";
    // QTextDocument::insertHtml turns the h2 into a heading block; Qmdoc::followHeadingLevels over
    // every block gives it the level-2 look (pt21), while the 24pt span in the paragraph keeps its
    // size as a run with no look.
    QTest::newRow("pasted HTML heading takes the level's look, a big run stays a run")
        << QByteArray(R"J({"type":"doc","content":[{"type":"paragraph"}]})J") << Edit([](QTextCursor &c) {
               c.insertHtml(QStringLiteral("<h2>Pasted</h2><p><span style=\"font-size:24pt\">big</span></p>"));
               Qmdoc::followHeadingLevels(c, c.document()->begin(), c.document()->lastBlock(), true);
           })
        << "'Pasted' pt21 look2 | 'big' pt24";
}

void TestQmdocFormats::headingLook()
{
    QFETCH(QByteArray, tree);
    QFETCH(Edit, edit);
    QFETCH(QString, look);

    QTextDocument doc;
    Qmdoc::toTextDocument(parse(tree), &doc);
    // Undo is enabled only after the load, so undoing every step in the loop below goes back to
    // the loaded state and no further.
    doc.setUndoRedoEnabled(true);
    const QString before = looks(&doc);
    const QByteArray savedBefore = QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact);
    QTextCursor c(&doc);
    edit(c);
    // The look after the edit is compared first; the reload and undo checks that follow also
    // depend on the edit having done its part.
    QCOMPARE(looks(&doc), look);
    // What is saved shows the same after a reload.
    const QJsonObject out = Qmdoc::fromTextDocument(&doc);
    QTextDocument again;
    Qmdoc::toTextDocument(out, &again);
    // The saved tree must reproduce the edited look on reload, so heading level and run sizes have
    // to survive a save.
    QCOMPARE(looks(&again), looks(&doc));
    // Undo takes level and look back together.
    while (doc.isUndoAvailable())
        doc.undo();
    // After undoing everything, both the look and the saved tree must be as they were; an edit
    // that changed the level but left the look behind, or the reverse, fails one of these two
    // checks.
    QCOMPARE(looks(&doc), before);
    QCOMPARE(QJsonDocument(Qmdoc::fromTextDocument(&doc)).toJson(QJsonDocument::Compact), savedBefore);
}

// QTEST_MAIN builds the application object and runs the private slots in the order they are
// declared.
QTEST_MAIN(TestQmdocFormats)
#include "tst_qmdoc_formats.moc"
