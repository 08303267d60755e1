// Tables and images between the tree and the editor's document: exact round
// trips, what the editor shows, bad input, and the fidelity of pages the web
// editor's own parser read (tests/data/tables).
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocLook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace {

// A parse error is only logged as a warning. d.object() is then an empty object, so a broken test
// row shows up as the warning plus a failed comparison, not as a crash.
QJsonObject parse(const QByteArray &json)
{
    QJsonParseError err;
    const QJsonDocument d = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        qWarning("bad JSON in the test table: %s", qPrintable(err.errorString()));
    return d.object();
}

// QJsonObject keeps its keys sorted, so two trees with the same content give the same compact
// bytes whatever key order their literals used; values, nesting and array order must still match.
QByteArray compact(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Loads the tree and saves it again with the same vocabulary, the full one by default; every
// round-trip property below is built on this.
QJsonObject reopened(const QJsonObject &tree, Qmdoc::Vocabulary words = Qmdoc::fullVocabulary())
{
    QTextDocument doc;
    Qmdoc::toTextDocument(tree, &doc, words);
    return Qmdoc::fromTextDocument(&doc, words);
}

// Every "text" of the tree in order, joined.
QString allText(const QJsonValue &node)
{
    // Depth-first and pre-order: a node's own "text" comes before its children's. A paragraph
    // holding "Bolt " and an italic "M4" gives "Bolt M4". A non-object value contributes nothing.
    const QJsonObject o = node.toObject();
    QString out = o.value(QLatin1String("text")).toString();
    for (const QJsonValue c : o.value(QLatin1String("content")).toArray())
        out += allText(c);
    return out;
}

// Pre-order and recursive, so nested matches are found too: a table inside a cell is appended
// after the table that holds it.
void collect(const QJsonValue &node, const QString &type, QJsonArray &out)
{
    const QJsonObject o = node.toObject();
    if (o.value(QLatin1String("type")).toString() == type)
        out.append(o);
    for (const QJsonValue c : o.value(QLatin1String("content")).toArray())
        collect(c, type, out);
}

// A cell as the fidelity property compares it: kind, spans and text.
QString cellKey(const QJsonObject &cell)
{
    // toInt(1) makes a missing span count as 1, and so does a non-numeric one such as the string
    // "2". The Bolt cell of kHeaderTable keys as "tableCell 1x2 'Bolt M4'": its colspan comes
    // first, then its rowspan.
    const QJsonObject attrs = cell.value(QLatin1String("attrs")).toObject();
    return QStringLiteral("%1 %2x%3 '%4'")
        .arg(cell.value(QLatin1String("type")).toString())
        .arg(attrs.value(QLatin1String("colspan")).toInt(1))
        .arg(attrs.value(QLatin1String("rowspan")).toInt(1))
        .arg(allText(cell));
}

// The table's rows, each the keys of its cells.
QList<QStringList> tableRows(const QJsonObject &table)
{
    // Every entry of the table's content counts as a row and every entry of a row as a cell,
    // whatever its type.
    QList<QStringList> rows;
    for (const QJsonValue r : table.value(QLatin1String("content")).toArray()) {
        QStringList cells;
        for (const QJsonValue c : r.toObject().value(QLatin1String("content")).toArray())
            cells << cellKey(c.toObject());
        rows << cells;
    }
    return rows;
}

// Three rows of three columns. Row 0 is a header plus a header spanning two columns. Row 1 has the
// Bolt cell spanning rows 1 and 2 plus two cells. Row 2 has its column 0 covered by Bolt, then one
// cell spanning columns 1 and 2 that holds a paragraph, list, code block and quote. The header
// colwidths [120] and [60,80] give one width per column.
const char *const kHeaderTable = R"({"type":"doc","content":[
    {"type":"paragraph","content":[{"type":"text","text":"before"}]},
    {"type":"table","content":[
        {"type":"tableRow","content":[
            {"type":"tableHeader","attrs":{"colspan":1,"rowspan":1,"colwidth":[120],"align":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"Part"}]}]},
            {"type":"tableHeader","attrs":{"colspan":2,"rowspan":1,"colwidth":[60,80],"align":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"Size"}]}]}]},
        {"type":"tableRow","content":[
            {"type":"tableCell","attrs":{"colspan":1,"rowspan":2,"colwidth":null,"align":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"Bolt "},{"type":"text","marks":[{"type":"italic"}],"text":"M4"}]}]},
            {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null,"align":"center"},"content":[{"type":"paragraph","content":[{"type":"text","text":"4"}]}]},
            {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null,"align":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"20"}]}]}]},
        {"type":"tableRow","content":[
            {"type":"tableCell","attrs":{"colspan":2,"rowspan":1,"colwidth":null,"align":null},"content":[
                {"type":"paragraph","content":[{"type":"text","text":"Two:"}]},
                {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"short"}]}]},
                                                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"long"}]}]}]},
                {"type":"codeBlock","attrs":{"language":"c"},"content":[{"type":"text","text":"nut();\nbolt();"}]},
                {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"quoted"}]}]}]}]}]},
    {"type":"paragraph","content":[{"type":"text","text":"after"}]}]})";

} // namespace

// Each private slot is a test function; a slot ending in _data supplies the rows of the slot of
// the same name.
class TestQmdocTables : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void loadShowsTable();
    void withoutTheExtensions_data();
    void withoutTheExtensions();
    void imageFormat();
    void editedTableSaves();
    void badInput_data();
    void badInput();
    void fidelity_data();
    void fidelity();
};

// Each row must come back byte for byte after compact(), so every attribute is written exactly as
// the writer writes it; attributes left out here are ones the writer also leaves out.
void TestQmdocTables::roundTrip_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::newRow("header row, spans, widths, blocks in cells") << QByteArray(kHeaderTable);
    QTest::newRow("table alone") << QByteArray(R"({"type":"doc","content":[{"type":"table","content":[{"type":"tableRow","content":[
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"tableCell","content":[{"type":"paragraph","content":[]}]}]}]}]})");
    QTest::newRow("two tables in a row, a list after") << QByteArray(R"({"type":"doc","content":[
        {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"1"}]}]}]}]},
        {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"2"}]}]}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]})");
    QTest::newRow("list before a table, empty paragraph after") << QByteArray(R"({"type":"doc","content":[
        {"type":"orderedList","attrs":{"start":1,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]},
        {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"h"}]}]}]},
            {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"t"}]}]}]}]},
        {"type":"paragraph","content":[]}]})");
    QTest::newRow("images: block, in a cell, sizes, no source") << QByteArray(R"({"type":"doc","content":[
        {"type":"image","attrs":{"src":"/api/images/a","alt":"A bolt","title":"Bolt","width":120,"height":80}},
        {"type":"image","attrs":{"src":"https://example.org/b.png","alt":null,"title":null,"width":"300","height":null}},
        {"type":"image","attrs":{"src":null,"alt":"no source"}},
        {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[
            {"type":"image","attrs":{"src":"c.png"}},{"type":"paragraph","content":[{"type":"text","text":"caption"}]}]}]}]},
        {"type":"paragraph","content":[{"type":"text","text":"end"}]}]})");
}

// Exact identity after one load and save, compared as compact JSON.
void TestQmdocTables::roundTrip()
{
    QFETCH(QByteArray, tree);
    const QJsonObject in = parse(tree);
    const QJsonObject out = reopened(in);
    QCOMPARE(compact(out), compact(in));
}

// The table must be the root frame's only child, with "before" and "after" as plain blocks outside
// it.
void TestQmdocTables::loadShowsTable()
{
    QTextDocument doc;
    Qmdoc::toTextDocument(parse(kHeaderTable), &doc);
    const QList<QTextFrame *> frames = doc.rootFrame()->childFrames();
    QCOMPARE(frames.size(), 1);
    auto *table = qobject_cast<QTextTable *>(frames.first());
    QVERIFY(table);
    QCOMPARE(table->rows(), 3);
    QCOMPARE(table->columns(), 3);
    QCOMPARE(doc.begin().text(), QStringLiteral("before"));
    QCOMPARE(doc.lastBlock().text(), QStringLiteral("after"));

    // Header cells, merges and the widths of columns given in pixels.
    QVERIFY(table->cellAt(0, 0).format().boolProperty(Qmdoc::HeaderCell));
    // Row 1 column 1 is the centred "4" cell, which stays an ordinary cell.
    QVERIFY(!table->cellAt(1, 1).format().boolProperty(Qmdoc::HeaderCell));
    // The "Size" header starts at column 1 and spans two; the Bolt cell spans rows 1 and 2.
    QCOMPARE(table->cellAt(0, 1).columnSpan(), 2);
    QCOMPARE(table->cellAt(1, 0).rowSpan(), 2);
    QCOMPARE(table->cellAt(2, 1).columnSpan(), 2);
    // Three constraints for three columns; the [60,80] of the spanning header land on columns 1
    // and 2, so column 2 gets 80.
    const QList<QTextLength> widths = table->format().columnWidthConstraints();
    QCOMPARE(widths.size(), 3);
    QCOMPARE(widths.at(0), QTextLength(QTextLength::FixedLength, 120));
    QCOMPARE(widths.at(2), QTextLength(QTextLength::FixedLength, 80));

    // A cell's blocks: its paragraph, list, code lines and quote.
    const QTextTableCell cell = table->cellAt(2, 1);
    QStringList texts;
    // Collects the blocks from the cell's first block up to the one at the cell's last position.
    // That last block is added after the loop, and removeDuplicates drops it if the loop already
    // took it. The code block's "nut();\nbolt();" becomes two blocks, one per line.
    for (QTextBlock b = cell.firstCursorPosition().block(); b.isValid() && b.position() < cell.lastPosition(); b = b.next())
        texts << b.text();
    texts << doc.findBlock(cell.lastPosition()).text();
    texts.removeDuplicates();
    QCOMPARE(texts, (QStringList{"Two:", "short", "long", "nut();", "bolt();", "quoted"}));
    // The cell's second block, "short", belongs to a text list.
    QVERIFY(table->cellAt(2, 1).firstCursorPosition().block().next().textList());
}

// names goes to vocabularyFromNames. With only "image" the table is flattened into its cells'
// paragraphs and the image stays. With no names at all, the image also turns into an empty
// paragraph.
void TestQmdocTables::withoutTheExtensions_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QByteArray>("saved");
    const QByteArray table(R"({"type":"doc","content":[{"type":"table","content":[{"type":"tableRow","content":[
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]},{"type":"image","attrs":{"src":"x"}}]}]}]}]})");
    QTest::newRow("no table: cells as paragraphs") << table << QStringList{"image"} << QByteArray(R"({"content":[
        {"content":[{"text":"a","type":"text"}],"type":"paragraph"},{"content":[{"text":"b","type":"text"}],"type":"paragraph"},
        {"attrs":{"src":"x"},"type":"image"}],"type":"doc"})");
    QTest::newRow("neither: as before") << table << QStringList() << QByteArray(R"({"content":[
        {"content":[{"text":"a","type":"text"}],"type":"paragraph"},{"content":[{"text":"b","type":"text"}],"type":"paragraph"},
        {"content":[],"type":"paragraph"}],"type":"doc"})");
}

// The same vocabulary is used to load and to save, and the result is compared with the expected
// tree after both are parsed and compacted.
void TestQmdocTables::withoutTheExtensions()
{
    QFETCH(QByteArray, tree);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, saved);
    const QJsonObject out = reopened(parse(tree), Qmdoc::vocabularyFromNames(names));
    QCOMPARE(compact(out), compact(parse(saved)));
}

// The contract with the picture code: an image node is an image format whose
// name is its source, sizes when numeric, alt, title and the attributes as read.
void TestQmdocTables::imageFormat()
{
    // The first image has a numeric string width "64" and a number height 32.5. The second has no
    // source and a width of "50%".
    QTextDocument doc;
    Qmdoc::toTextDocument(parse(R"({"content":[{"type":"image","attrs":{"src":"/api/images/x","alt":"Alt","title":"T","width":"64","height":32.5}},
        {"type":"image","attrs":{"alt":"only alt","width":"50%"}}]})"), &doc);
    QList<QTextImageFormat> images;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                images << it.fragment().charFormat().toImageFormat();
        }
    }
    QCOMPARE(images.size(), 2);
    QCOMPARE(images.at(0).name(), QStringLiteral("/api/images/x"));
    // "64" becomes 64.0 because it reads as a number, while "50%" below sets no ImageWidth at all.
    QCOMPARE(images.at(0).width(), 64.0);
    QCOMPARE(images.at(0).height(), 32.5);
    QCOMPARE(images.at(0).stringProperty(Qmdoc::ImageAltProperty), QStringLiteral("Alt"));
    QCOMPARE(images.at(0).stringProperty(Qmdoc::ImageTitleProperty), QStringLiteral("T"));
    // The raw attributes are kept as read, so width is still the string "64" here, though the
    // format's width is the number 64.
    QCOMPARE(images.at(0).property(Qmdoc::ImageAttrsProperty).toMap().value("width").toString(), QStringLiteral("64"));
    QCOMPARE(images.at(1).name(), QString());
    QVERIFY(!images.at(1).hasProperty(QTextFormat::ImageWidth));
    QCOMPARE(images.at(1).stringProperty(Qmdoc::ImageAltProperty), QStringLiteral("only alt"));
    QVERIFY(!images.at(1).hasProperty(Qmdoc::ImageTitleProperty));

    // What the editor changes is saved; the rest as read.
    QTextCursor c(&doc);
    // Position 0 holds the first image's object character, so selecting one character selects that
    // image.
    c.setPosition(0);
    c.setPosition(1, QTextCursor::KeepAnchor);
    QTextImageFormat changed = images.at(0);
    changed.setWidth(128);
    changed.setHeight(65);
    changed.setProperty(Qmdoc::ImageAltProperty, QStringLiteral("New alt"));
    // setCharFormat replaces the selected format, so the map of attributes as read comes along
    // with the changed width, height and alt.
    c.setCharFormat(changed);
    // A new picture, inline in a paragraph of text: a block of its own.
    c.movePosition(QTextCursor::End);
    // A new block "ab" with the cursor moved back between "a" and "b", where the image goes
    // inline.
    c.insertBlock();
    c.insertText(QStringLiteral("ab"));
    c.movePosition(QTextCursor::Left);
    QTextImageFormat fresh;
    fresh.setName(QStringLiteral("/api/images/new"));
    c.insertImage(fresh);
    // The writer splits that paragraph around the image. Changed sizes come out as numbers (128,
    // 65), the untouched second image keeps "50%", and the new image writes null for every
    // attribute it lacks.
    QCOMPARE(compact(Qmdoc::fromTextDocument(&doc)), compact(parse(R"({"type":"doc","content":[
        {"type":"image","attrs":{"src":"/api/images/x","alt":"New alt","title":"T","width":128,"height":65}},
        {"type":"image","attrs":{"alt":"only alt","width":"50%"}},
        {"type":"paragraph","content":[{"type":"text","text":"a"}]},
        {"type":"image","attrs":{"src":"/api/images/new","alt":null,"title":null,"width":null,"height":null}},
        {"type":"paragraph","content":[{"type":"text","text":"b"}]}]})")));
}

// A table the editor changed (rows, columns, merges, a header row) saves as
// a valid table with the spans it has now.
void TestQmdocTables::editedTableSaves()
{
    // splitCell turns the two-column "Size" header into two 1x1 cells. appendColumns makes the
    // table four columns wide, and mergeCells joins columns 2 and 3 of row 0 into one empty
    // two-wide cell. Cell (2,1), the two-column "Two:" cell, is then marked as a header.
    QTextDocument doc;
    Qmdoc::toTextDocument(parse(kHeaderTable), &doc);
    auto *table = qobject_cast<QTextTable *>(doc.rootFrame()->childFrames().value(0));
    QVERIFY(table);
    table->splitCell(0, 1, 1, 1);
    table->appendColumns(1);
    table->mergeCells(0, 2, 1, 2);
    QTextTableCell cell = table->cellAt(2, 1);
    QTextTableCellFormat f = cell.format().toTableCellFormat();
    Qmdoc::setHeaderCell(f, true);
    cell.setFormat(f);
    const QJsonObject saved = Qmdoc::fromTextDocument(&doc);
    // writerShapeError returns an empty string when the tree has the shape the writer must
    // produce.
    QCOMPARE(DocTreeCheck::writerShapeError(saved), QString());
    QJsonArray tables;
    collect(saved, QStringLiteral("table"), tables);
    QCOMPARE(tables.size(), 1);
    const QList<QStringList> rows = tableRows(tables.at(0).toObject());
    QCOMPARE(rows.size(), 3);
    // Row 0 now has "Size" alone in column 1, then the merged empty cell, all of them headers.
    QCOMPARE(rows.at(0), (QStringList{"tableHeader 1x1 'Part'", "tableHeader 1x1 'Size'", "tableHeader 2x1 ''"}));
    // Row 2 is written from column 1 on, because column 0 is covered by Bolt's row span. Its
    // cell's text joins the paragraph, the list items, both code lines (still one text with "\n")
    // and the quote.
    QCOMPARE(rows.at(2).value(0), QStringLiteral("tableHeader 2x1 'Two:shortlongnut();\nbolt();quoted'"));
    // Reopened, it saves the same.
    QCOMPARE(compact(reopened(saved)), compact(saved));
}

// Each row breaks the table model in one way: uneven row lengths, spans past the table's edge or
// as a string or null, spans that collide, missing or empty content, tables where the schema
// refuses them, and spans of 1e9 or -3.
void TestQmdocTables::badInput_data()
{
    QTest::addColumn<QByteArray>("tree");
    QTest::newRow("ragged rows") << QByteArray(R"({"content":[{"type":"table","content":[
        {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]}]},
        {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]},
            {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]},
            {"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"d"}]}]}]},
        {"type":"tableRow","content":[]}]}]})");
    QTest::newRow("spans past the edge") << QByteArray(R"({"content":[{"type":"table","content":[
        {"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":5,"rowspan":7,"colwidth":[1]},"content":[{"type":"paragraph","content":[{"type":"text","text":"wide"}]}]}]},
        {"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":"2","rowspan":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"x"}]}]}]}]}]})");
    QTest::newRow("overlapping spans") << QByteArray(R"({"content":[{"type":"table","content":[
        {"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
            {"type":"tableCell","attrs":{"rowspan":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]},
        {"type":"tableRow","content":[{"type":"tableCell","attrs":{"colspan":3},"content":[{"type":"paragraph","content":[{"type":"text","text":"c"}]}]}]}]}]})");
    QTest::newRow("empty cells, rows and tables") << QByteArray(R"({"content":[{"type":"table","content":[
        {"type":"tableRow","content":[{"type":"tableCell"},{"type":"tableCell","content":[]},{"type":"tableHeader","content":[{"type":"paragraph"}]}]}]},
        {"type":"table"},{"type":"table","content":[]},{"type":"tableRow"}]})");
    QTest::newRow("nesting the schema refuses") << QByteArray(R"({"content":[
        {"type":"table","content":[{"type":"paragraph","content":[{"type":"text","text":"loose"}]},
            {"type":"tableRow","content":[{"type":"paragraph","content":[{"type":"text","text":"not a cell"}]},
                {"type":"tableCell","content":[{"type":"text","text":"inline"},{"type":"table","content":[{"type":"tableRow","content":[
                    {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]}]}]}]}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"item"}]},
            {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"in list"}]}]}]}]}]}]},
        {"type":"blockquote","content":[{"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"in quote"}]}]}]}]}]},
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"lone cell"}]}]}]})");
    QTest::newRow("huge spans") << QByteArray(R"({"content":[{"type":"table","content":[{"type":"tableRow","content":[
        {"type":"tableCell","attrs":{"colspan":1e9},"content":[{"type":"paragraph","content":[{"type":"text","text":"a"}]}]},
        {"type":"tableCell","attrs":{"colspan":-3},"content":[{"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]}]}]})");
}

// Three properties stand in for exact output: the saved tree has a valid shape, no character is
// gained or lost, and a second load and save changes nothing.
void TestQmdocTables::badInput()
{
    QFETCH(QByteArray, tree);
    const QJsonObject in = parse(tree);
    const QJsonObject once = reopened(in);
    QCOMPARE(DocTreeCheck::writerShapeError(once), QString());
    QCOMPARE(allText(once), allText(in));
    QCOMPARE(compact(reopened(once)), compact(once));
}

void TestQmdocTables::fidelity_data()
{
    // One row per data file, named after the file, in name order.
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(QM_SOURCE_DIR "/tests/data/tables"));
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString &name : files)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

// After a load and a save every table keeps its rows, its cells (kind, spans,
// text) in order, every image its attributes, and no character is lost. A
// table the web editor's parser left ragged gains empty cells where it has
// holes, and nothing else.
void TestQmdocTables::fidelity()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // No parse check here: an unreadable file gives an empty object and then fails the check for
    // at least one table.
    const QJsonObject in = QJsonDocument::fromJson(f.readAll()).object();
    const QJsonObject out = reopened(in);
    const QString shape = DocTreeCheck::writerShapeError(out);
    QVERIFY2(shape.isEmpty(), qPrintable(shape + QLatin1Char('\n') + QString::fromUtf8(compact(out))));
    // Compared with allText, so every character survives, in document order.
    QCOMPARE(allText(out), allText(in));

    QJsonArray tablesIn;
    QJsonArray tablesOut;
    collect(in, QStringLiteral("table"), tablesIn);
    collect(out, QStringLiteral("table"), tablesOut);
    // Every data file must contain a table, so a file without one fails here rather than passing
    // as empty.
    QVERIFY(!tablesIn.isEmpty());
    QCOMPARE(tablesOut.size(), tablesIn.size());
    // Tables are paired in pre-order, so nested tables are compared with their counterparts too.
    for (qsizetype t = 0; t < tablesIn.size(); ++t) {
        const QList<QStringList> rowsIn = tableRows(tablesIn.at(t).toObject());
        const QList<QStringList> rowsOut = tableRows(tablesOut.at(t).toObject());
        QCOMPARE(rowsOut.size(), rowsIn.size());
        for (qsizetype r = 0; r < rowsIn.size(); ++r) {
            QStringList kept = rowsOut.at(r);
            // Holes of a ragged row come back as empty cells after its own.
            while (kept.size() > rowsIn.at(r).size() && kept.constLast() == QLatin1String("tableCell 1x1 ''"))
                kept.removeLast();
            QCOMPARE(kept, rowsIn.at(r));
        }
    }
    QJsonArray imagesIn;
    QJsonArray imagesOut;
    collect(in, QStringLiteral("image"), imagesIn);
    collect(out, QStringLiteral("image"), imagesOut);
    // Images are compared as whole objects, in order, so every attribute must survive unchanged.
    QCOMPARE(imagesOut, imagesIn);
}

// QTEST_MAIN supplies main(), and the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TestQmdocTables)
#include "tst_qmdoc_tables.moc"
