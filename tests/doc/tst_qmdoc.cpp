/*
 * Tests the Qmdoc conversion between JSON document trees and QTextDocument in both directions.
 * Loading is checked against describe(), a one-line text summary of blocks and runs, and saving is
 * checked by building documents with QTextCursor and comparing the tree that comes out.
 * Whole-document properties run over a corpus of trees from DocTreeCheck and over the load cases:
 * one round trip gives the writer's shape, a second changes nothing, and the text, links and block
 * positions collected by keep() survive. Other tests look at list numbering through numbering(),
 * editing a loaded list against one built by hand, undo and layout state after a load, malformed
 * input, and the chunked Qmdoc::Content form compared with whole trees.
 */
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "QmdocContent.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFontDatabase>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <functional>

using Build = std::function<void(QTextCursor &)>;
// Registering the type lets a document-building lambda be a data column in save_data.
Q_DECLARE_METATYPE(Build)

namespace {

// On a parse error it warns and returns an empty object, so the row still runs on an empty tree
// and fails at its comparison rather than crashing.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        qWarning("bad JSON in the test table: %s", qPrintable(err.errorString()));
    return d.object();
}

// Trees are compared as compact JSON strings, so a failing QCOMPARE prints both trees in readable
// form.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// One line per block, blocks joined by " | ":
//   h<level>  heading level present     ul<n>/ol<n>/list<n>  in the n-th list (disc, decimal, other),
//                                       then ":<indent>" when the list is nested
//   q<n>      indent                    bc:<weight>/<size>   block character format
//   item<d>   continues an item at depth d      quote<d>#<id>  inside d quotes
//   code#<id>[:<language>]  a code block's line  hr  a horizontal rule
//   'text'flags  one run per fragment: b bold (700), w<n> other weight, p<n> point size, i,
//                u single underline (not a link's look), s strike, c inline code, f the code
//                family alone, a<href> link (its look included), ? any other property
QString describe(QTextDocument *doc)
{
    // A run counts as the code family only when its family list equals this one-element list
    // exactly.
    const QStringList fixed{QFontDatabase::systemFont(QFontDatabase::FixedFont).family()};
    QStringList blocks;
    // Lists are recorded in the order they are first met, so the number after ul/ol/list is that
    // list's position in the document, e.g. the second list met is 1.
    QList<QTextList *> lists;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QStringList parts;
        const QTextBlockFormat bf = b.blockFormat();
        if (bf.hasProperty(QTextFormat::HeadingLevel))
            parts << QStringLiteral("h%1").arg(bf.headingLevel());
        if (QTextList *list = b.textList()) {
            if (!lists.contains(list))
                lists << list;
            const auto style = list->format().style();
            const QString kind = style == QTextListFormat::ListDisc      ? QStringLiteral("ul")
                                 : style == QTextListFormat::ListDecimal ? QStringLiteral("ol")
                                                                         : QStringLiteral("list");
            QString part = kind + QString::number(lists.indexOf(list));
            // Indent 1 is the top level and is left out; a nested list at indent 2 shows as, for
            // example, "list1:2".
            if (list->format().indent() != 1)
                part += QStringLiteral(":%1").arg(list->format().indent());
            parts << part;
        }
        if (bf.indent())
            parts << QStringLiteral("q%1").arg(bf.indent());
        if (bf.hasProperty(Qmdoc::ItemDepth))
            parts << QStringLiteral("item%1").arg(bf.intProperty(Qmdoc::ItemDepth));
        if (bf.hasProperty(Qmdoc::QuoteDepth))
            parts << QStringLiteral("quote%1#%2").arg(bf.intProperty(Qmdoc::QuoteDepth)).arg(bf.intProperty(Qmdoc::QuoteId));
        if (bf.hasProperty(Qmdoc::OuterQuoteDepth))
            parts << QStringLiteral("outer%1#%2").arg(bf.intProperty(Qmdoc::OuterQuoteDepth)).arg(bf.intProperty(Qmdoc::OuterQuoteId));
        if (bf.hasProperty(Qmdoc::CodeBlockId))
            parts << QStringLiteral("code#%1").arg(bf.intProperty(Qmdoc::CodeBlockId))
                         + (bf.hasProperty(Qmdoc::CodeLanguage) ? QLatin1Char(':') + bf.stringProperty(Qmdoc::CodeLanguage) : QString());
        if (bf.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            parts << QStringLiteral("hr");
        const QTextCharFormat bc = b.charFormat();
        // A block's own character format appears only when it sets weight or point size, as loaded
        // headings do, e.g. "bc:600/21".
        if (bc.hasProperty(QTextFormat::FontWeight) || bc.hasProperty(QTextFormat::FontPointSize))
            parts << QStringLiteral("bc:%1/%2").arg(bc.intProperty(QTextFormat::FontWeight)).arg(bc.doubleProperty(QTextFormat::FontPointSize));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            QString run = QLatin1Char('\'') + it.fragment().text() + QLatin1Char('\'');
            // Counts the format properties the flags below account for; if the format holds more,
            // the run gets a '?', so properties nobody expected show up in the summary.
            int known = 0;
            if (f.hasProperty(QTextFormat::FontWeight)) {
                ++known;
                const int w = f.intProperty(QTextFormat::FontWeight);
                run += w == 700 ? QStringLiteral("b") : QStringLiteral("w%1").arg(w);
            }
            // The "&& ++known" counts the property as a side effect; ++known is never zero here,
            // so the condition depends on hasProperty alone.
            if (f.hasProperty(QTextFormat::FontPointSize) && ++known)
                run += QStringLiteral("p%1").arg(f.doubleProperty(QTextFormat::FontPointSize));
            // Italic is counted whenever it is set, but 'i' is written only when it is true.
            if (f.hasProperty(QTextFormat::FontItalic) && ++known && f.fontItalic())
                run += QLatin1Char('i');
            // The link-look underline flag is a known property; it is not a mark of its own.
            if (f.hasProperty(Qmdoc::LinkLookUnderline))
                known += 1;
            // Look markers: a heading's size and weight, a link's colour.
            known += int(f.hasProperty(Qmdoc::HeadingLook)) + int(f.hasProperty(Qmdoc::LinkLookColor));
            // 'u' marks a real underline only: a single underline that is not the link's look;
            // wave or other styles are counted but print nothing.
            if (f.hasProperty(QTextFormat::TextUnderlineStyle) && ++known && f.underlineStyle() == QTextCharFormat::SingleUnderline
                && !f.boolProperty(Qmdoc::LinkLookUnderline))
                run += QLatin1Char('u');
            if (f.hasProperty(QTextFormat::FontStrikeOut) && ++known && f.fontStrikeOut())
                run += QLatin1Char('s');
            // A code-mark run counts two known properties, the family and CodeMark, and prints
            // 'c'; the fixed family without the mark prints 'f'.
            if (f.hasProperty(QTextFormat::FontFamilies) && f.property(QTextFormat::FontFamilies).toStringList() == fixed) {
                ++known;
                if (f.boolProperty(Qmdoc::CodeMark) && ++known)
                    run += QLatin1Char('c');
                else
                    run += QLatin1Char('f');
            }
            if (f.isAnchor()) {
                known += 3; // anchor, href, the link colour
                run += QLatin1Char('a') + f.anchorHref();
            }
            // Example: a run whose only property is weight 700 has one property and one known, so
            // it prints 'b' and no '?'.
            if (f.properties().size() != known)
                run += QLatin1Char('?');
            parts << run;
        }
        // A block with no flags and no runs prints as an empty string, which is why an empty
        // document describes as "".
        blocks << parts.join(QLatin1Char(' '));
    }
    return blocks.join(QStringLiteral(" | "));
}

// Loads into a fresh document and saves it again; the one load-and-save cycle the property tests
// rely on.
QJsonObject roundTrip(const QJsonObject &tree)
{
    QTextDocument doc;
    Qmdoc::toTextDocument(tree, &doc);
    return Qmdoc::fromTextDocument(&doc);
}

// One load case: a row name, the JSON tree, and the expected describe() output.
struct LoadCase
{
    const char *name;
    const char *tree;
    const char16_t *editor;
};

// Trees and what the editor holds after loading them. Also the edge cases of
// the normalisation property.
const LoadCase kLoadCases[] = {
    {"missing root content", R"({"type":"doc"})", u""},
    {"empty root content", R"({"type":"doc","content":[]})", u""},
    {"new document", R"({"type":"doc","content":[{"type":"paragraph"}]})", u""},
    {"root of another type", R"({"type":"page","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]})", u"'a'"},
    {"first node a list", R"({"content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"c"}]}]})",
     u"ul0 'a' | ul0 'b' | 'c'"},
    {"nothing carries over", R"({"content":[
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"a"}]},
        {"type":"paragraph","content":[{"type":"text","text":"b"}]},
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"d"}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"e"}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"f"}]}]})",
     u"h2 bc:600/21 'a'w600p21 | 'b' | ol0 'c' | 'd' | q1 quote1#1 'e' | 'f'"},
    {"heading levels and sizes", R"({"content":[
        {"type":"heading","attrs":{"level":1}}, {"type":"heading","attrs":{"level":2.0}},
        {"type":"heading","attrs":{"level":3}}, {"type":"heading","attrs":{"level":5}},
        {"type":"heading","attrs":{"level":0}}, {"type":"heading","attrs":{"level":-4}}]})",
     u"h1 bc:600/26 | h2 bc:600/21 | h3 bc:600/17 | h5 bc:600/15 |  | "},
    {"heading levels read as 1", R"({"content":[
        {"type":"heading","attrs":{"level":2.5}}, {"type":"heading","attrs":{"level":"2"}},
        {"type":"heading","attrs":{}}, {"type":"heading"}, {"type":"heading","attrs":{"level":1e12}},
        {"type":"heading","attrs":7}]})",
     u"h1 bc:600/26 | h1 bc:600/26 | h1 bc:600/26 | h1 bc:600/26 | h1 bc:600/26 | h1 bc:600/26"},
    {"heading text shows the heading's size", R"({"content":[{"type":"heading","attrs":{"level":1},"content":[
        {"type":"text","text":"T"},{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})",
     u"h1 bc:600/26 'T'w600p26 'b'bp26"},
    {"line feed in a heading", R"({"content":[{"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"a\nb"}]}]})",
     u"h3 bc:600/17 'a'w600p17 | h3 bc:600/17 'b'w600p17"},
    {"two ordered lists stay apart", R"({"content":[
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]},
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]})",
     u"ol0 'a' | ol1 'b'"},
    {"item with two paragraphs", R"({"content":[{"type":"bulletList","content":[{"type":"listItem","content":[
        {"type":"paragraph","content":[{"type":"text","text":"one"}]},
        {"type":"paragraph","content":[{"type":"text","text":"two","marks":[{"type":"italic"}]}]}]}]}]})",
     u"ul0 'one' | q1 item1 'two'i"},
    {"nested list one level deeper", R"({"content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
            {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"kept"}]}]}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]})",
     u"ul0 'a' | list1:2 'kept' | ul0 'b'"},
    {"empty list keeps one item", R"({"content":[{"type":"paragraph"},{"type":"orderedList"},{"type":"bulletList","content":[]}]})",
     u" | ol0 | ul1"},
    {"quote: one block per child", R"({"content":[{"type":"blockquote","content":[
        {"type":"paragraph","content":[{"type":"text","text":"a"}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"kept"}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]})",
     u"q1 quote1#1 'a' | q2 quote2#2 'kept' | q1 quote1#1 'b'"},
    {"code block", R"({"content":[{"type":"codeBlock","attrs":{"language":"sh"},"content":[
        {"type":"text","text":"make\n","marks":[{"type":"bold"}]},{"type":"text","text":"ctest"}]}]})",
     u"code#1:sh 'make'f | code#1:sh 'ctest'f"},
    {"marks", R"({"content":[{"type":"paragraph","content":[
        {"type":"text","text":"all","marks":[{"type":"strike"},{"type":"underline"},{"type":"italic"},{"type":"bold"}]},
        {"type":"text","text":"code","marks":[{"type":"code"},{"type":"bold"}]},
        {"type":"text","text":"twice","marks":[{"type":"italic"},{"type":"italic"}]},
        {"type":"text","text":"link","marks":[{"type":"link","attrs":{"href":"x"}},{"type":"Bold"}]}]}]})",
     u"'all'bius 'code'bc 'twice'i 'link'ax"},
    {"lenient marks", R"({"content":[{"type":"paragraph","content":[
        {"type":"text","text":"a","marks":{"type":"bold"}},
        {"type":"text","text":"b","marks":["bold",{"type":"italic","attrs":1}]}]}]})",
     u"'a' 'b'i"},
    {"inline nodes that are not text", R"({"content":[{"type":"paragraph","content":[
        {"type":"text","text":"a"},{"type":"hardBreak"},{"type":"link","content":[{"type":"text","text":"x"}]},
        {"type":"text"},{"type":"text","text":7},{"type":"Text","text":"y"},"z",{"type":"text","text":"b","marks":[{"type":"bold"}]}]}]})",
     u"'a\u2028' 'b'b"},
    {"unknown and malformed blocks", R"({"content":[
        1, {"type":"horizontalRule"}, {"type":"Heading","attrs":{"level":2},"content":[{"type":"text","text":"a"}]},
        {"type":"mystery","content":[{"type":"text","text":"b"}]}, {"type":"paragraph","content":"c"}]})",
     u" | hr | 'a' | 'b' | "},
    {"unknown container keeps its text", R"({"content":[{"type":"details","content":[{"type":"detailsRow","content":[
        {"type":"detailsCell","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]},
        {"type":"detailsCell","content":[{"type":"text","text":"y"},{"type":"paragraph","content":[{"type":"text","text":"z"}]}]}]}]}]})",
     u"'x' | 'y' | 'z'"},
    {"item starting with a list", R"({"content":[{"type":"bulletList","content":[{"type":"listItem","content":[
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]}]}]})",
     u"ul0 | ol1:2 'x'"},
    {"link with a refused target still shows", R"({"content":[{"type":"paragraph","content":[
        {"type":"text","text":"run","marks":[{"type":"link","attrs":{"href":"javascript:void 0"}},{"type":"underline"}]}]}]})",
     u"'run'uajavascript:void 0"},
    {"line breaks split blocks", R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"a\r\nb\rc\u2029d"}]}]})",
     u"'a' | 'b' | 'c' | 'd'"},
    {"line separator and object kept", R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"a\u2028b\ufffcc\td"}]}]})",
     u"'a\u2028b\ufffcc\td'"},
};

// Writer-form trees: loading and saving gives each back unchanged.
QJsonObject writerFormTree(int items, const QString &listType)
{
    // The list's item nodes, filled in order.
    QJsonArray list;
    for (int i = 0; i < items; ++i) {
        QJsonArray runs{QJsonObject{{"type", "text"}, {"text", QStringLiteral("item %1").arg(i)}}};
        // Every seventh item, counting from item 0, gets a bold second run; with 300 items that is
        // items 0, 7, …, 294, i.e. 43 of them.
        if (i % 7 == 0)
            runs.append(QJsonObject{{"type", "text"}, {"text", " b"}, {"marks", QJsonArray{QJsonObject{{"type", "bold"}}}}});
        list.append(QJsonObject{{"type", "listItem"}, {"content", QJsonArray{QJsonObject{{"type", "paragraph"}, {"content", runs}}}}});
    }
    // The tree ends with an empty paragraph whose content is an empty array, so a round trip must
    // reproduce "content":[] after the list.
    return QJsonObject{{"type", "doc"},
                       {"content", QJsonArray{QJsonObject{{"type", listType}, {"content", list}},
                                              QJsonObject{{"type", "paragraph"}, {"content", QJsonArray()}}}}};
}

// Weight 0 leaves FontWeight unset instead of setting it, so marked(0, …) carries no weight
// property.
QTextCharFormat marked(int weight, bool italic = false, bool underline = false, bool strike = false)
{
    QTextCharFormat f;
    if (weight)
        f.setFontWeight(weight);
    if (italic)
        f.setFontItalic(true);
    if (underline)
        f.setFontUnderline(true);
    if (strike)
        f.setFontStrikeOut(true);
    return f;
}

// Each call creates one new QTextList, so adjacent calls give separate lists in the document; the
// save tests rely on that to check how adjacent lists are grouped.
void addList(QTextCursor &c, QTextListFormat::Style style, const QStringList &items, bool first = false)
{
    QTextList *list = nullptr;
    for (int i = 0; i < items.size(); ++i) {
        // With first set, the first item takes the cursor's current block; otherwise every item
        // opens a new block.
        if (i > 0 || !first)
            c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        // The first item creates the list and later items are added to it, so all items of one
        // call share a single QTextList.
        if (list)
            list->add(c.block());
        else
            list = c.createList(style);
        c.insertText(items.at(i), QTextCharFormat());
    }
}

} // namespace

// Each *_data slot supplies the rows for the slot of the same name.
class TestQmdoc : public QObject
{
    Q_OBJECT

private slots:
    void load_data();
    void load();
    void save_data();
    void save();
    void writerFormSurvives_data();
    void writerFormSurvives();
    void normalises_data();
    void normalises();
    void kinds_data();
    void kinds();
    void fidelity_data();
    void fidelity();
    void listNumbers_data();
    void listNumbers();
    void loadedListEditsLikeBuiltList();
    void loadLeavesDocumentEditable();
    void visibleEditorLaysOutAfterLoad();
    void badInput_data();
    void badInput();
    void contentForms_data();
    void contentForms();
};

void TestQmdoc::load_data()
{
    // Rows come from kLoadCases; as the cases show, level 2.0 reads as 2, levels 2.5, "2", missing
    // or 1e12 read as 1, and levels 0 and -4 give plain blocks.
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QString>("editor");
    for (const LoadCase &c : kLoadCases)
        QTest::newRow(c.name) << QByteArray(c.tree) << QString::fromUtf16(c.editor);
}

void TestQmdoc::load()
{
    QFETCH(QByteArray, tree);
    QFETCH(QString, editor);
    QTextDocument doc;
    // The document is filled beforehand, so the expected output also proves that the load replaces
    // the old content instead of adding to it.
    doc.setPlainText(QStringLiteral("left over\nfrom before"));
    Qmdoc::toTextDocument(parse(tree), &doc);
    QCOMPARE(describe(&doc), editor);
}

void TestQmdoc::save_data()
{
    // Each row builds a document through a cursor and gives the tree saving it must produce.
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("tree");

    // Even an untouched document saves as one paragraph with an empty content array.
    QTest::newRow("empty editor") << Build([](QTextCursor &) {})
                                  << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[]}]})");
    QTest::newRow("bold first word") << Build([](QTextCursor &c) {
        c.insertText("Bold", marked(QFont::Bold));
        c.insertText(" rest", QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"Bold","marks":[{"type":"bold"}]},{"type":"text","text":" rest"}]}]})");
    // Per the expected tree, Black and ExtraBold weights save as bold and DemiBold does not; a
    // wave underline is dropped; size, colour and family become textStyle attributes, and
    // superscript is a separate mark.
    QTest::newRow("marks in fixed order, weights, underline styles") << Build([](QTextCursor &c) {
        c.insertText("all", marked(QFont::Black, true, true, true));
        c.insertText("demi", marked(QFont::DemiBold));
        c.insertText("heavy", marked(QFont::ExtraBold));
        QTextCharFormat wave;
        wave.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        c.insertText("wave", wave);
        QTextCharFormat dropped;
        dropped.setFontPointSize(30);
        dropped.setForeground(Qt::red);
        dropped.setFontFamilies({QStringLiteral("Consolas")});
        dropped.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        c.insertText("dropped", dropped);
        c.insertText("plain", QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"all","marks":[{"type":"bold"},{"type":"italic"},{"type":"underline"},{"type":"strike"}]},
        {"type":"text","text":"demi"},{"type":"text","text":"heavy","marks":[{"type":"bold"}]},
        {"type":"text","text":"wave"},{"type":"text","text":"dropped","marks":[{"type":"textStyle","attrs":{"color":"#ff0000",
        "fontFamily":"Consolas","fontSize":"30pt"}},{"type":"superscript"}]},{"type":"text","text":"plain"}]}]})");
    // The heading keeps level 4 and gets textAlign "right"; the second block, indent 2 and heading
    // level 0, saves as a plain paragraph; the last insertBlock adds the empty final paragraph.
    QTest::newRow("headings and block formats") << Build([](QTextCursor &c) {
        QTextBlockFormat h;
        h.setHeadingLevel(4);
        h.setAlignment(Qt::AlignRight);
        c.setBlockFormat(h);
        c.insertText("four", marked(QFont::DemiBold));
        QTextBlockFormat quote;
        quote.setIndent(2);
        quote.setHeadingLevel(0);
        c.insertBlock(quote, QTextCharFormat());
        c.insertText("quote", QTextCharFormat());
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":4,"textAlign":"right"},"content":[{"type":"text","text":"four"}]},
        {"type":"paragraph","content":[{"type":"text","text":"quote"}]},{"type":"paragraph","content":[]}]})");
    // Per the expected tree, the disc and lower-alpha lists next to each other merge into one
    // bulletList, the decimal "4" starts an orderedList, and the square "c" starts another
    // bulletList holding the circle list as its sublist.
    QTest::newRow("lists grouped by adjacency, kind and depth") << Build([](QTextCursor &c) {
        addList(c, QTextListFormat::ListDecimal, {"1", "2", "3"}, true);
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.insertText("plain", QTextCharFormat());
        addList(c, QTextListFormat::ListDisc, {"a"});
        addList(c, QTextListFormat::ListLowerAlpha, {"b"});
        addList(c, QTextListFormat::ListDecimal, {"4"});
        addList(c, QTextListFormat::ListSquare, {"c"});
        QTextListFormat nested;
        nested.setStyle(QTextListFormat::ListCircle);
        nested.setIndent(2);
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.createList(nested);
        c.insertText("nested", QTextCharFormat());
        // Copying the nested block's format keeps the new block in the nested list; the expected
        // tree shows the heading level dropped and the block saved as a list item paragraph.
        QTextBlockFormat itemHeading = c.blockFormat();
        itemHeading.setHeadingLevel(2);
        c.insertBlock(itemHeading, QTextCharFormat());
        c.insertText("heading item", QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[
        {"type":"orderedList","content":[
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"1"}]}]},
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]}]},
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"3"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"plain"}]},
        {"type":"bulletList","content":[
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},
        {"type":"orderedList","content":[
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"4"}]}]}]},
        {"type":"bulletList","content":[
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]},
                {"type":"bulletList","content":[
                    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"nested"}]}]},
                    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"heading item"}]}]}]}]}]}]})");
    // Cells save with colspan 1, rowspan 1 and colwidth null, and the block Qt leaves after the
    // table becomes an empty trailing paragraph.
    QTest::newRow("2x2 table") << Build([](QTextCursor &c) {
        c.insertText("before", QTextCharFormat());
        QTextTable *t = c.insertTable(2, 2);
        const char *cells[] = {"r1c1", "r1c2", "r2c1", "r2c2"};
        for (int i = 0; i < 4; ++i) {
            // Row is i / 2 and column i % 2, so i = 3 gives cell (1, 1), "r2c2".
            QTextCursor cell = t->cellAt(i / 2, i % 2).firstCursorPosition();
            cell.insertText(cells[i], QTextCharFormat());
        }
    }) << QByteArray(R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"before"}]},
        {"type":"table","content":[
            {"type":"tableRow","content":[
                {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"r1c1"}]}]},
                {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"r1c2"}]}]}]},
            {"type":"tableRow","content":[
                {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"r2c1"}]}]},
                {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"r2c2"}]}]}]}]},
        {"type":"paragraph","content":[]}]})");
    // The image becomes its own image node and splits the paragraph; the line separator saves as
    // hardBreak; "c" and "d" stay separate runs because only "c" has a textStyle colour.
    QTest::newRow("object, line separator as hard break, unjoined runs") << Build([](QTextCursor &c) {
        c.insertText("a", QTextCharFormat());
        QImage img(2, 2, QImage::Format_RGB32);
        c.document()->addResource(QTextDocument::ImageResource, QUrl("img://x"), img);
        QTextImageFormat image;
        image.setName("img://x");
        c.insertImage(image);
        c.insertText(QString(QChar::LineSeparator) + "b", QTextCharFormat());
        QTextCharFormat red = marked(QFont::Bold);
        red.setForeground(Qt::red);
        c.insertText("c", red);
        c.insertText("d", marked(QFont::Bold));
    }) << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
        {"type":"image","attrs":{"src":"img://x","alt":null,"title":null,"width":null,"height":null}},
        {"type":"paragraph","content":[{"type":"hardBreak"},{"type":"text","text":"b"},
        {"type":"text","text":"c","marks":[{"type":"bold"},{"type":"textStyle","attrs":{"color":"#ff0000"}}]},
        {"type":"text","text":"d","marks":[{"type":"bold"}]}]}]})");
    // Per the expected tree, http(s) with any case, mailto and relative targets are kept;
    // javascript:, file: and a javascript: target hidden behind spaces and a tab save as plain
    // text, as does an anchor without a target.
    QTest::newRow("links: kept targets, refused ones as text, the look is no underline") << Build([](QTextCursor &c) {
        c.insertText("web", Qmdoc::linkFormat(QTextCharFormat(), "HTTPS://q.example/x?y=1"));
        c.insertText("mail", Qmdoc::linkFormat(marked(QFont::Bold), "mailto:a@q.example"));
        c.insertText("under", Qmdoc::linkFormat(marked(0, false, true), "#part"));
        c.insertText("js", Qmdoc::linkFormat(QTextCharFormat(), "javascript:alert(1)"));
        c.insertText("file", Qmdoc::linkFormat(QTextCharFormat(), "file:///etc/passwd"));
        c.insertText("hidden", Qmdoc::linkFormat(QTextCharFormat(), " java\tscript:alert(1)"));
        c.insertText("path", Qmdoc::linkFormat(QTextCharFormat(), "en/x:y"));
        QTextCharFormat bare;
        bare.setAnchor(true);
        c.insertText("no target", bare);
    }) << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"web","marks":[{"type":"link","attrs":{"href":"HTTPS://q.example/x?y=1"}}]},
        {"type":"text","text":"mail","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"mailto:a@q.example"}}]},
        {"type":"text","text":"under","marks":[{"type":"underline"},{"type":"link","attrs":{"href":"#part"}}]},
        {"type":"text","text":"js"},{"type":"text","text":"file"},{"type":"text","text":"hidden"},
        {"type":"text","text":"path","marks":[{"type":"link","attrs":{"href":"en/x:y"}}]},{"type":"text","text":"no target"}]}]})");
    // With the code mark set, bold, italic and the link are all dropped and only "code" remains.
    QTest::newRow("code mark stands alone") << Build([](QTextCursor &c) {
        QTextCharFormat code = marked(QFont::Bold, true);
        code.setProperty(Qmdoc::CodeMark, true);
        c.insertText("x", Qmdoc::linkFormat(code, "https://q.example"));
    }) << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"x","marks":[{"type":"code"}]}]}]})");
    // Both blocks share code block id 7 and save as one codeBlock; the U+2028 inside becomes "\n"
    // and bold is dropped; the rule block typed into saves as a rule followed by a paragraph.
    QTest::newRow("code block lines, rules and typed-into rules") << Build([](QTextCursor &c) {
        QTextBlockFormat code;
        code.setProperty(Qmdoc::CodeBlockId, 7);
        c.setBlockFormat(code);
        c.insertText(QStringLiteral("a\u2028b"), marked(QFont::Bold));
        c.insertBlock(code, QTextCharFormat());
        c.insertText("c", QTextCharFormat());
        QTextBlockFormat rule;
        rule.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
        c.insertBlock(rule, QTextCharFormat());
        c.insertBlock(rule, QTextCharFormat());
        c.insertText("typed", QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[{"type":"codeBlock","content":[{"type":"text","text":"a\nb\nc"}]},
        {"type":"horizontalRule"},{"type":"horizontalRule"},{"type":"paragraph","content":[{"type":"text","text":"typed"}]}]})");
    // A list starting at indent 3 with nothing above saves as a top-level list; "under top" at
    // indent 3 nests just one level under "top", and the ItemDepth 1 block becomes a further
    // paragraph of that item.
    QTest::newRow("indent steps over a level, outdent below the first") << Build([](QTextCursor &c) {
        QTextListFormat deep;
        deep.setStyle(QTextListFormat::ListDecimal);
        deep.setIndent(3);
        c.createList(deep);
        c.insertText("deep first", QTextCharFormat());
        addList(c, QTextListFormat::ListDisc, {"top"});
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
        c.createList(deep);
        c.insertText("under top", QTextCharFormat());
        QTextBlockFormat more;
        more.setProperty(Qmdoc::ItemDepth, 1);
        c.insertBlock(more, QTextCharFormat());
        c.insertText("more of top", QTextCharFormat());
    }) << QByteArray(R"({"type":"doc","content":[
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"deep first"}]}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"top"}]},
            {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"under top"}]}]}]},
            {"type":"paragraph","content":[{"type":"text","text":"more of top"}]}]}]}]})");
}

void TestQmdoc::save()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, tree);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    build(cursor);
    // The HTML is taken before saving and compared afterwards, so saving must not alter the
    // document.
    const QString before = doc.toHtml();
    const QJsonObject saved = Qmdoc::fromTextDocument(&doc);
    QCOMPARE(compact(saved), compact(parse(tree)));
    QCOMPARE(doc.toHtml(), before);
    // The window saves through the cache, which must make the same tree.
    QCOMPARE(QString::fromUtf8(Qmdoc::TreeCache::of(&doc)->content().toJson()), compact(saved));
}

void TestQmdoc::writerFormSurvives_data()
{
    QTest::addColumn<QJsonObject>("tree");
    // Exercises an empty item paragraph, all four basic marks on one run, an empty level-9
    // heading, U+FFFC as text, and non-ASCII text with a surrogate pair after a hard break.
    QTest::newRow("heading, bold word, numbered list") << parse(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Title"}]},
        {"type":"paragraph","content":[{"type":"text","text":"First","marks":[{"type":"bold"}]},{"type":"text","text":" rest"}]},
        {"type":"orderedList","content":[
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"one"}]}]},
            {"type":"listItem","content":[{"type":"paragraph","content":[]}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[
            {"type":"text","text":"x","marks":[{"type":"bold"},{"type":"italic"},{"type":"underline"},{"type":"strike"}]}]}]}]},
        {"type":"heading","attrs":{"level":9},"content":[]},
        {"type":"paragraph","content":[{"type":"text","text":"\ufffc"},{"type":"hardBreak"},{"type":"text","text":" \u05e9\u05dc\u05d5\u05dd \ud83d\ude00"}]}]})");
    // Long lists cross the loader's internal list splits.
    QTest::newRow("long bulleted list") << writerFormTree(300, "bulletList");
    // Long lists go past the loader's internal list splits, so the round trip must join the pieces
    // back into one list.
    QTest::newRow("long numbered list") << writerFormTree(150, "orderedList");
}

void TestQmdoc::writerFormSurvives()
{
    QFETCH(QJsonObject, tree);
    // In writer form, a load and a save must give the input back byte for byte.
    QCOMPARE(compact(roundTrip(tree)), compact(tree));
}

void TestQmdoc::normalises_data()
{
    // Rows are every corpus tree plus every load case's tree.
    QTest::addColumn<QJsonObject>("tree");
    const QStringList files = DocTreeCheck::corpusFiles();
    // An empty corpus fails instead of letting the test pass with no rows.
    QVERIFY2(!files.isEmpty(), qPrintable("no corpus trees in " + DocTreeCheck::corpusDir()));
    for (const QString &name : files) {
        QFile f(DocTreeCheck::corpusDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << parse(f.readAll());
    }
    for (const LoadCase &c : kLoadCases)
        QTest::newRow(c.name) << parse(c.tree);
}

// One load and save gives a tree of the writer's shape; a second changes
// nothing once runs with equal marks are joined.
void TestQmdoc::normalises()
{
    QFETCH(QJsonObject, tree);
    // The first round trip must already give the writer's shape; an empty error string means no
    // rule is broken.
    const QJsonObject once = roundTrip(tree);
    QCOMPARE(DocTreeCheck::writerShapeError(once), QString());
    const QJsonObject twice = roundTrip(once);
    // Runs are joined on both sides first, because a second round trip may cut runs differently
    // without changing the content.
    QCOMPARE(compact(DocTreeCheck::joinRuns(twice)), compact(DocTreeCheck::joinRuns(once)));
}

// Each node kind the web editor writes, in the writer's own form: loading
// gives the editor shown, saving gives the tree back exactly.
void TestQmdoc::kinds_data()
{
    // Each row is a tree in writer form and the describe() output its load must give.
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QString>("editor");
    // Each nesting level is a list of its own with the indent shown after the colon; the nested
    // bullet list uses a style other than disc, so it shows as "list", and the empty last item
    // still gets a block.
    QTest::newRow("nested lists") << QByteArray(R"({"type":"doc","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
            {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},
                {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]},
                                                 {"type":"listItem","content":[{"type":"paragraph","content":[]}]}]}]}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"d"}]}]}]}]})")
                                  << QString::fromUtf16(u"ul0 'a' | list1:2 'b' | ol2:3 'c' | ol2:3 | ul0 'd'");
    // Further children of an item sit at indent 1 with item depth 1, and the code block's two
    // lines share id 1.
    QTest::newRow("item with paragraphs and code") << QByteArray(R"({"type":"doc","content":[{"type":"orderedList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
            {"type":"paragraph","content":[{"type":"text","text":"b"}]},
            {"type":"codeBlock","attrs":{"language":"c"},"content":[{"type":"text","text":"x\ny"}]}]},
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}]})")
        << QString::fromUtf16(u"ol0 'a' | q1 item1 'b' | q1 item1 code#1:c 'x'f | q1 item1 code#1:c 'y'f | ol0 'c'");
    QTest::newRow("hard breaks") << QByteArray(R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"hardBreak"},{"type":"text","text":"a"},{"type":"hardBreak"},
            {"type":"text","text":"b","marks":[{"type":"bold"}]},{"type":"hardBreak"},{"type":"hardBreak"},
            {"type":"text","text":"i","marks":[{"type":"italic"}]},{"type":"hardBreak","marks":[{"type":"italic"}]},
            {"type":"text","text":"j","marks":[{"type":"italic"}]}]},
        {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"one"},{"type":"hardBreak"},{"type":"text","text":"two"}]}]})")
        << QString::fromUtf16(u"'\u2028a\u2028' 'b'b '\u2028\u2028' 'i\u2028j'i | h2 bc:600/21 'one\u2028two'w600p21");
    // A link keeps its other marks: bold shows as 'b' and underline as 'u' before the 'a'.
    QTest::newRow("links") << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"see "},{"type":"text","text":"site","marks":[{"type":"link","attrs":{"href":"https://q.example/a"}}]},
        {"type":"text","text":"mail","marks":[{"type":"bold"},{"type":"link","attrs":{"href":"mailto:x@q.example"}}]},
        {"type":"text","text":"other","marks":[{"type":"link","attrs":{"href":"http://q.example/b"}}]},
        {"type":"text","text":"rel","marks":[{"type":"underline"},{"type":"link","attrs":{"href":"../b#c"}}]}]}]})")
        << QString::fromUtf16(u"'see ' 'site'ahttps://q.example/a 'mail'bamailto:x@q.example 'other'ahttp://q.example/b 'rel'ua../b#c");
    // Link attributes other than href are stored as extra properties, which shows as '?'; the
    // list's start and type are not shown by describe() but must survive the save.
    QTest::newRow("link and list attributes") << QByteArray(R"({"type":"doc","content":[{"type":"paragraph","content":[
        {"type":"text","text":"a","marks":[{"type":"link","attrs":{"href":"x.html","target":"_top","rel":null,"class":"ulink","title":"Rules"}}]},
        {"type":"text","text":"b","marks":[{"type":"link","attrs":{"href":"x.html","target":"_top","rel":null,"class":"ulink","title":"Other"}}]},
        {"type":"text","text":"c","marks":[{"type":"link","attrs":{"href":"x.html"}}]}]},
        {"type":"orderedList","attrs":{"start":3,"type":"1"},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"n"}]}]}]}]})")
        << QString::fromUtf16(u"'a'ax.html? 'b'ax.html? 'c'ax.html | ol0 'n'");
    // Quote ids number blockquote nodes in document order: the second top-level quote is 3 and its
    // inner one 4, hence "outer2#4" for "g", and the third top-level quote is 5; "outer" marks a
    // list block by the quote around it.
    QTest::newRow("lists inside quotes") << QByteArray(R"({"type":"doc","content":[{"type":"blockquote","content":[
        {"type":"paragraph","content":[{"type":"text","text":"a"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},
            {"type":"paragraph","content":[{"type":"text","text":"b2"}]},
            {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"b3"}]}]},
            {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}]},
            {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"d"}]}]}]},
        {"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"e"}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"f"}]}]},
        {"type":"blockquote","content":[{"type":"blockquote","content":[
            {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"g"}]}]}]}]}]},
        {"type":"blockquote","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]}]}]})")
        << QString::fromUtf16(u"q1 quote1#1 'a' | ul0 q1 outer1#1 'b' | q2 item1 outer1#1 'b2' | q3 item1 quote1#2 outer1#1 'b3' | "
                              u"ol1:2 q1 outer1#1 'c' | ul0 q1 outer1#1 'd' | ol2 q1 outer1#1 'e' | q1 quote1#1 'f' | "
                              u"ul3 q2 outer2#4 'g' | ul4 q1 outer1#5 'h'");
    // Adjacent quotes get different ids (1, then 2 and 3, then 4), which keeps them apart on save
    // even when their depths are equal.
    QTest::newRow("adjacent quotes of other nesting") << QByteArray(R"({"type":"doc","content":[
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"blockquote","content":[{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]})")
        << QString::fromUtf16(u"q1 quote1#1 'a' | q2 quote2#3 'b' | q1 quote1#4 'c'");
    // Inside a heading, the code run keeps the heading's weight and size and adds 'c'; the other
    // run shows both bold and italic.
    QTest::newRow("code mark") << QByteArray(R"({"type":"doc","content":[{"type":"heading","attrs":{"level":1},"content":[
        {"type":"text","text":"x","marks":[{"type":"code"}]},{"type":"text","text":"y","marks":[{"type":"bold"},{"type":"italic"}]}]}]})")
        << QString::fromUtf16(u"h1 bc:600/26 'x'w600p26c 'y'bp26i");
    // The code block inside the quote keeps the quote's id, and the empty nested quote still gets
    // a block, "q2 quote2#3".
    QTest::newRow("quotes") << QByteArray(R"({"type":"doc","content":[
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
            {"type":"codeBlock","content":[{"type":"text","text":"k"}]}]},
        {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},
            {"type":"blockquote","content":[{"type":"paragraph","content":[]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"c"}]}]})")
        << QString::fromUtf16(u"q1 quote1#1 'a' | q1 quote1#1 code#1 'k'f | q1 quote1#2 'b' | q2 quote2#3 | 'c'");
    // Each code block has its own id; "a\n\n b\n" loads as four lines, 'a', empty, ' b' and an
    // empty line from the trailing "\n".
    QTest::newRow("code blocks side by side") << QByteArray(R"({"type":"doc","content":[
        {"type":"codeBlock","attrs":{"language":"sh"},"content":[{"type":"text","text":"x"}]},{"type":"codeBlock","content":[]},
        {"type":"codeBlock","content":[{"type":"text","text":"a\n\n b\n"}]}]})")
        << QString::fromUtf16(u"code#1:sh 'x'f | code#2 | code#3 'a'f | code#3 | code#3 ' b'f | code#3");
    QTest::newRow("horizontal rules") << QByteArray(R"({"type":"doc","content":[{"type":"horizontalRule"},
        {"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"horizontalRule"},{"type":"horizontalRule"}]})")
        << QString::fromUtf16(u"hr | 'a' | hr | hr");
    QTest::newRow("quote in a list item") << QByteArray(R"({"type":"doc","content":[{"type":"bulletList","content":[
        {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]},
            {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"q"}]}]},
            {"type":"paragraph","content":[{"type":"text","text":"after"}]}]}]}]})")
        << QString::fromUtf16(u"ul0 'a' | q2 item1 quote1#1 'q' | q1 item1 'after'");
}

// A kind passes only if the load matches the summary, the direct save gives the tree back, and the
// cache's JSON does too.
void TestQmdoc::kinds()
{
    QFETCH(QByteArray, tree);
    QFETCH(QString, editor);
    QTextDocument doc;
    Qmdoc::toTextDocument(parse(tree), &doc);
    QCOMPARE(describe(&doc), editor);
    QCOMPARE(compact(Qmdoc::fromTextDocument(&doc)), compact(parse(tree)));
    QCOMPARE(QString::fromUtf8(Qmdoc::TreeCache::of(&doc)->content().toJson()), compact(parse(tree)));
}

namespace {

// What a save must keep of a tree: its non-space characters in order, each
// link's text and attributes, and per text block where it stands (list depth,
// item start, quote depth), what it is, and where its hard breaks fall (with
// their marks).
struct Kept
{
    // Non-space characters of all text in document order.
    QString characters;
    // One entry per link: its attributes as compact JSON, then its joined text.
    QStringList links;
    // One entry per paragraph, heading, code block or rule, with its position suffix.
    QStringList blocks;
};

// Whitespace is dropped, so "a b\n" and "ab" keep the same characters; the spacing between runs
// and lines is not compared.
QString nonSpace(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

// Walks the tree depth first; lists is the list nesting depth, quotes the quote depth, and
// itemStart marks the first child of a list item.
void keep(const QJsonObject &node, int lists, int quotes, bool itemStart, Kept &kept)
{
    const QString type = node.value("type").toString();
    // Example: the first paragraph of a top-level list item gets "@l1q0*".
    const QString where = QStringLiteral("@l%1q%2%3").arg(lists).arg(quotes).arg(itemStart ? "*" : "");
    const QJsonArray content = node.value("content").toArray();
    if (type == "horizontalRule") {
        kept.blocks << "hr" + where;
        return;
    }
    // A code block is recorded by its newline count, so "a\nb" gives "code1"; the count of lines
    // is kept, not the way they are split into runs.
    if (type == "codeBlock") {
        QString text;
        for (const QJsonValue t : content)
            text += t.toObject().value("text").toString();
        kept.characters += nonSpace(text);
        kept.blocks << QStringLiteral("code%1").arg(text.count('\n')) + where;
        return;
    }
    if (type == "paragraph" || type == "heading") {
        // A heading's level is read with toInt(), so a missing level gives "h0".
        QString block = type == "heading" ? QStringLiteral("h%1").arg(node.value("attrs").toObject().value("level").toInt()) : "p";
        QString linkText, linkHref;
        // Closes the current link, if it has a target, and records it as attributes plus its
        // accumulated text; runs without a link leave nothing.
        auto endLink = [&] {
            if (!linkHref.isEmpty())
                kept.links << linkHref + " " + linkText;
            linkText.clear();
            linkHref.clear();
        };
        for (const QJsonValue v : content) {
            const QJsonObject t = v.toObject();
            // A hard break ends any open link and records how many non-space characters came
            // before it, plus its marks, e.g. "br3[]" after "abc".
            if (t.value("type").toString() == "hardBreak") {
                endLink();
                block += QStringLiteral(" br%1").arg(kept.characters.size())
                         + QString::fromUtf8(QJsonDocument(t.value("marks").toArray()).toJson(QJsonDocument::Compact));
                continue;
            }
            QString href;
            for (const QJsonValue m : t.value("marks").toArray())
                if (m.toObject().value("type").toString() == "link")
                    href = QString::fromUtf8(QJsonDocument(m.toObject().value("attrs").toObject()).toJson(QJsonDocument::Compact));
            // Runs next to each other with the same link attributes add up to one link entry; a
            // change in attributes starts a new one.
            if (href != linkHref)
                endLink();
            linkHref = href;
            linkText += t.value("text").toString();
            kept.characters += nonSpace(t.value("text").toString());
        }
        endLink();
        kept.blocks << block + where;
        return;
    }
    // List items are not recorded themselves: their children go one list level deeper, and only
    // the first child is flagged as the item's start.
    const bool list = type == "bulletList" || type == "orderedList";
    for (const QJsonValue v : content) {
        const QJsonObject child = v.toObject();
        if (list) {
            const QJsonArray itemChildren = child.value("content").toArray();
            for (qsizetype i = 0; i < itemChildren.size(); ++i)
                keep(itemChildren.at(i).toObject(), lists + 1, quotes, i == 0, kept);
        } else {
            // Any other container, the doc or an unknown node included, passes its children
            // through; only a blockquote adds one to the quote depth.
            keep(child, lists, quotes + (type == "blockquote"), false, kept);
        }
    }
}

// Starts the walk at the root with no lists, no quotes and no item start.
Kept kept(const QJsonObject &tree)
{
    Kept out;
    keep(tree, 0, 0, false, out);
    return out;
}

} // namespace

void TestQmdoc::fidelity_data()
{
    // Rows are the corpus trees only; unlike normalises, the load cases are left out.
    QTest::addColumn<QJsonObject>("tree");
    for (const QString &name : DocTreeCheck::corpusFiles()) {
        QFile f(DocTreeCheck::corpusDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTest::newRow(qPrintable(name)) << parse(f.readAll());
    }
}

// A tree the web editor wrote loses nothing it can express by a load and a
// save.
void TestQmdoc::fidelity()
{
    QFETCH(QJsonObject, tree);
    const Kept before = kept(tree);
    const Kept after = kept(roundTrip(tree));
    // A corpus tree with no characters would make the comparisons below vacuous, so it fails here.
    QVERIFY(!before.characters.isEmpty());
    QCOMPARE(after.characters, before.characters);
    QCOMPARE(after.links, before.links);
    QCOMPARE(after.blocks, before.blocks);
}

namespace {

// A paragraph holding a single text run.
QJsonObject paragraph(const QString &text)
{
    return QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}};
}

// A list item whose first paragraph holds text, then the further children.
QJsonObject listItem(const QString &text, const QJsonArray &more = {})
{
    QJsonArray content{paragraph(text)};
    for (const QJsonValue v : more)
        content.append(v);
    return QJsonObject{{"type", "listItem"}, {"content", content}};
}

// A bulletList or orderedList node with the given items.
QJsonObject listOf(bool ordered, const QJsonArray &items)
{
    return QJsonObject{{"type", ordered ? "orderedList" : "bulletList"}, {"content", items}};
}

// A doc node with the given blocks.
QJsonObject docOf(const QJsonArray &content) { return QJsonObject{{"type", "doc"}, {"content", content}}; }

// One line per block as a reader sees it: a list block shows, after one tab
// per nesting level, the number Qt gives it ("3.") and which numbered list it
// is in (#0 for the first), or its bullet's shape. A list whose register of
// blocks disagrees with the document adds a line saying so.
QStringList numbering(QTextDocument *doc)
{
    QStringList out;
    QList<QTextList *> numbered;
    // Counts how many blocks each list was met on, to check against the list's own count at the
    // end.
    QHash<QTextList *, int> seen;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        QTextList *list = b.textList();
        if (!list) {
            out << b.text();
            continue;
        }
        ++seen[list];
        QString marker;
        switch (list->format().style()) {
        case QTextListFormat::ListDecimal:
            if (!numbered.contains(list))
                numbered << list;
            // itemText gives Qt's own number, e.g. "3." for the third item, and "#n" tells which
            // numbered list it belongs to, in order of first meeting.
            marker = list->itemText(b) + QLatin1Char('#') + QString::number(numbered.indexOf(list));
            break;
        case QTextListFormat::ListDisc: marker = QStringLiteral("disc"); break;
        case QTextListFormat::ListCircle: marker = QStringLiteral("circle"); break;
        case QTextListFormat::ListSquare: marker = QStringLiteral("square"); break;
        default: marker = QStringLiteral("style%1").arg(list->format().style()); break;
        }
        // '?' marks a block that the list's item index does not map back to, i.e. the list's
        // register and the document disagree.
        if (list->item(list->itemNumber(b)) != b)
            marker += QLatin1Char('?');
        // One tab per indent level, so top-level items start with one tab and nested ones with
        // two.
        out << QString(list->format().indent(), QLatin1Char('\t')) + marker + QLatin1Char(' ') + b.text();
    }
    // A list whose count differs from the blocks met on it gets an extra line at the end.
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.key()->count() != it.value())
            out << QStringLiteral("a list of %1 blocks holds %2").arg(it.value()).arg(it.key()->count());
    return out;
}

} // namespace

// Every item shows the number (or bullet) the tree gives it, however the
// list was put together, and saving gives the tree back.
void TestQmdoc::listNumbers_data()
{
    // Each row holds a tree, the expected numbering() lines, and whether saving must give the tree
    // back.
    QTest::addColumn<QJsonObject>("tree");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<bool>("roundTrips");

    {
        QJsonArray items;
        QStringList blocks;
        // 3000 items in one list; item i must show as number i + 1 in list #0.
        for (int i = 0; i < 3000; ++i) {
            items.append(listItem(QString("item %1").arg(i)));
            blocks << QString("\t%1.#0 item %2").arg(i + 1).arg(i);
        }
        QTest::newRow("one long numbered list") << docOf({listOf(true, items)}) << blocks << true;
    }
    {
        // Longer than a bullet list is ever split into, with the numbered
        // list inside one item in the middle.
        QJsonArray items;
        QStringList blocks;
        // The nested list's three lines come right after "b19", and since it is the first numbered
        // list it is #0.
        for (int i = 0; i < 40; ++i) {
            blocks << QString("\tdisc b%1").arg(i);
            if (i == 19) {
                items.append(listItem("b19", {listOf(true, {listItem("x"), listItem("y"), listItem("z")})}));
                blocks << "\t\t1.#0 x" << "\t\t2.#0 y" << "\t\t3.#0 z";
            } else {
                items.append(listItem(QString("b%1").arg(i)));
            }
        }
        QTest::newRow("numbered in a long bulleted list") << docOf({listOf(false, items)}) << blocks << true;
    }
    // Two numbered lists with a paragraph between are separate lists, #0 and #1, and the second
    // starts again at 1.
    QTest::newRow("a paragraph between restarts at 1")
        << docOf({paragraph("p0"), listOf(true, {listItem("a"), listItem("b")}), paragraph("p"), listOf(true, {listItem("c"), listItem("d")})})
        << QStringList{"p0", "\t1.#0 a", "\t2.#0 b", "p", "\t1.#1 c", "\t2.#1 d"} << true;
    // Further paragraphs are not list blocks and print as bare text; numbering goes on, so "b" is
    // 2 after "a2".
    QTest::newRow("items with further paragraphs")
        << docOf({listOf(true, {listItem("a", {paragraph("a2")}), listItem("b"), listItem("c", {paragraph("c2"), paragraph("c3")}),
                                listItem("d")})})
        << QStringList{"\t1.#0 a", "a2", "\t2.#0 b", "\t3.#0 c", "c2", "c3", "\t4.#0 d"} << true;
    // Each nested numbered list is a list of its own: "x" and "y" are #1, "z" is #2 and starts
    // again at 1.
    QTest::newRow("numbered in numbered, one list per item")
        << docOf({listOf(true, {listItem("a", {listOf(true, {listItem("x"), listItem("y")})}),
                                listItem("b", {listOf(true, {listItem("z")}), paragraph("b2")}), listItem("c")})})
        << QStringList{"\t1.#0 a", "\t\t1.#1 x", "\t\t2.#1 y", "\t2.#0 b", "\t\t1.#2 z", "b2", "\t3.#0 c"} << true;
    // Qt itself adds the second line to the list; the next item counts on.
    QTest::newRow("line feed in an item") << docOf({listOf(true, {listItem("a\nb"), listItem("c")})})
                                          << QStringList{"\t1.#0 a", "\t2.#0 b", "\t3.#0 c"} << false;
}

void TestQmdoc::listNumbers()
{
    QFETCH(QJsonObject, tree);
    QFETCH(QStringList, blocks);
    QFETCH(bool, roundTrips);
    QTextDocument doc;
    // A document that already holds text shows that the load replaces it before numbering is
    // checked.
    doc.setPlainText(QStringLiteral("left over"));
    Qmdoc::toTextDocument(tree, &doc);
    QCOMPARE(numbering(&doc), blocks);
    // Only rows marked roundTrips must save back unchanged; the line-feed row does not, since the
    // load makes two items out of one.
    if (roundTrips)
        QCOMPARE(compact(Qmdoc::fromTextDocument(&doc)), compact(tree));
}

// A loaded numbered list takes Enter, Backspace, Tab and undo exactly like
// one typed into the editor, and the load leaves nothing to undo.
void TestQmdoc::loadedListEditsLikeBuiltList()
{
    // 300 items, enough for a loaded list that the loader may build in pieces.
    const int n = 300;
    QJsonArray items;
    for (int i = 0; i < n; ++i)
        items.append(listItem(QString("item %1").arg(i)));
    QTextEdit loaded;
    Qmdoc::toTextDocument(docOf({listOf(true, items)}), loaded.document());
    QTextEdit built;
    {
        QTextCursor c(built.document());
        // The hand-built list uses the style Qmdoc reports for a top-level numbered list, so both
        // editors start from the same list format.
        c.createList(Qmdoc::listStyle(true, 1));
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                c.insertBlock();
            c.insertText(QString("item %1").arg(i));
        }
        // Clearing the stacks matches the loaded editor, which must have nothing to undo either.
        built.document()->clearUndoRedoStacks();
    }
    const QStringList original = numbering(built.document());
    QCOMPARE(numbering(loaded.document()), original);
    QVERIFY(!loaded.document()->isUndoAvailable());

    // Applies the same edit to both editors, so their results can be compared line by line.
    auto both = [&](const std::function<void(QTextEdit *)> &act) {
        act(&loaded);
        act(&built);
    };
    // Puts the cursor at the start, or with end set at the end, of the given block number.
    auto placeAt = [](QTextEdit *e, int block, bool end) {
        QTextCursor c(e->document()->findBlockByNumber(block));
        if (end)
            c.movePosition(QTextCursor::EndOfBlock);
        e->setTextCursor(c);
    };

    // Enter at the end of block 149 adds "new" as item 151 and pushes "item 150" to 152; the last
    // item, block 300, becomes number 301.
    both([&](QTextEdit *e) {
        placeAt(e, 149, true);
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClicks(e, "new");
    });
    QCOMPARE(numbering(loaded.document()), numbering(built.document()));
    QCOMPARE(numbering(loaded.document()).mid(149, 3), (QStringList{"\t150.#0 item 149", "\t151.#0 new", "\t152.#0 item 150"}));
    QCOMPARE(numbering(loaded.document()).value(n), QString("\t%1.#0 item %2").arg(n + 1).arg(n - 1));

    // Backspace at the start of block 20 takes that block out of the numbering, so "item 21" in
    // block 21 drops from 22. to 21.
    both([&](QTextEdit *e) {
        placeAt(e, 20, false);
        QTest::keyClick(e, Qt::Key_Backspace);
    });
    QCOMPARE(numbering(loaded.document()), numbering(built.document()));
    QCOMPARE(numbering(loaded.document()).value(21), QString("\t21.#0 item 21"));

    // Tab at the start of block 40 nests that item; then Enter at the end of block 300 and typing
    // "last" add an item.
    both([&](QTextEdit *e) {
        placeAt(e, 40, false);
        QTest::keyClick(e, Qt::Key_Tab);
        placeAt(e, n, true);
        QTest::keyClick(e, Qt::Key_Return);
        QTest::keyClicks(e, "last");
    });
    QCOMPARE(numbering(loaded.document()), numbering(built.document()));
    // Beyond the numbers, the block and run formats must also match, as describe() shows them.
    QCOMPARE(describe(loaded.document()), describe(built.document()));

    // Undoing everything must return to the loaded list exactly, since the load itself left
    // nothing on the stack.
    while (loaded.document()->isUndoAvailable())
        loaded.document()->undo();
    QCOMPARE(numbering(loaded.document()), original);
}

void TestQmdoc::loadLeavesDocumentEditable()
{
    QTextDocument doc;
    QTextCursor typing(&doc);
    // Typing first leaves undo history and the modified flag set, which the load is then expected
    // to clear.
    typing.insertText("typed before");
    // Stands for an editor's own cursor: it must end at the start, not be
    // carried to the end by the load.
    const QTextCursor other(&doc);
    QVERIFY(doc.isUndoAvailable());
    QVERIFY(doc.isModified());

    Qmdoc::toTextDocument(parse(R"({"content":[{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"T"}]},
        {"type":"paragraph","content":[{"type":"text","text":"body"}]}]})"), &doc);
    // After the load nothing can be undone or redone and the document counts as unmodified, while
    // undo recording stays on for later edits.
    QVERIFY(!doc.isUndoAvailable());
    QVERIFY(!doc.isRedoAvailable());
    QVERIFY(!doc.isModified());
    QVERIFY(doc.isUndoRedoEnabled());
    QCOMPARE(other.position(), 0);
    // The loaded content sits in the root frame with no child frames.
    QCOMPARE(doc.rootFrame()->childFrames().size(), 0);
    // With an empty undo stack, undo changes nothing and the loaded text stays.
    doc.undo();
    QCOMPARE(doc.toPlainText(), QStringLiteral("T\nbody"));

    // An edit after the load is one undo step, and undoing it gives the loaded text back.
    QTextCursor after(&doc);
    after.movePosition(QTextCursor::End);
    after.insertText("!");
    QVERIFY(doc.isUndoAvailable());
    doc.undo();
    QCOMPARE(doc.toPlainText(), QStringLiteral("T\nbody"));
}

void TestQmdoc::visibleEditorLaysOutAfterLoad()
{
    QTextEdit editor;
    editor.resize(400, 300);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    // The page size before the load; the width is compared afterwards.
    const QSizeF pageSize = editor.document()->pageSize();

    QJsonArray blocks;
    // 2000 one-line paragraphs, enough to make the viewport scroll.
    for (int i = 0; i < 2000; ++i)
        blocks.append(QJsonObject{{"type", "paragraph"}, {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", QString("line %1").arg(i)}}}}});
    Qmdoc::toTextDocument(QJsonObject{{"type", "doc"}, {"content", blocks}}, editor.document());

    // The editor sets its own width again once the scroll bar shows.
    QVERIFY(editor.document()->pageSize().width() > pageSize.width() - 50);
    const QTextBlock last = editor.document()->lastBlock();
    // The editor's cursor stays at the start after the load.
    QCOMPARE(editor.textCursor().position(), 0);
    // Right after the load the last block has a layout but no lines yet, so laying out the far end
    // is left until after the load.
    QVERIFY(last.layout() && last.layout()->lineCount() == 0);
    // Within 10 s the last block is laid out as a single line.
    QTRY_VERIFY_WITH_TIMEOUT(last.layout() && last.layout()->lineCount() == 1, 10000);
    // Once laid out, the document is taller than the viewport and the scroll bar has a range.
    QTRY_VERIFY(editor.verticalScrollBar()->maximum() > 0);
    // The last block lies below 300 pixels, the editor's height, so it is off screen at the start.
    QVERIFY(editor.document()->documentLayout()->blockBoundingRect(last).top() > 300);
}

// Malformed inputs of the kinds the fuzzer (fuzz/) makes; every input it ever
// finds breaking something joins this table. Each must load, save to the
// writer's shape and then stay stable.
void TestQmdoc::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // U+FDD0 and U+FDD1 are the characters QTextDocument uses to mark the start and end of a
    // frame, here given as plain text.
    QTest::newRow("frame marks in text") << QByteArray(R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"a\ufdd0b\ufdd1c"}]}]})");
    QTest::newRow("lone surrogate") << QByteArray(R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"a\ud800b"}]}]})");
    // Lists inside lists, a quote, a code block and nested nodes without a type, all in one path.
    QTest::newRow("deep nesting") << QByteArray(R"({"content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"blockquote","content":[{"type":"codeBlock","content":[{"content":[{"content":[{"type":"text","text":"x"}]}]}]}]}]}]}]}]}]})");
    // Line-break characters alone, in a code block and in a list item.
    QTest::newRow("only separators") << QByteArray(R"({"content":[{"type":"codeBlock","content":[{"type":"text","text":"\n\n\r\u2029"}]},{"type":"orderedList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"\n"}]}]}]}]})");
    // The smallest 32-bit int as heading level, and NUL and control characters as text.
    QTest::newRow("nul and controls") << QByteArray(R"({"content":[{"type":"heading","attrs":{"level":-2147483648},"content":[{"type":"text","text":"\u0000\u0001\t\u001f"}]}]})");
    // A top-level array: object() of that document is empty.
    QTest::newRow("not an object") << QByteArray(R"([{"type":"paragraph"}])");
    // Truncated JSON gives a null document, whose object() is also empty.
    QTest::newRow("not JSON") << QByteArray("{\"content\":[{\"type\"");
}

void TestQmdoc::badInput()
{
    QFETCH(QByteArray, bytes);
    // Parsed without parse(), so the broken rows raise no warning and simply load an empty object.
    const QJsonObject tree = QJsonDocument::fromJson(bytes).object();
    const QJsonObject once = roundTrip(tree);
    QCOMPARE(DocTreeCheck::writerShapeError(once), QString());
    // A second round trip must change nothing once equal-marked runs are joined.
    QCOMPARE(compact(DocTreeCheck::joinRuns(roundTrip(once))), compact(DocTreeCheck::joinRuns(once)));
}

void TestQmdoc::contentForms_data()
{
    // Chunks of node JSON: "|" between chunks (an empty piece is an empty chunk).
    QTest::addColumn<QByteArray>("left");
    // The same layout for the other side.
    QTest::addColumn<QByteArray>("right");
    // Whether both sides hold the same nodes in the same order.
    QTest::addColumn<bool>("equal");
    // b's keys are written in the order the compact form of the parsed tree writes them, so the
    // chunk bytes can equal compact(tree(...)).
    const QByteArray a = R"({"type":"paragraph"})";
    const QByteArray b = R"({"content":[{"text":"b","type":"text"}],"type":"paragraph"})";
    const QByteArray c = R"({"type":"horizontalRule"})";
    // Left chunks are "a" and "b,c"; right chunks are "a,b", empty and "c": the same three nodes,
    // cut differently.
    QTest::newRow("split differently") << a + "|" + b + "," + c << a + "," + b + "||" + c << true;
    // Empty chunks before and after add no nodes.
    QTest::newRow("empty chunks around") << "|" + a + "|" << a << true;
    QTest::newRow("one node more") << a + "|" + b << a + "|" + b + "|" + c << false;
    QTest::newRow("one byte differs") << a + "|" + b << a + "|" + QByteArray(b).replace("\"b\"", "\"c\"") << false;
    QTest::newRow("nodes swapped") << a + "|" + b << b + "|" + a << false;
    // "|" is two empty chunks and an empty array no chunks at all; both mean no nodes.
    QTest::newRow("no nodes") << QByteArray("|") << QByteArray() << true;
}

// A content's forms give the same bytes and compare as trees.
void TestQmdoc::contentForms()
{
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(bool, equal);
    // An empty input gives no chunks at all, since splitting an empty array would still give one
    // empty chunk.
    const auto chunked = [](const QByteArray &chunks) {
        return Qmdoc::Content::fromNodes(chunks.isEmpty() ? QList<QByteArray>() : chunks.split('|'));
    };
    // Splitting on commas also cuts inside nodes, but joining with commas puts those pieces back;
    // only the empty pieces from empty chunks are lost.
    const auto tree = [](const QByteArray &chunks) {
        const QByteArray nodes = QByteArray(chunks).replace('|', ',');
        QList<QByteArray> parts = nodes.split(',');
        parts.removeAll(QByteArray());
        return parse("{\"type\":\"doc\",\"content\":[" + parts.join(',') + "]}");
    };
    const Qmdoc::Content l = chunked(left);
    const Qmdoc::Content r = chunked(right);
    // The chunks must serialise to the same bytes as the whole tree's compact form.
    QCOMPARE(QString::fromUtf8(l.toJson()), compact(tree(left)));
    // jsonSize() must give the byte length of toJson().
    QCOMPARE(l.jsonSize(), l.toJson().size());
    // Parsing the chunks must give the same object as the whole tree.
    QCOMPARE(l.toObject(), tree(left));
    // Equality must hold both ways round, between chunked forms and between a chunked and a
    // whole-tree form.
    QCOMPARE(l == r, equal);
    QCOMPARE(r == l, equal);
    QCOMPARE(l == Qmdoc::Content(tree(right)), equal);
    QCOMPARE(Qmdoc::Content(tree(left)) == r, equal);
    // != must be the negation of ==.
    QCOMPARE(l != r, !equal);
}

QTEST_MAIN(TestQmdoc)
#include "tst_qmdoc.moc"
