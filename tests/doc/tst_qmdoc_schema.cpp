/*
 * Loads JSON trees into a QTextDocument with Qmdoc::toTextDocument, saves them back with
 * Qmdoc::fromTextDocument, and writes each result as compact JSON into a temporary directory. A
 * Node script then checks every file, and the test requires one "OK " in its output per file. The
 * trees come from the DocTreeCheck corpus, inline edge cases, the table and format data
 * directories plus one hand-made tree each, and the format documents after an edit made here.
 * Files saved with the full vocabulary go into `written`. Files saved with a default-constructed
 * Qmdoc::Vocabulary go into `writtenPlain` and are checked in a second run with `--vocabulary=`.
 * The order matters: the tools are checked first, then every file is written, and the script runs
 * only at the end.
 */
#include "DocTreeCheck.h"
#include "Qmdoc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Where scripts/pm-deps.sh installs the checker's packages.
QString pmDeps()
{
    // An explicit QM_SCHEMA_DEPS wins, but only when non-empty; a variable set to an empty string
    // falls through to the cache directory.
    const QString explicitDir = qEnvironmentVariable("QM_SCHEMA_DEPS");
    if (!explicitDir.isEmpty())
        return explicitDir;
    // With XDG_CACHE_HOME unset or empty, HOME=/h gives /h/.cache/quillmark-schema-check.
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty())
        cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
    return cache + QStringLiteral("/quillmark-schema-check");
}

} // namespace

// Every tree the writer emits for the corpus, and for a few small editors,
// must be accepted by the web editor's own schema.
class TestQmdocSchema : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test function, so this whole check is one test.
    void writerOutputIsValid();
};

void TestQmdocSchema::writerOutputIsValid()
{
    // QM_SOURCE_DIR is a compile-time string literal joined to the suffix by literal
    // concatenation, so the path is fixed when the test is built.
    const QString validator = QStringLiteral(QM_SOURCE_DIR "/tools/schema-check/check.mjs");
    QVERIFY2(QFile::exists(validator), qPrintable("missing " + validator));
    // findExecutable searches PATH and returns an empty string when node is not found there.
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!node.isEmpty(), "node is not installed");
    // The package directory is checked before any tree is written, so a missing setup fails fast
    // with a hint instead of as a script error.
    QVERIFY2(QDir(pmDeps() + QStringLiteral("/node_modules")).exists(),
             qPrintable("run scripts/pm-deps.sh first: no packages in " + pmDeps()));

    // QTemporaryDir deletes its directory when it goes out of scope, which here is after both
    // checks have run over the files.
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QStringList written;
    // Trees written for a service without the formatting extensions, checked
    // against the schema without them.
    QStringList writtenPlain;
    // Writes compact JSON to a file named inside the temporary directory, then records the path in
    // the given list; the list later decides which checker run sees the file.
    auto writeTo = [&](QStringList &list, const QString &name, const QJsonObject &tree) {
        const QString path = out.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(tree).toJson(QJsonDocument::Compact));
        list << path;
    };
    // Shorthand for trees saved with the full vocabulary, which are checked without options.
    auto write = [&](const QString &name, const QJsonObject &tree) { writeTo(written, name, tree); };

    // corpusFiles gives names relative to corpusDir, hence the join below.
    const QStringList files = DocTreeCheck::corpusFiles();
    QVERIFY(!files.isEmpty());
    for (const QString &name : files) {
        QFile f(DocTreeCheck::corpusDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTextDocument doc;
        // The corpus tree goes through a document and back, so the file holds the writer's output,
        // not the corpus input.
        Qmdoc::toTextDocument(QJsonDocument::fromJson(f.readAll()).object(), &doc);
        write(name, Qmdoc::fromTextDocument(&doc));
    }
    // Small editors whose trees sit at the schema's edges: nothing at all, an
    // empty list item, an object character and a line separator.
    const char *edges[] = {
        R"({"type":"doc"})",
        R"({"content":[{"type":"bulletList"},{"type":"heading","attrs":{"level":0}},{"type":"heading","attrs":{"level":12}}]})",
        R"({"content":[{"type":"paragraph","content":[{"type":"text","text":"\ufffc\u2028x","marks":[{"type":"code"},{"type":"bold"},{"type":"bold"}]}]}]})",
        // Containers at their emptiest, breaks at the ends of blocks, every
        // mark beside a link, code next to a link.
        R"({"content":[{"type":"bulletList","content":[{"type":"listItem","content":[{"type":"orderedList","content":[{"type":"listItem"}]},
            {"type":"codeBlock"},{"type":"blockquote"},{"type":"horizontalRule"}]}]},{"type":"blockquote","content":[{"type":"codeBlock","content":[
            {"type":"text","text":"a\u2028b","marks":[{"type":"bold"}]},{"type":"hardBreak"}]}]},{"type":"horizontalRule"}]})",
        R"({"content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"hardBreak"},{"type":"text","text":"x","marks":[
            {"type":"strike"},{"type":"underline"},{"type":"italic"},{"type":"bold"},{"type":"link","attrs":{"href":"mailto:a@q.example"}}]},
            {"type":"text","text":"y","marks":[{"type":"code"},{"type":"link","attrs":{"href":"https://q.example"}}]},{"type":"hardBreak"}]}]})",
        // Attributes kept as the web editor wrote them.
        R"({"content":[{"type":"orderedList","attrs":{"start":3,"type":null},"content":[{"type":"listItem","content":[{"type":"paragraph",
            "content":[{"type":"text","text":"a","marks":[{"type":"link","attrs":{"href":"x","target":"_top","rel":null,"class":"ulink","title":"T"}}]}]}]}]}]})",
        // Lists inside quotes, with quotes inside their items.
        R"({"content":[{"type":"blockquote","content":[{"type":"bulletList","content":[{"type":"listItem","content":[
            {"type":"paragraph","content":[{"type":"text","text":"a"}]},{"type":"blockquote","content":[{"type":"paragraph"}]}]}]},
            {"type":"paragraph","content":[{"type":"text","text":"b"}]}]}]})",
    };
    // Pre-increment numbers the files from one: the seven edge trees become edge-1.json to
    // edge-7.json.
    int i = 0;
    for (const char *tree : edges) {
        QTextDocument doc;
        Qmdoc::toTextDocument(QJsonDocument::fromJson(tree).object(), &doc);
        write(QStringLiteral("edge-%1.json").arg(++i), Qmdoc::fromTextDocument(&doc));
    }

    // Tables and pictures: pages the web editor's parser read with its table
    // and image extensions (tests/data/tables), and tables at the edges
    // (ragged rows, spans past the end, empty cells, a table in a cell).
    const QDir tables(QStringLiteral(QM_SOURCE_DIR "/tests/data/tables"));
    QStringList tableTrees;
    // QDir::Name sorts the entries and QDir::Files skips directories, so the index k below names
    // the same data file on every run.
    for (const QString &name : tables.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(tables.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        tableTrees << QString::fromUtf8(f.readAll());
    }
    // Without this, an empty data directory would leave only the hand-made tree below and the test
    // would still pass.
    QVERIFY(!tableTrees.isEmpty());
    // Appended after the data files, so this tree gets the last index, tableTrees.size() - 1.
    tableTrees << QStringLiteral(R"J({"content":[{"type":"table","content":[{"type":"tableRow","content":[
        {"type":"tableCell","attrs":{"colspan":3,"rowspan":9},"content":[]}]},{"type":"tableRow","content":[
        {"type":"tableHeader","content":[{"type":"text","text":"loose"},{"type":"table","content":[{"type":"tableRow","content":[
        {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"inner"}]}]}]}]}]},
        {"type":"tableCell","attrs":{"colspan":0,"colwidth":[1,2,3]}}]},{"type":"paragraph"}]},
        {"type":"table"},{"type":"image","attrs":{"alt":"no src"}},{"type":"paragraph","content":[{"type":"text","text":"a"},
        {"type":"image","attrs":{"src":"x.png","width":"7"}}]}]})J");
    for (int k = 0; k < tableTrees.size(); ++k) {
        QTextDocument doc;
        // The trees are kept as QString, so they go back to UTF-8 bytes before parsing.
        Qmdoc::toTextDocument(QJsonDocument::fromJson(tableTrees.at(k).toUtf8()).object(), &doc);
        write(QStringLiteral("tables-%1.json").arg(k), Qmdoc::fromTextDocument(&doc));
        // The same document is saved a second time, with a default-constructed Vocabulary, for the
        // run that passes an empty --vocabulary= option.
        writeTo(writtenPlain, QStringLiteral("tables-plain-%1.json").arg(k), Qmdoc::fromTextDocument(&doc, Qmdoc::Vocabulary()));
    }

    // Formatting: trees the web editor made with its formatting extensions
    // (tests/data/formats), small ones at the edges, and a document edited
    // here; each written for a service with every extension and for one
    // without them.
    QStringList formatted;
    const QDir formats(QStringLiteral(QM_SOURCE_DIR "/tests/data/formats"));
    for (const QString &name : formats.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile f(formats.filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        formatted << QString::fromUtf8(f.readAll());
    }
    QVERIFY(!formatted.isEmpty());
    formatted << QStringLiteral(R"J({"content":[{"type":"heading","attrs":{"level":3,"textAlign":"justify","x":1},"content":[
        {"type":"text","text":"a","marks":[{"type":"textStyle","attrs":{"color":"","fontSize":"9px","lineHeight":{"x":1},"lineheight":"2"}},
        {"type":"highlight","attrs":{"color":null}},{"type":"subscript"},{"type":"superscript"},{"type":"link","attrs":{"href":"x","target
":"_top"}}]},
        {"type":"hardBreak","marks":[{"type":"textStyle","attrs":{"backgroundColor":"red"}}]}]},
        {"type":"orderedList","attrs":{"start":2,"tight":true},"content":[{"type":"listItem","content":[{"type":"codeBlock","attrs":{"languagE":"c"},
        "content":[{"type":"text","text":"x"}]}]}]},{"type":"paragraph","attrs":{"textAlign":"middle"},"content":[{"type":"text","text":"m",
        "marks":[{"type":"code"},{"type":"textStyle","attrs":{"color":"#fff"}}]}]}]})J");
    for (int k = 0; k < formatted.size(); ++k) {
        // Parsed once; the document below is filled from it, saved, then edited and saved again.
        const QJsonObject tree = QJsonDocument::fromJson(formatted.at(k).toUtf8()).object();
        QTextDocument doc;
        // Both saves happen before the edit, so the unedited output is checked on its own too.
        Qmdoc::toTextDocument(tree, &doc);
        write(QStringLiteral("formats-%1.json").arg(k), Qmdoc::fromTextDocument(&doc));
        writeTo(writtenPlain, QStringLiteral("formats-plain-%1.json").arg(k), Qmdoc::fromTextDocument(&doc, Qmdoc::Vocabulary()));
        // Edited here: every kind of formatting the editor makes, on a
        // stretch of every block.
        QTextCursor c(&doc);
        QTextCharFormat f;
        // Each setter adds one kind of formatting: a foreground colour, a half-transparent
        // background (alpha 128 of 255), a fractional point size, a family list and superscript.
        f.setForeground(QColor(10, 20, 30));
        f.setBackground(QColor(200, 210, 0, 128));
        f.setFontPointSize(13.5);
        f.setFontFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("serif")});
        f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        QTextBlockFormat b;
        b.setAlignment(Qt::AlignHCenter);
        // doc.begin() walks every block of the document, including those inside table cells. Each
        // walk selects the first half of the block: block.length() counts the block separator, so
        // "abcd" has length 5 and 5 / 2 = 2 selects "ab". An empty block has length 1, which
        // selects nothing, yet mergeBlockFormat still centres the block the cursor is in.
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            c.setPosition(block.position());
            c.setPosition(block.position() + block.length() / 2, QTextCursor::KeepAnchor);
            c.mergeCharFormat(f);
            c.mergeBlockFormat(b);
        }
        // Saved after the edit, again in both vocabularies, so the writer's handling of colours,
        // sizes, families, scripts and alignment is checked as well.
        write(QStringLiteral("formats-edited-%1.json").arg(k), Qmdoc::fromTextDocument(&doc));
        writeTo(writtenPlain, QStringLiteral("formats-edited-plain-%1.json").arg(k), Qmdoc::fromTextDocument(&doc, Qmdoc::Vocabulary()));
    }

    // Runs node with the script, then the options, then the file paths. The child gets the system
    // environment plus QM_SCHEMA_DEPS set to the same directory pmDeps found.
    auto check = [&](const QStringList &files, const QStringList &options) {
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_SCHEMA_DEPS"), pmDeps());
        proc.setProcessEnvironment(env);
        // Merging stderr into stdout puts the whole report into the failure message below.
        proc.setProcessChannelMode(QProcess::MergedChannels);
        proc.start(node, QStringList{validator} + options + files);
        QVERIFY(proc.waitForStarted());
        // Waits up to 120000 ms, two minutes, for the script to finish.
        QVERIFY(proc.waitForFinished(120000));
        const QString output = QString::fromUtf8(proc.readAll());
        QVERIFY2(proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0, qPrintable(output));
        // An exit code of 0 is not enough: the output must also hold as many "OK " as files were
        // passed, so a file the script skips still fails the test.
        QCOMPARE(output.count(QStringLiteral("OK ")), files.size());
    };
    // Two separate runs: full-vocabulary trees with no options, plain trees with an empty
    // --vocabulary= option.
    check(written, {});
    check(writtenPlain, {QStringLiteral("--vocabulary=")});
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestQmdocSchema)
#include "tst_qmdoc_schema.moc"
