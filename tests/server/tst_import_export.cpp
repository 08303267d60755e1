// Importing stored files and exporting documents: what the converters read,
// what they refuse, and what the files they write say.
#include "Crypto.h"
#include "DocExport.h"
#include "DocImport.h"
#include "DocTree.h"
#include "Pictures.h"
#include "Qmdoc.h"
#include "Service.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QThreadPool>
#include <QtConcurrent>
#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// This value is hashed once for Ada's stored account and sent again at sign-in, so both uses need
// it unchanged.
const QString kPassword = QStringLiteral("correct horse battery staple");

// Declares the w, r, mc, wps and v prefixes that the fragments below use. document.xml gets them
// directly, and other parts get them through the NS placeholder.
const char kWordNs[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                       "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
                       "xmlns:wps=\"http://schemas.microsoft.com/office/word/2010/wordprocessingShape\" "
                       "xmlns:v=\"urn:schemas-microsoft-com:vml\"";

// A Word package of the given body; other parts only where given.
QByteArray docx(const QByteArray &body, const QList<QPair<QString, QByteArray>> &more = {})
{
    // The content-types part is an empty Types element that declares nothing about the other
    // parts.
    QList<QPair<QString, QByteArray>> parts{
        {"[Content_Types].xml", "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
        {"word/document.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + QByteArray(kWordNs)
                                  + "><w:body>" + body + "</w:body></w:document>"},
    };
    // Every extra part goes through this replacement, so the letters NS anywhere in its bytes
    // become the namespace list. Style, note, header and footer fragments use NS as their root
    // element's attributes.
    for (const auto &p : more) {
        QByteArray xml = p.second;
        xml.replace("NS", kWordNs);
        parts.append({p.first, xml});
    }
    return DocExport::zipPackage(parts);
}

// Leaves NS for docx to expand, so the result is only valid as one of docx's extra parts.
QByteArray styles(const QByteArray &inner)
{
    return "<w:styles NS>" + inner + "</w:styles>";
}

// xml:space="preserve" keeps a run such as " First " with its outer spaces. Properties go into rPr
// only when some are given, so run("em", "<w:i/>") makes an italic run.
QByteArray run(const QByteArray &text, const QByteArray &props = {})
{
    return "<w:r>" + (props.isEmpty() ? QByteArray() : "<w:rPr>" + props + "</w:rPr>")
        + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

QByteArray paragraph(const QByteArray &runs, const QByteArray &style = {})
{
    // The value is a style id, not a name. docxFidelity checks that the import resolves it through
    // styles.xml when that part is there, and by the id alone when it is not.
    return "<w:p>" + (style.isEmpty() ? QByteArray() : "<w:pPr><w:pStyle w:val=\"" + style + "\"/></w:pPr>") + runs
        + "</w:p>";
}

// Builds a complex field: begin, the instruction, separate, the shown result as an ordinary run,
// then end. In the header and footer case, the footer is expected to read only "Draft", so nothing
// from the tab onward reaches it.
QByteArray field(const QByteArray &instr, const QByteArray &result)
{
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> " + instr
        + " </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + run(result)
        + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// "<w:p/>" is six bytes, so the reserve fits the body in one allocation. A million paragraphs make
// six million bytes before zipping.
QByteArray manyEmptyParagraphs(int n)
{
    QByteArray body;
    body.reserve(n * 6);
    for (int i = 0; i < n; ++i)
        body += "<w:p/>";
    return docx(body);
}

// The stored form the client sends back when it saves the document.
qint64 saveBodySize(const QJsonObject &tree)
{
    // Indented JSON of an empty title plus the tree. limitIsTheSizeOfTheSavedDocument expects the
    // import to refuse exactly when this size passes bodyBytes.
    return QJsonDocument(QJsonObject{{"title", QString()}, {"content", tree}}).toJson(QJsonDocument::Indented).size();
}

// Raw strings with '~' for '#', which moc 6.4 misreads inside raw strings.
QByteArray hashes(const char *text)
{
    return QByteArray(text).replace('~', '#');
}

// A small picture of one colour, as PNG bytes.
QByteArray png(QColor colour = Qt::red)
{
    // Draws 3 × 2 pixels of one colour. A different colour gives different bytes, and so a
    // different picture id. The HTML picture test relies on this to tell its blue picture apart.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Word table parts: a cell of one paragraph (no text: an empty one), a row, a table.
QByteArray tc(const QByteArray &text, const QByteArray &props = {})
{
    // With empty text, the paragraph has no runs, and the tables test expects that as an empty
    // paragraph node. props go into tcPr, such as a gridSpan or a vMerge.
    return "<w:tc>" + (props.isEmpty() ? QByteArray() : "<w:tcPr>" + props + "</w:tcPr>")
        + paragraph(text.isEmpty() ? QByteArray() : run(text)) + "</w:tc>";
}

// tblHeader in trPr marks a header row. docxTables expects that row's cells as tableHeader nodes.
QByteArray wordRow(const QByteArray &cells, bool header = false)
{
    return "<w:tr>" + QByteArray(header ? "<w:trPr><w:tblHeader/></w:trPr>" : "") + cells + "</w:tr>";
}

// Grid widths are in twips, and the expected trees divide them by 15, so 1500 gives a colwidth of
// 100 and 3000 gives 200. Without a grid, colwidth stays null.
QByteArray tbl(const QByteArray &rows, const QList<int> &grid = {})
{
    QByteArray g;
    for (int w : grid)
        g += "<w:gridCol w:w=\"" + QByteArray::number(w) + "\"/>";
    return "<w:tbl><w:tblPr/>" + (grid.isEmpty() ? QByteArray() : "<w:tblGrid>" + g + "</w:tblGrid>") + rows
        + "</w:tbl>";
}

// A run with an inline picture of the relationship, its description and size in EMU.
QByteArray drawing(const QByteArray &rid, const QByteArray &descr, qint64 cx, qint64 cy)
{
    // The expected size comes from wp:extent at 9525 EMU a pixel, so 952500 × 476250 is 100 × 50
    // and 190500 × 95250 is 20 × 10. The 1 × 1 in a:ext is not the size the tests expect.
    return "<w:r><w:drawing xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
           "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
           "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><wp:inline>"
           "<wp:extent cx=\"" + QByteArray::number(cx) + "\" cy=\"" + QByteArray::number(cy) + "\"/>"
           "<wp:docPr id=\"1\" name=\"Picture\" descr=\"" + descr + "\"/><a:graphic><a:graphicData>"
           "<pic:pic><pic:blipFill><a:blip r:embed=\"" + rid + "\"/></pic:blipFill>"
           "<pic:spPr><a:xfrm><a:ext cx=\"1\" cy=\"1\"/></a:xfrm></pic:spPr></pic:pic>"
           "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

// Every relationship gets Type "x". The tests expect the import to follow Id to Target whatever
// the type says.
QByteArray relationships(const QList<QPair<QByteArray, QByteArray>> &targets)
{
    QByteArray out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (const auto &t : targets)
        out += "<Relationship Id=\"" + t.first + "\" Type=\"x\" Target=\"" + t.second + "\"/>";
    return out + "</Relationships>";
}

// Mirrors the importer's cell form, with attrs always present. colspan and rowspan default to 1
// and colwidth to null, or to an array with one pixel width per spanned column.
QJsonObject cellNode(const QString &type, const QJsonArray &content, int colspan = 1, int rowspan = 1,
                     const QJsonValue &colwidth = QJsonValue::Null)
{
    return QJsonObject{{"type", type},
                       {"attrs", QJsonObject{{"colspan", colspan}, {"rowspan", rowspan}, {"colwidth", colwidth}}},
                       {"content", content}};
}

QJsonObject rowNode(const QJsonArray &cells)
{
    return QJsonObject{{"type", "tableRow"}, {"content", cells}};
}

QJsonObject tableNode(const QJsonArray &rows)
{
    return QJsonObject{{"type", "table"}, {"content", rows}};
}

// title is always null here. A case that expects a title sets it afterwards, as the Markdown test
// does.
QJsonObject imageNode(const QJsonValue &src, const QJsonValue &alt, const QJsonValue &width = QJsonValue::Null,
                      const QJsonValue &height = QJsonValue::Null)
{
    return QJsonObject{{"type", "image"},
                       {"attrs", QJsonObject{{"src", src}, {"alt", alt}, {"title", QJsonValue::Null},
                                             {"width", width}, {"height", height}}}};
}

// Word tables: header row, spans, merges and grid widths; a row that only
// continues merges (it goes, and the text of a covered cell joins the
// first); an empty cell, formatted text and a table in a cell.
QList<QPair<const char *, QByteArray>> wordTableBodies()
{
    // The order matters: docxTables_data pairs these bodies by index with its expected tables. The
    // editor round trip and the schema check reuse the same bodies without expectations.
    return {
        {"header row, spans and merges",
         tbl(wordRow(tc("Name", "<w:gridSpan w:val=\"2\"/>") + tc("Notes"), true)
                 + wordRow(tc("Pens", "<w:vMerge w:val=\"restart\"/>") + tc("blue") + tc("two"))
                 + wordRow(tc("", "<w:vMerge/>") + tc("red") + tc("one")),
             {1500, 1500, 3000})},
        {"row of continued merges, no grid",
         tbl(wordRow(tc("a", "<w:vMerge w:val=\"restart\"/>") + tc("b", "<w:vMerge w:val=\"restart\"/>"))
             + wordRow(tc("more", "<w:vMerge w:val=\"continue\"/>") + tc("", "<w:vMerge/>")))},
        // A row narrower than the others is filled with empty cells to make
        // the grid whole; a merge that never continues spans one row.
        {"ragged rows",
         tbl(wordRow(tc("a") + tc("b", "<w:vMerge w:val=\"restart\"/>") + tc("c"))
             + wordRow(tc("d", "<w:gridSpan w:val=\"2\"/>")))},
        {"empty cell, formatted text, nested table",
         tbl(wordRow(tc("") + "<w:tc>" + paragraph(run("Out", "<w:b/>")) + tbl(wordRow(tc("In"))) + "</w:tc>"))},
    };
}

// A Word file with a picture (alone in its paragraph, amid text and in a
// table), one of a type the picture store does not keep and one that does
// not decode.
QByteArray picturesDocx(const QByteArray &picture)
{
    // rId5 appears three times with the same bytes, and so with one picture id. rId6 is an EMF
    // part, and rId7 holds only the PNG's first 20 bytes. For both of these, the tests expect the
    // description as text instead of an image.
    const QByteArray body = paragraph(run("Before")) + paragraph(drawing("rId5", "A red dot", 952500, 476250))
        + paragraph(run("Chart: ") + drawing("rId6", "Sales by month", 952500, 952500))
        + paragraph(drawing("rId7", "Broken", 9525, 9525))
        + paragraph(run("Left ") + drawing("rId5", "Amid text", 952500, 476250) + run("right", "<w:i/>"))
        + tbl(wordRow("<w:tc>" + paragraph(drawing("rId5", "Again", 190500, 95250)) + "</w:tc>"));
    // Relationship targets are relative to word/, which is where the media parts are stored.
    return docx(body, {{"word/_rels/document.xml.rels",
                        relationships({{"rId5", "media/image1.png"}, {"rId6", "media/image2.emf"},
                                       {"rId7", "media/image3.png"}})},
                       {"word/media/image1.png", picture},
                       {"word/media/image2.emf", QByteArray("\x01\x00\x00\x00 not a picture we keep", 27)},
                       {"word/media/image3.png", picture.left(20)}});
}

// After the HTML import, the test checks that this SVG's picture id is absent from the store.
const QByteArray kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

// Images by a data: PNG, a web address, a path, a file: URL and a data: SVG.
QByteArray picturesHtml(const QByteArray &picture)
{
    // Entities in attributes are expected decoded: the alt text becomes "Blue & small", and the
    // web address keeps a plain & between its parameters. The width and height attributes, 30 and
    // 20, are expected as the image size.
    return "<html><body><p>Intro</p>"
           "<p><img src=\"data:image/png;base64," + picture.toBase64() + "\" alt=\"Blue &amp; small\" width=\"30\" height=\"20\"></p>"
           "<p><img src=\"https://example.com/a.png?x=1&amp;y=2\" alt=\"Remote\"></p>"
           "<p><img src=\"/etc/passwd\" alt=\"Local\"></p>"
           "<p><img src=\"file:///etc/passwd\" alt=\"Local URL\" title=\"t\"></p>"
           "<p><img src=\"data:image/svg+xml;base64," + kSvg.toBase64() + "\" alt=\"Drawing\"></p>"
           "</body></html>";
}

// A Markdown table (its first row is the header row) and images: a web
// address with a title and a path.
QByteArray tablesAndPicturesMarkdown()
{
    // The first image has a quoted title, "Dot", after its address. The table's header row and one
    // body row give two tableHeader and two tableCell nodes.
    return "Hi ![A blue dot](https://example.com/d.png \"Dot\") and ![Local](/etc/passwd)\n\n"
           "| Name | Qty |\n|---|---|\n| Pen | 2 |\n";
}

QByteArray headerCellsHtml()
{
    // Holds three pieces: a table whose first row uses th, an HTML comment holding table markup
    // that must give no rows, and a one-row table with a row-scoped th in second place.
    return "<table><tr><th>Name</th><th>Qty</th></tr><tr><td>Pen</td><td>2</td></tr></table>"
           "<!-- <table><tr><td>not a table</td></tr></table> -->"
           "<table><tr><td>Row</td><th scope=\"row\">Side</th></tr></table>";
}

// Every node of a type, in document order.
void nodesOf(const QJsonValue &v, const QString &type, QList<QJsonObject> &out)
{
    // Walks in pre-order and only through "content". A matching node's own content is still
    // searched, so a table inside a cell is found, but nothing under attrs or marks is.
    if (v.isArray()) {
        for (const QJsonValue &c : v.toArray())
            nodesOf(c, type, out);
    } else if (v.isObject()) {
        const QJsonObject o = v.toObject();
        if (o.value("type").toString() == type)
            out.append(o);
        nodesOf(o.value("content"), type, out);
    }
}

// ru_maxrss is a high-water mark, counted in KiB on Linux. It never falls, so a difference only
// shows growth past the highest point reached earlier in the process.
qint64 peakResidentKiB()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

class TestImportExport : public QObject
{
    Q_OBJECT

private:
    // These are created anew by each test that calls startService and released in cleanup. Tests
    // that call DocImport directly leave them empty.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Service> service;
    std::unique_ptr<QNetworkAccessManager> nam;
    // Computed once in initTestCase and reused for the account each service start adds.
    QString passwordHash;
    // Ada's bearer token. While it is empty, send adds no Authorization header.
    QByteArray token;
    // Ada's user id. It is used to put files and read documents straight from the store, and to
    // derive picture ids.
    qint64 adaId = 0;

    // status stays 0 when no HTTP reply came. json is empty when the body is not a JSON object,
    // and body keeps the raw bytes for downloads such as exports.
    struct Http
    {
        int status = 0;
        QJsonObject json;
        QByteArray body;
    };

    // Sends any method through sendCustomRequest, and adds Content-Type only when there is a
    // payload. The spy is made only while the reply is pending, because a reply that has already
    // finished never signals again and the wait would run the full 60 s.
    Http send(const QByteArray &method, const QString &path, const QByteArray &payload = {},
              const QString &contentType = QStringLiteral("application/json"))
    {
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service->port()) + path));
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token);
        if (!payload.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        QNetworkReply *reply = nam->sendCustomRequest(req, method, payload);
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(60000);
        }
        Http out;
        out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        out.body = reply->readAll();
        out.json = QJsonDocument::fromJson(out.body).object();
        reply->deleteLater();
        return out;
    }

    // The service on a fresh data directory, Ada signed in.
    void startService()
    {
        // A QVERIFY here returns only from this helper, so each caller checks
        // QTest::currentTestFailed before going on. listen gives 0 on failure and otherwise the
        // port the system chose.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        Service::Options options;
        options.dataDir = dir->path();
        service = std::make_unique<Service>(options);
        // Log lines are discarded instead of printed.
        service->setLogger([](const QString &) {});
        QString error;
        QVERIFY2(service->open(&error), qPrintable(error));
        QVERIFY(service->listen(QHostAddress::LocalHost, 0) != 0);
        QVERIFY(service->store().addUser("ada@example.com", "Ada Lovelace", passwordHash));
        adaId = service->store().userByEmail("ada@example.com")->id;
        nam = std::make_unique<QNetworkAccessManager>();
        // Signs in through the HTTP endpoint, not through the store, so later requests carry a
        // token issued by the service itself.
        const Http signIn = send("POST", "/api/auth/native-login",
                                 compact({{"email", "ada@example.com"}, {"password", kPassword}}));
        QCOMPARE(signIn.status, 200);
        token = signIn.json.value("token").toString().toUtf8();
    }

    // Imports a file of Ada's through the service; the stored tree.
    QJsonObject importedTree(const QString &name, const QByteArray &data)
    {
        // The file goes straight into Ada's store, and the import endpoint then turns it into a
        // document. On any status other than 201, the result is an object holding only that
        // status, which then shows in a failed comparison.
        const QString fileId = service->store().putFile(adaId, "documents", name, data, 1, false);
        const Http r = send("POST", "/api/drive/import", compact({{"file_id", fileId}}));
        if (r.status != 201)
            return QJsonObject{{"status", r.status}};
        const auto stored = service->store().document(adaId, r.json.value("id").toString());
        return stored ? stored->content : QJsonObject();
    }

    // The bytes GET answers, with its status.
    QPair<int, QByteArray> fetch(const QString &path)
    {
        // Works like send for GET, but always sets the token and skips JSON parsing. Gives the
        // status and raw bytes, such as 200 and a stored picture's PNG.
        QNetworkRequest req(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(service->port()) + path));
        req.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = nam->get(req);
        if (!reply->isFinished()) {
            QSignalSpy done(reply, &QNetworkReply::finished);
            done.wait(60000);
        }
        const QPair<int, QByteArray> out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                         reply->readAll()};
        reply->deleteLater();
        return out;
    }

    int documentCount()
    {
        // -1 when the store gives no list, so a store failure cannot pass for zero documents.
        const auto docs = service->store().documents(adaId, "documents");
        return docs ? int(docs->size()) : -1;
    }

    // Text of a PDF through poppler's pdftotext, exactly as extracted.
    static QString pdfTool(const QString &tool, const QByteArray &pdf, QStringList args)
    {
        // Returns an empty string when the tool is missing, the temporary file fails or the run
        // passes 60 s. The exit code is not checked. pdftotext gets "-" after the file name so its
        // text goes to standard output; pdfinfo writes there already. args is a copy, so appending
        // leaves the caller's list alone.
        const QString exe = QStandardPaths::findExecutable(tool);
        if (exe.isEmpty())
            return QString();
        QTemporaryFile f;
        if (!f.open())
            return QString();
        f.write(pdf);
        f.close();
        QProcess p;
        args << f.fileName();
        if (tool == QLatin1String("pdftotext"))
            args << QStringLiteral("-");
        p.start(exe, args);
        if (!p.waitForFinished(60000))
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    // The lines of a program's output on a file holding data.
    static QString runOn(const QString &tool, const QStringList &args, const QString &fileName, const QByteArray &data)
    {
        // The data is written under the given file name in a fresh folder. Unlike pdfTool, a
        // nonzero exit also gives an empty result, and callers treat that as a missing or failing
        // tool.
        const QString exe = QStandardPaths::findExecutable(tool);
        if (exe.isEmpty())
            return QString();
        QTemporaryDir d;
        QFile f(d.filePath(fileName));
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write(data);
        f.close();
        QProcess p;
        QStringList all = QStringList(args) << f.fileName();
        if (tool == QLatin1String("pdftotext"))
            all << QStringLiteral("-"); // to standard output
        p.start(exe, all);
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private slots:
    void initTestCase()
    {
        // Crypto must be ready before hashing. The hash is made once for all tests.
        QVERIFY(Crypto::init());
        passwordHash = Crypto::hashPassword(kPassword.toUtf8());
    }

    void cleanup()
    {
        // Releases the network manager first, then the service, then its data folder, so nothing
        // still uses the folder when it is removed. The token is cleared so the next test starts
        // signed out.
        nam.reset();
        service.reset();
        dir.reset();
        token.clear();
    }

    // First, while the process's peak memory is still that of the start: a
    // refused import must stop long before it has built what it refuses.
    void amplifyingImportStopsEarly_data()
    {
        // Each row is small or compresses well, but would expand into far more blocks than the
        // limit allows.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        // About 10 KB zipped, a million blocks: far above the limit when saved.
        QTest::newRow("docx of empty paragraphs") << "empty.docx" << manyEmptyParagraphs(1000000);
        QTest::newRow("txt of empty lines") << "lines.txt" << QByteArray(1000000, '\n');
        QTest::newRow("html of short paragraphs") << "page.html" << QByteArray("<p>a</p>").repeated(1000000);
        QTest::newRow("markdown of list items") << "list.md" << QByteArray("- a\n").repeated(1000000);
        // Few bytes, but a list this long would hold a worker for minutes.
        QTest::newRow("html list") << "list.html" << "<ul>" + QByteArray("<LI>a").repeated(20000) + "</ul>";
        // Twenty thousand numbered Markdown items, 100,000 bytes in all.
        QTest::newRow("markdown list") << "list.md" << QByteArray("1. a\n").repeated(20000);
    }

    void amplifyingImportStopsEarly()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        // grownMiB counts only how far the import pushes the peak above this value.
        const qint64 before = peakResidentKiB();
        const DocImport::Result r = DocImport::importFile(name, data);
        // A refusal must report TooLarge, map to HTTP 413 and carry no tree.
        QCOMPARE(r.status, DocImport::Result::TooLarge);
        QCOMPARE(r.httpStatus(), 413);
        QVERIFY(r.tree.isEmpty());
        const qint64 grownMiB = (peakResidentKiB() - before) / 1024;
        // The peak may grow by less than 300 MiB during the refused import.
        QVERIFY2(grownMiB < 300, qPrintable(QString::number(grownMiB)));
    }

    // Refused exactly when the client could not save the result back.
    void limitIsTheSizeOfTheSavedDocument()
    {
        // titleChars 0 matches the empty title that saveBodySize uses, so only the body counts
        // against the limit.
        DocImport::Limits limits;
        limits.bodyBytes = 3000;
        limits.titleChars = 0;
        QByteArray body;
        QJsonArray expected;
        qint64 lastFitting = -1;
        for (int n = 1;; ++n) {
            // Each round adds one paragraph, "Line n é", to the Word body and the same text to the
            // expected tree. The é is two bytes in UTF-8, and saveBodySize counts bytes of the
            // saved JSON.
            body += paragraph(run("Line " + QByteArray::number(n) + " \xc3\xa9"));
            expected.append(para({textNode(QStringLiteral("Line %1 \u00e9").arg(n))}));
            const DocImport::Result r = DocImport::importFile("lines.docx", docx(body), limits);
            const qint64 size = saveBodySize(doc(expected));
            // While imports are accepted, each tree must match and fit. The first refusal must be
            // for a tree that would not fit, and the loop ends there.
            if (r.status == DocImport::Result::Ok) {
                QCOMPARE(r.tree, doc(expected));
                QVERIFY(size <= limits.bodyBytes);
                lastFitting = size;
                continue;
            }
            QCOMPARE(r.status, DocImport::Result::TooLarge);
            QVERIFY2(size > limits.bodyBytes, qPrintable(QString::number(size)));
            break;
        }
        // The last accepted size lies within 100 bytes of the limit, so the refusal does not come
        // early. If nothing was ever accepted, lastFitting stays -1 and this check fails.
        QVERIFY(lastFitting > limits.bodyBytes - 100);
    }

    void importThroughTheService_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("status");
        // Expected statuses from the endpoint: 413 for too large, 422 for a damaged or too deeply
        // nested file, and 201 for a created document.
        QTest::newRow("too large") << "empty.docx" << manyEmptyParagraphs(1000000) << 413;
        QTest::newRow("damaged") << "broken.docx" << docx("<w:p><w:r>") << 422;
        // One hundred thousand unclosed div elements around a single word.
        QTest::newRow("HTML nested too deeply") << "deep.html" << QByteArray("<div>").repeated(100000) + "x" << 422;
        // Two thousand structured-document tags nested around one paragraph.
        QTest::newRow("Word nested too deeply")
            << "deep.docx" << docx(QByteArray("<w:sdt><w:sdtContent>").repeated(2000) + "<w:p><w:r><w:t>x</w:t></w:r></w:p>"
                                   + QByteArray("</w:sdtContent></w:sdt>").repeated(2000)) << 422;
        // Made by the service's own Word export, so the header and footer are whatever that export
        // writes.
        QTest::newRow("with header and footer")
            << "report.docx" << DocExport::docx(doc({para({textNode("Body")})}), "Top line", "Bottom line") << 201;
    }

    void importThroughTheService()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(int, status);
        startService();
        if (QTest::currentTestFailed())
            return;

        const QString fileId = service->store().putFile(adaId, "documents", name, data, 1, false);
        const Http r = send("POST", "/api/drive/import", compact({{"file_id", fileId}}));
        QCOMPARE(r.status, status);
        // A refused import must give a non-empty detail and create no document. Both deep cases
        // share one message.
        if (status != 201) {
            QVERIFY(!r.json.value("detail").toString().isEmpty());
            if (name.startsWith("deep"))
                QCOMPARE(r.json.value("detail").toString(), QString("This file is nested too deeply"));
            QCOMPARE(documentCount(), 0);
            return;
        }
        const auto stored = service->store().document(adaId, r.json.value("id").toString());
        QVERIFY(stored);
        // The header and footer come back as separate fields of the stored document, not as part
        // of its content.
        QCOMPARE(stored->header, QString("Top line"));
        QCOMPARE(stored->footer, QString("Bottom line"));
        QCOMPARE(stored->content, doc({para({textNode("Body")})}));
    }

    // Resources named by the file are never read: a FIFO with bytes waiting in
    // it keeps them, and /dev/zero is not read until memory runs out.
    void importFetchesNoResources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("html") << "page.html"
                              << "<html><head><style>@import url(\"FIFO\");</style>"
                                 "<link rel=\"stylesheet\" href=\"FIFO\"><link rel=\"stylesheet\" href=\"/dev/zero\">"
                                 "<link rel=\"stylesheet\" href=\"file:///dev/zero\"></head><body>"
                                 "<p style=\"background-image: url(FIFO)\">Hello</p><img src=\"FIFO\">"
                                 "<img src=\"/dev/zero\"><img src=\"file:///dev/zero\"></body></html>";
        QTest::newRow("markdown") << "notes.md" << "Hello\n\n![a](FIFO) ![b](/dev/zero) ![c](file:///dev/zero)\n";
    }

    void importFetchesNoResources()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QTemporaryDir tmp;
        // The FIFO sits in a private folder, and its path replaces each FIFO in the file's text.
        const QString fifo = tmp.filePath("fifo");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Read-write, so that opening it here does not wait for a reader and a
        // reader that opens it later finds these bytes.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(fd >= 0);
        const QByteArray waiting("body { color: red }");
        // The bytes now wait in the FIFO, and any reader that opened it would take them.
        QCOMPARE(::write(fd, waiting.constData(), size_t(waiting.size())), ssize_t(waiting.size()));
        text.replace("FIFO", fifo);

        // A reader blocked on the FIFO must not hold up the test's own exit:
        // the pool is left behind in that case.
        auto *pool = new QThreadPool;
        // The import runs on its own pool so a blocked read cannot stall the test thread, which
        // waits at most 20 s.
        QFuture<DocImport::Result> future
            = QtConcurrent::run(pool, [name, text] { return DocImport::importFile(name, text.toUtf8()); });
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), 20000);
        // Deleting the pool waits for its threads. This line is only reached once the import has
        // finished.
        delete pool;

        int left = 0;
        // FIONREAD gives the number of bytes still unread in the FIFO. If all of them are left,
        // nothing read it.
        QCOMPARE(ioctl(fd, FIONREAD, &left), 0);
        ::close(fd);
        QCOMPARE(left, int(waiting.size()));
        const DocImport::Result r = future.result();
        QCOMPARE(r.status, DocImport::Result::Ok);
        QVERIFY2(compact(r.tree).contains("Hello"), compact(r.tree));
    }

    // What a Word file means, read through its styles, notes, text boxes,
    // header and footer.
    void docxFidelity_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QJsonObject>("tree");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("footer");

        // The ids are French names. Titre1 is named "heading 1", Chapitre is based on Titre2
        // ("heading 2"), and Heading3 is named "Corps". The expected tree has a level 1 heading, a
        // level 2 heading through the base style, and a plain paragraph, because the name and not
        // the id decides.
        const QByteArray frenchStyles = styles(
            "<w:style w:type=\"paragraph\" w:styleId=\"Titre1\"><w:name w:val=\"heading 1\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Titre2\"><w:name w:val=\"heading 2\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Chapitre\"><w:name w:val=\"Chapitre\"/>"
            "<w:basedOn w:val=\"Titre2\"/></w:style>"
            "<w:style w:type=\"paragraph\" w:styleId=\"Heading3\"><w:name w:val=\"Corps\"/></w:style>");
        QTest::newRow("headings by style name")
            << docx(paragraph(run("Intro"), "Titre1") + paragraph(run("Part"), "Chapitre")
                        + paragraph(run("Plain"), "Heading3"),
                    {{"word/styles.xml", frenchStyles}})
            << doc({heading(1, "Intro"), heading(2, "Part"), para({textNode("Plain")})}) << QString() << QString();
        // Without styles.xml, the id Heading2 alone is expected to give a level 2 heading.
        QTest::newRow("headings by id without styles")
            << docx(paragraph(run("Intro"), "Heading2")) << doc({heading(2, "Intro")}) << QString() << QString();

        // Fett is named Strong and Betont is named Emphasis. Marked underlines through its own run
        // properties rather than through its name.
        const QByteArray charStyles = styles(
            "<w:style w:type=\"character\" w:styleId=\"Fett\"><w:name w:val=\"Strong\"/></w:style>"
            "<w:style w:type=\"character\" w:styleId=\"Betont\"><w:name w:val=\"Emphasis\"/></w:style>"
            "<w:style w:type=\"character\" w:styleId=\"Marked\"><w:name w:val=\"Marked\"/>"
            "<w:rPr><w:u w:val=\"single\"/></w:rPr></w:style>");
        // The last run uses Fett but turns bold off with a b value of 0. It therefore carries no
        // mark and joins the plain space before it, giving " undone".
        QTest::newRow("character styles")
            << docx(paragraph(run("strong", "<w:rStyle w:val=\"Fett\"/>") + run(" ")
                              + run("em", "<w:rStyle w:val=\"Betont\"/>") + run(" ")
                              + run("under", "<w:rStyle w:val=\"Marked\"/>") + run(" ")
                              + run("undone", "<w:rStyle w:val=\"Fett\"/><w:b w:val=\"0\"/>")),
                    {{"word/styles.xml", charStyles}})
            << doc({para({textNode("strong", {"bold"}), textNode(" "), textNode("em", {"italic"}), textNode(" "),
                          textNode("under", {"underline"}), textNode(" undone")})})
            << QString() << QString();

        // The box content appears twice, once in the Choice and once in the Fallback, but the test
        // expects it once. Each box paragraph becomes its own block after the enclosing paragraph,
        // whose text joins as "Before after".
        const QByteArray box = "<w:txbxContent>" + paragraph(run("Boxed one")) + paragraph(run("Boxed two"))
            + "</w:txbxContent>";
        QTest::newRow("text box inside a paragraph")
            << docx(paragraph(run("Before ") + "<w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing>"
                              "<wps:wsp><wps:txbx>" + box + "</wps:txbx></wps:wsp></w:drawing></mc:Choice>"
                              "<mc:Fallback><w:pict><v:textbox>" + box + "</v:textbox></w:pict></mc:Fallback>"
                              "</mc:AlternateContent></w:r>" + run("after"))
                    + paragraph(run("Next")))
            << doc({para({textNode("Before after")}), para({textNode("Boxed one")}), para({textNode("Boxed two")}),
                    para({textNode("Next")})})
            << QString() << QString();

        // Holds a separator note (id -1), note 1 with two paragraphs and note 2 with one. The
        // footnoteRef runs stand where the number is printed inside each note.
        const QByteArray notes
            = "<w:footnotes NS><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
              "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r>" + run(" First ") + run("note", "<w:i/>")
            + "</w:p><w:p>" + run("goes on") + "</w:p></w:footnote>"
              "<w:footnote w:id=\"2\"><w:p><w:r><w:footnoteRef/></w:r>" + run(" Second note") + "</w:p></w:footnote>"
              "</w:footnotes>";
        // Note 2 is referenced first, so it is expected as number 1, and note 1 as number 2, each
        // number left in the text ("Claim1", "more2"). The notes follow under a level 3
        // "Footnotes" heading, each with a bold number. Note 1's two paragraphs join with a space,
        // and the separator note does not appear.
        QTest::newRow("footnotes at the end")
            << docx(paragraph(run("Claim") + "<w:r><w:footnoteReference w:id=\"2\"/></w:r>" + run(" and more")
                              + "<w:r><w:footnoteReference w:id=\"1\"/></w:r>"),
                    {{"word/footnotes.xml", notes}})
            << doc({para({textNode("Claim1 and more2")}), heading(3, "Footnotes"),
                    para({textNode("1. ", {"bold"}), textNode("Second note")}),
                    para({textNode("2. ", {"bold"}), textNode("First "), textNode("note", {"italic"}),
                          textNode(" goes on")})})
            << QString() << QString();

        // rId7 and rId8 use paths relative to word/, and rId9 uses an absolute package path.
        const QByteArray rels
            = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId7\" Type=\"x\" Target=\"header2.xml\"/>"
              "<Relationship Id=\"rId8\" Type=\"x\" Target=\"header1.xml\"/>"
              "<Relationship Id=\"rId9\" Type=\"x\" Target=\"/word/footer3.xml\"/></Relationships>";
        // The first-page header (rId7, "Cover page") is not expected anywhere. Only the default
        // header and footer are kept.
        const QByteArray sect = "<w:sectPr><w:headerReference w:type=\"first\" r:id=\"rId7\"/>"
                                "<w:headerReference w:type=\"default\" r:id=\"rId8\"/>"
                                "<w:footerReference w:type=\"default\" r:id=\"rId9\"/></w:sectPr>";
        // The default header's two paragraphs are expected joined by a space and without bold:
        // "Quarterly report Confidential".
        QTest::newRow("header and footer")
            << docx(paragraph(run("Body")) + sect,
                    {{"word/_rels/document.xml.rels", rels},
                     {"word/header1.xml", "<w:hdr NS>" + paragraph(run("Quarterly ") + run("report", "<w:b/>"))
                                              + paragraph(run("Confidential")) + "</w:hdr>"},
                     {"word/header2.xml", "<w:hdr NS>" + paragraph(run("Cover page")) + "</w:hdr>"},
                     {"word/footer3.xml", "<w:ftr NS>" + paragraph(run("Draft") + "<w:r><w:tab/></w:r>" + run("Page ")
                                              + field("PAGE", "3") + run(" of ") + "<w:fldSimple w:instr=\" NUMPAGES \">"
                                              + run("9") + "</w:fldSimple>")
                                              + "</w:ftr>"}})
            << doc({para({textNode("Body")})}) << "Quarterly report Confidential" << "Draft";

        const QJsonObject rich = doc({heading(1, "Report"), para({textNode("Text "), textNode("bold", {"bold"})})});
        // Header text with markup characters and a tab must come back exactly after export and
        // import.
        QTest::newRow("our own export")
            << DocExport::docx(rich, "Top <&> line\twith tab", "Bottom line") << rich << "Top <&> line\twith tab"
            << "Bottom line";
        // Empty header and footer text are expected back as empty strings.
        QTest::newRow("our own export, no footer text")
            << DocExport::docx(rich, "", "") << rich << QString() << QString();
    }

    void docxFidelity()
    {
        QFETCH(QByteArray, data);
        QFETCH(QJsonObject, tree);
        QFETCH(QString, header);
        QFETCH(QString, footer);
        const DocImport::Result r = DocImport::importFile("file.docx", data);
        // On failure, the import's error text is printed with the message.
        QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
        QCOMPARE(r.tree, tree);
        QCOMPARE(r.header, header);
        QCOMPARE(r.footer, footer);
    }

    // Text the service would refuse in a save never reaches a stored document.
    // An HTML table comes in as a table: its rows, its merged cells and
    // every cell's text.
    void htmlImportKeepsTables()
    {
        const DocImport::Result r = DocImport::importFile(
            QStringLiteral("page.html"),
            QByteArray("<html><body><p>Before</p><table><tr><td colspan=\"2\">wide</td></tr>"
                       "<tr><td>left</td><td><b>right</b></td></tr></table><p>After</p></body></html>"));
        QCOMPARE(r.status, DocImport::Result::Ok);
        QJsonObject table;
        // Scans only the top-level blocks and keeps the last table found.
        for (const QJsonValue v : r.tree.value("content").toArray()) {
            if (v.toObject().value("type").toString() == "table")
                table = v.toObject();
        }
        QVERIFY2(!table.isEmpty(), QJsonDocument(r.tree).toJson().constData());
        const QJsonArray rows = table.value("content").toArray();
        QCOMPARE(rows.size(), 2);
        const QJsonArray first = rows.at(0).toObject().value("content").toArray();
        QCOMPARE(first.size(), 1);
        // The colspan of 2 on "wide" must survive as a cell attribute, which leaves the first row
        // with one cell.
        QCOMPARE(first.at(0).toObject().value("attrs").toObject().value("colspan").toInt(), 2);
        const QJsonArray second = rows.at(1).toObject().value("content").toArray();
        QCOMPARE(second.size(), 2);
        const QByteArray text = QJsonDocument(table).toJson(QJsonDocument::Compact);
        // Cell text is checked in the compact JSON, so the bold mark on "right" does not matter
        // here.
        QVERIFY(text.contains("\"wide\"") && text.contains("\"left\"") && text.contains("\"right\""));
    }

    // A Word table comes in as the table extension's: header rows' cells are
    // header cells, a grid span is a colspan, a vertical merge the rowspan of
    // its first cell, grid columns give widths in pixels (15 twips a pixel).
    void docxTables_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QJsonObject>("table");

        // Builds a cell content of one paragraph holding one unmarked text.
        const auto p = [](const QString &text) { return QJsonArray{para({textNode(text)})}; };
        // In the first table, "Name" spans two columns and takes both widths, and "Pens" gets
        // rowspan 2 from the merge the third row continues, so that row keeps two cells. In the
        // second table, the row of continued merges goes and "more" becomes a's second paragraph.
        // In the third, d spans two columns and an empty cell completes the row. The fourth has an
        // empty first cell and a nested table.
        const QList<QJsonObject> tables{
            tableNode({rowNode({cellNode("tableHeader", p("Name"), 2, 1, QJsonArray{100, 100}),
                                cellNode("tableHeader", p("Notes"), 1, 1, QJsonArray{200})}),
                       rowNode({cellNode("tableCell", p("Pens"), 1, 2, QJsonArray{100}),
                                cellNode("tableCell", p("blue"), 1, 1, QJsonArray{100}),
                                cellNode("tableCell", p("two"), 1, 1, QJsonArray{200})}),
                       rowNode({cellNode("tableCell", p("red"), 1, 1, QJsonArray{100}),
                                cellNode("tableCell", p("one"), 1, 1, QJsonArray{200})})}),
            tableNode({rowNode({cellNode("tableCell", {para({textNode("a")}), para({textNode("more")})}),
                                cellNode("tableCell", p("b"))})}),
            tableNode({rowNode({cellNode("tableCell", p("a")), cellNode("tableCell", p("b")), cellNode("tableCell", p("c"))}),
                       rowNode({cellNode("tableCell", p("d"), 2), cellNode("tableCell", {para({})})})}),
            tableNode({rowNode({cellNode("tableCell", {para({})}),
                                cellNode("tableCell", {para({textNode("Out", {"bold"})}),
                                                       tableNode({rowNode({cellNode("tableCell", p("In"))})})})})}),
        };
        const auto bodies = wordTableBodies();
        // Guards the index pairing with wordTableBodies, so there is one expected table for each
        // body.
        QCOMPARE(bodies.size(), tables.size());
        for (int i = 0; i < bodies.size(); ++i)
            QTest::newRow(bodies[i].first) << bodies[i].second << tables[i];
    }

    void docxTables()
    {
        QFETCH(QByteArray, body);
        QFETCH(QJsonObject, table);
        // The paragraphs before and after check that the table lands between them as a single
        // block.
        const DocImport::Result r
            = DocImport::importFile("file.docx", docx(paragraph(run("Before")) + body + paragraph(run("After"))));
        QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
        QCOMPARE(r.tree, doc({para({textNode("Before")}), table, para({textNode("After")})}));
    }

    // Pictures a Word file holds go to the account's picture store and are
    // served with the same bytes; one the store refuses leaves its description.
    void docxPicturesThroughTheService()
    {
        startService();
        if (QTest::currentTestFailed())
            return;
        const QByteArray dot = png();
        // The stored tree comes from the import through the service, with its pictures put into
        // Ada's store.
        const QJsonObject tree = importedTree("pictures.docx", picturesDocx(dot));
        // A picture id depends only on the account and the bytes, so the expected src is known
        // before the import.
        const QString src = "/api/images/" + Pictures::id(adaId, dot);
        // A picture alone in a paragraph replaces that paragraph. One amid text splits it into the
        // text before, the image, and the text after with its marks kept. The EMF and the broken
        // PNG leave "Chart: Sales by month" and "Broken" as text, and the table cell holds its
        // image directly.
        QCOMPARE(tree, doc({para({textNode("Before")}), imageNode(src, "A red dot", 100, 50),
                            para({textNode("Chart: Sales by month")}), para({textNode("Broken")}),
                            para({textNode("Left ")}), imageNode(src, "Amid text", 100, 50),
                            para({textNode("right", {"italic"})}),
                            tableNode({rowNode({cellNode("tableCell", {imageNode(src, "Again", 20, 10)})})})}));
        // The image endpoint must serve exactly the bytes that were in the Word file.
        const auto served = fetch(src);
        QCOMPARE(served.first, 200);
        QCOMPARE(served.second, dot);
    }

    // A picture over the size limit is refused as an upload of it would be:
    // the description stays as text, and so does an HTML image's alt text.
    void picturesOverTheLimitAreDropped()
    {
        DocImport::Limits limits;
        // The limit is one byte under the PNG's size, so every picture in this test is over it.
        limits.pictureBytes = png().size() - 1;
        const DocImport::Result word = DocImport::importFile(
            "file.docx",
            docx(paragraph(drawing("rId5", "Too big", 9525, 9525)),
                 {{"word/_rels/document.xml.rels", relationships({{"rId5", "media/image1.png"}})},
                  {"word/media/image1.png", png()}}),
            limits);
        QVERIFY2(word.status == DocImport::Result::Ok, qPrintable(word.error));
        // The Word picture leaves its description as a paragraph, and nothing goes into the
        // pictures list.
        QCOMPARE(word.tree, doc({para({textNode("Too big")})}));
        QVERIFY(word.pictures.isEmpty());
        const DocImport::Result html = DocImport::importFile(
            "page.html", "<img src=\"data:image/png;base64," + png().toBase64() + "\" alt=\"Too big\">", limits);
        QCOMPARE(html.status, DocImport::Result::Ok);
        QList<QJsonObject> images;
        nodesOf(html.tree.value("content"), "image", images);
        // The HTML image stays as a node with a null src and its alt text.
        QCOMPARE(images, QList<QJsonObject>{imageNode(QJsonValue::Null, "Too big")});
        QVERIFY(html.pictures.isEmpty());
    }

    // An HTML image keeps what it can without the service reading anything
    // it names: a data: picture is stored, a web address stays as written,
    // a path or a file: URL goes and the alt text stays.
    void htmlPicturesThroughTheService()
    {
        startService();
        if (QTest::currentTestFailed())
            return;
        const QByteArray dot = png(Qt::blue);
        const QJsonObject tree = importedTree("page.html", picturesHtml(dot));
        QList<QJsonObject> images;
        nodesOf(tree.value("content"), "image", images);
        // Five img elements give five image nodes, in document order.
        QCOMPARE(images.size(), 5);
        auto attr = [&images](int i, const char *key) { return images[i].value("attrs").toObject().value(key); };
        const QString src = "/api/images/" + Pictures::id(adaId, dot);
        // Only the data: PNG gets a picture-store src. Its width and height come from the HTML
        // attributes.
        QCOMPARE(attr(0, "src"), QJsonValue(src));
        QCOMPARE(attr(0, "alt"), QJsonValue("Blue & small"));
        QCOMPARE(attr(0, "width").toInt(), 30);
        QCOMPARE(attr(0, "height").toInt(), 20);
        QCOMPARE(attr(1, "src"), QJsonValue("https://example.com/a.png?x=1&y=2"));
        QCOMPARE(attr(1, "alt"), QJsonValue("Remote"));
        // The path, the file: URL and the data: SVG all lose their src but keep their alt text,
        // and their title where one was given.
        for (int i : {2, 3, 4})
            QCOMPARE(attr(i, "src"), QJsonValue(QJsonValue::Null));
        QCOMPARE(attr(2, "alt"), QJsonValue("Local"));
        QCOMPARE(attr(3, "alt"), QJsonValue("Local URL"));
        QCOMPARE(attr(3, "title"), QJsonValue("t"));
        QCOMPARE(attr(4, "alt"), QJsonValue("Drawing"));
        // The tree contains no "root:", text the named local file would hold if it had been read.
        QVERIFY(!compact(tree).contains("root:"));
        const auto served = fetch(src);
        QCOMPARE(served.first, 200);
        QCOMPARE(served.second, dot);
        // Nothing else was stored: the only other picture id the file could make is the SVG's.
        QCOMPARE(fetch("/api/images/" + Pictures::id(adaId, kSvg)).first, 404);
    }

    void htmlHeaderCells()
    {
        const DocImport::Result r = DocImport::importFile(
            QStringLiteral("page.html"),
            headerCellsHtml());
        QCOMPARE(r.status, DocImport::Result::Ok);
        QList<QJsonObject> rows;
        nodesOf(r.tree.value("content"), "tableRow", rows);
        // Two rows come from the first table and one from the last. The commented-out table adds
        // none.
        QCOMPARE(rows.size(), 3);
        QStringList types;
        for (const QJsonObject &row : rows) {
            QStringList cells;
            for (const QJsonValue &c : row.value("content").toArray())
                cells << c.toObject().value("type").toString();
            types << cells.join(' ');
        }
        // The cell types row by row: the th row, the td row, then a td followed by a row-scoped
        // th.
        QCOMPARE(types, QStringList({"tableHeader tableHeader", "tableCell tableCell", "tableCell tableHeader"}));
        QVERIFY(compact(r.tree).contains("\"Qty\"") && compact(r.tree).contains("\"Side\""));
        // Header cells are bold by their kind: their text carries no bold mark.
        QVERIFY(!compact(r.tree).contains("bold"));
    }

    void markdownTablesAndPictures()
    {
        const DocImport::Result r = DocImport::importFile(QStringLiteral("notes.md"), tablesAndPicturesMarkdown());
        QCOMPARE(r.status, DocImport::Result::Ok);
        QList<QJsonObject> images;
        nodesOf(r.tree.value("content"), "image", images);
        // The remote image keeps its address and its title. The local path loses its src but keeps
        // its alt text.
        QCOMPARE(images.size(), 2);
        QJsonObject remote = imageNode("https://example.com/d.png", "A blue dot");
        QJsonObject attrs = remote.value("attrs").toObject();
        attrs.insert("title", "Dot");
        remote.insert("attrs", attrs);
        QCOMPARE(images[0], remote);
        QCOMPARE(images[1], imageNode(QJsonValue::Null, "Local"));
        QList<QJsonObject> headers, cells;
        nodesOf(r.tree.value("content"), "tableHeader", headers);
        nodesOf(r.tree.value("content"), "tableCell", cells);
        // Markdown's first table row gives the two header cells, and the remaining row gives the
        // two ordinary cells.
        QCOMPARE(headers.size(), 2);
        QCOMPARE(cells.size(), 2);
        QVERIFY(!compact(r.tree).contains("bold"));
    }

    // The editor shows what an import made and saves it back unchanged:
    // every table, cell, span, header cell and picture.
    void importedTablesAndPicturesSurviveTheEditor_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        // Covers every table body, both picture files, the header-cell HTML and the Markdown file.
        for (const auto &t : wordTableBodies())
            QTest::newRow(t.first) << "file.docx" << docx(paragraph(run("Before")) + t.second + paragraph(run("After")));
        QTest::newRow("Word pictures") << "file.docx" << picturesDocx(png());
        QTest::newRow("HTML pictures") << "page.html" << picturesHtml(png());
        QTest::newRow("HTML header cells") << "page.html" << headerCellsHtml();
        QTest::newRow("Markdown tables and pictures") << "notes.md" << tablesAndPicturesMarkdown();
    }

    void importedTablesAndPicturesSurviveTheEditor()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        const DocImport::Result r = DocImport::importFile(name, data);
        QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
        QTextDocument editor;
        // Loads the import into a QTextDocument and reads it back. Losing any node, attribute or
        // mark on the way breaks the equality.
        Qmdoc::toTextDocument(r.tree, &editor);
        QCOMPARE(Qmdoc::fromTextDocument(&editor), r.tree);
    }

    // What the imports make is what the web editor's schema accepts, tables
    // and images included (cells fill their grid).
    void importedTablesAndPicturesPassTheSchema()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        // QM_SCHEMA_DEPS names the folder whose node_modules the check script uses. Without it, a
        // folder in the home cache is tried, and the test skips if node or that folder is missing.
        QString deps = qEnvironmentVariable("QM_SCHEMA_DEPS");
        if (deps.isEmpty())
            deps = QDir::homePath() + QStringLiteral("/.cache/quillmark-schema-check");
        if (node.isEmpty() || !QDir(deps + QStringLiteral("/node_modules")).exists())
            QSKIP("node or the schema packages (scripts/pm-deps.sh) are missing");
        QTemporaryDir out;
        QVERIFY(out.isValid());
        QStringList files;
        // Imports one file and writes its tree as name.json. A failed QVERIFY returns from the
        // lambda only, which leaves that file out of the list.
        auto write = [&](const QString &name, const QString &fileName, const QByteArray &data) {
            const DocImport::Result r = DocImport::importFile(fileName, data);
            QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
            QFile f(out.filePath(name + ".json"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QJsonDocument(r.tree).toJson());
            files << f.fileName();
        };
        const auto tables = wordTableBodies();
        // Here the tables are imported on their own, without paragraphs around them.
        for (int i = 0; i < tables.size(); ++i)
            write(QStringLiteral("table-%1").arg(i), "file.docx", docx(tables[i].second));
        write("pictures-docx", "file.docx", picturesDocx(png()));
        write("pictures-html", "page.html", picturesHtml(png()));
        write("header-cells", "page.html", headerCellsHtml());
        write("markdown", "notes.md", tablesAndPicturesMarkdown());
        QProcess proc;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QM_SCHEMA_DEPS"), deps);
        proc.setProcessEnvironment(env);
        proc.setProcessChannelMode(QProcess::MergedChannels);
        // The check script comes from the source tree. The test expects a zero exit and one "OK "
        // in the output for each file.
        proc.start(node, QStringList{QStringLiteral(QM_SOURCE_DIR "/tools/schema-check/check.mjs")} + files);
        QVERIFY(proc.waitForStarted());
        QVERIFY(proc.waitForFinished(120000));
        const QString output = QString::fromUtf8(proc.readAll());
        QVERIFY2(proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0, qPrintable(output));
        QCOMPARE(output.count(QStringLiteral("OK ")), files.size());
    }

    void importedTextCanBeSavedBack_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("text");
        // A NUL byte in plain text is expected to be dropped, leaving "ab".
        QTest::newRow("NUL in text") << "nul.txt" << QByteArray("a\0b", 3) << "ab";
        // The unpaired surrogate reference is dropped, so x and y join. The reference to 1F600
        // stays as that single character.
        QTest::newRow("lone surrogate in HTML") << "s.html" << QByteArray("<p>x&#xD800;y &#x1F600;</p>")
                                                << QString::fromUtf8("xy \xf0\x9f\x98\x80");
    }

    void importedTextCanBeSavedBack()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, text);
        const DocImport::Result r = DocImport::importFile(name, data);
        QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
        QCOMPARE(r.tree, doc({para({textNode(text)})}));
    }

    // Every text of a web-made tree reaches both exports, in order: nested
    // lists, further paragraphs of items, lists inside quotes, lines after a
    // hard break; numbering counts on past a nested list.
    void exportsKeepNestedText()
    {
        // Nine words spread across nested lists, a further paragraph inside an item, hard breaks,
        // and a list inside a quote. Their order here is the order checked.
        const QJsonObject tree = QJsonDocument::fromJson(R"({"type":"doc","content":[
            {"type":"orderedList","content":[
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"alpha"}]},
                    {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"bravo"}]}]}]},
                    {"type":"paragraph","content":[{"type":"text","text":"charlie"}]}]},
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"delta"},{"type":"hardBreak"},
                    {"type":"text","text":"echo"}]}]}]},
            {"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"foxtrot"}]},
                {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"golf"}]}]}]}]},
            {"type":"paragraph","content":[{"type":"text","text":"hotel"},{"type":"hardBreak"},{"type":"text","text":"india"}]}]})")
                                     .object();
        const QStringList words{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india"};
        // Each word must be found as a whole word after the end of the previous match. Returns the
        // first failure as text, or an empty string.
        auto inOrder = [&](const QString &text) {
            qsizetype at = 0;
            for (const QString &w : words) {
                const qsizetype found = text.indexOf(QRegularExpression("\\b" + w + "\\b"), at);
                if (found < 0)
                    return w + " missing or out of order in: " + text;
                at = found + w.size();
            }
            return QString();
        };

        QString error;
        const QByteArray pdf = DocExport::pdf(tree, QString(), QString(), "Nested", &error);
        QVERIFY2(!pdf.isEmpty(), qPrintable(error));
        const QString text = pdfTool("pdftotext", pdf, {"-enc", "UTF-8"});
        QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) is missing or failed");
        QCOMPARE(inOrder(text), QString());
        // The ordered list has two items, so "2." must appear and "3." must not. Neither the
        // nested list nor the item's further paragraph takes a number.
        QVERIFY2(text.contains("2.") && !text.contains("3."), qPrintable(text));

        // The Word export is read back by the service's own import.
        const DocImport::Result r = DocImport::importFile("nested.docx", DocExport::docx(tree, QString(), QString()));
        QVERIFY2(r.status == DocImport::Result::Ok, qPrintable(r.error));
        QString docxText;
        // Appends each node's text (empty for nodes without text) and then visits its children, so
        // words come out in document order, separated by spaces.
        std::function<void(const QJsonValue &)> collect = [&](const QJsonValue &n) {
            docxText += n["text"].toString() + ' ';
            for (const QJsonValue c : n["content"].toArray())
                collect(c);
        };
        collect(r.tree);
        QCOMPARE(inOrder(docxText), QString());
    }

    // Alignment, colours, fonts, sizes, highlights and scripts: the Word
    // export writes them as run and paragraph properties its import reads
    // back, the PDF draws them, and an HTML import keeps them.
    void formattingThroughExportsAndImports()
    {
        // hashes turns the ~ in each colour into #. The tree holds centre, right and justify
        // alignment, a colour, a bold run with a font and size, a highlight without a colour and
        // one with, a subscript and a superscript.
        const QJsonObject tree = QJsonDocument::fromJson(hashes(R"({"type":"doc","content":[
            {"type":"heading","attrs":{"level":2,"textAlign":"center"},"content":[{"type":"text","text":"Centred"}]},
            {"type":"paragraph","attrs":{"textAlign":"right"},"content":[
                {"type":"text","text":"red","marks":[{"type":"textStyle","attrs":{"color":"~cc0000"}}]},
                {"type":"text","text":" big","marks":[{"type":"bold"},{"type":"textStyle","attrs":{"fontFamily":"DejaVu Serif","fontSize":"18pt"}}]},
                {"type":"text","text":" marked","marks":[{"type":"highlight"}]},
                {"type":"text","text":" green","marks":[{"type":"highlight","attrs":{"color":"~00ff00"}}]},
                {"type":"text","text":" H"},{"type":"text","text":"2","marks":[{"type":"subscript"}]},
                {"type":"text","text":"O x"},{"type":"text","text":"2","marks":[{"type":"superscript"}]}]},
            {"type":"paragraph","attrs":{"textAlign":"justify"},"content":[{"type":"text","text":"justified"}]}]})")).object();

        const QByteArray word = DocExport::docx(tree, QString(), QString());
        const DocImport::Result fromWord = DocImport::importFile("formats.docx", word);
        QVERIFY2(fromWord.status == DocImport::Result::Ok, qPrintable(fromWord.error));
        // QJsonObject keeps its keys sorted, so comparing compact strings also compares structure.
        // The expected strings below are written with sorted keys for the same reason.
        QCOMPARE(compact(fromWord.tree), compact(tree));

        // pandoc reads the package (it keeps sub- and superscripts of these).
        if (const QString pandoc = QStandardPaths::findExecutable("pandoc"); !pandoc.isEmpty()) {
            QTemporaryDir dir;
            QFile f(dir.filePath("formats.docx"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(word);
            f.close();
            QProcess p;
            p.start(pandoc, {"-f", "docx", "-t", "html", f.fileName()});
            QVERIFY(p.waitForFinished(60000));
            const QString html = QString::fromUtf8(p.readAllStandardOutput());
            // Runs only when pandoc is installed. Its HTML must show the subscript, the
            // superscript and the heading text; on failure, both of its outputs are printed.
            QVERIFY2(p.exitCode() == 0 && html.contains("<sub>2</sub>") && html.contains("<sup>2</sup>")
                         && html.contains("Centred"),
                     qPrintable(html + p.readAllStandardError()));
        }

        // Word's own vocabulary, as another word processor writes it.
        const QByteArray other = docx("<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>"
                                      + run("a", "<w:rFonts w:ascii=\"Liberation Serif\"/><w:color w:val=\"1F3864\"/><w:sz w:val=\"21\"/>")
                                      + run("b", "<w:highlight w:val=\"cyan\"/><w:vertAlign w:val=\"superscript\"/>")
                                      + run("c", "<w:color w:val=\"auto\"/><w:highlight w:val=\"none\"/>") + "</w:p>");
        const DocImport::Result fromOther = DocImport::importFile("other.docx", other);
        QVERIFY2(fromOther.status == DocImport::Result::Ok, qPrintable(fromOther.error));
        // jc "both" becomes justify. Colour 1F3864 becomes lower case with a hash, and sz 21
        // counts half-points, so it becomes 10.5pt. Highlight "cyan" becomes colour 00ffff. A
        // colour of "auto" and a highlight of "none" leave "c" with no marks at all.
        QCOMPARE(compact(fromOther.tree), hashes(R"({"content":[{"attrs":{"textAlign":"justify"},"content":[)"
            R"({"marks":[{"attrs":{"color":"~1f3864","fontFamily":"Liberation Serif","fontSize":"10.5pt"},"type":"textStyle"}],"text":"a","type":"text"},)"
            R"({"marks":[{"attrs":{"color":"~00ffff"},"type":"highlight"},{"type":"superscript"}],"text":"b","type":"text"},)"
            R"({"text":"c","type":"text"}],"type":"paragraph"}],"type":"doc"})"));

        // Alignment comes from a style on the heading and from the align attribute on the
        // paragraph. The spaces between spans stay as text nodes of their own.
        const DocImport::Result fromHtml = DocImport::importFile("formats.html", QByteArray(
            "<h2 style=\"text-align:center\">Centred</h2><p align=\"right\"><span style=\"color:#cc0000\">red</span> "
            "<span style=\"font-size:18pt\">big</span> <span style=\"background-color:#00ff00\">green</span> "
            "H<sub>2</sub>O x<sup>2</sup></p>"));
        QVERIFY2(fromHtml.status == DocImport::Result::Ok, qPrintable(fromHtml.error));
        QCOMPARE(compact(fromHtml.tree), hashes(R"({"content":[{"attrs":{"level":2,"textAlign":"center"},"content":[{"text":"Centred","type":"text"}],"type":"heading"},)"
            R"({"attrs":{"textAlign":"right"},"content":[{"marks":[{"attrs":{"color":"~cc0000"},"type":"textStyle"}],"text":"red","type":"text"},{"text":" ","type":"text"},)"
            R"({"marks":[{"attrs":{"fontSize":"18pt"},"type":"textStyle"}],"text":"big","type":"text"},{"text":" ","type":"text"},)"
            R"({"marks":[{"attrs":{"color":"~00ff00"},"type":"highlight"}],"text":"green","type":"text"},{"text":" H","type":"text"},)"
            R"({"marks":[{"type":"subscript"}],"text":"2","type":"text"},{"text":"O x","type":"text"},{"marks":[{"type":"superscript"}],"text":"2","type":"text"}],)"
            R"("type":"paragraph"}],"type":"doc"})"));

        // The PDF draws the colours: its first page has red, yellow and green pixels.
        QString error;
        // The first page is rendered at 60 dpi and scanned for pixels near pure red, yellow and
        // green. Red comes from the cc0000 text, yellow from the highlight with no colour given,
        // and green from the 00ff00 highlight.
        const QByteArray pdf = DocExport::pdf(tree, QString(), QString(), "Formats", &error);
        QVERIFY2(!pdf.isEmpty(), qPrintable(error));
        const QString ppm = QStandardPaths::findExecutable("pdftoppm");
        QVERIFY2(!ppm.isEmpty(), "pdftoppm (poppler-utils) is missing");
        QTemporaryDir out;
        QFile pdfFile(out.filePath("f.pdf"));
        QVERIFY(pdfFile.open(QIODevice::WriteOnly));
        pdfFile.write(pdf);
        pdfFile.close();
        QProcess p;
        p.start(ppm, {"-png", "-r", "60", "-f", "1", "-l", "1", pdfFile.fileName(), out.filePath("page")});
        QVERIFY(p.waitForFinished(60000));
        const QStringList pages = QDir(out.path()).entryList({"page*.png"});
        // pdftoppm names its output after the given prefix, so exactly one page*.png must appear.
        QCOMPARE(pages.size(), 1);
        const QImage page(out.filePath(pages.first()));
        bool red = false, yellow = false, green = false;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x) {
                const QColor c = page.pixelColor(x, y);
                red = red || (c.red() > 150 && c.green() < 60 && c.blue() < 60);
                yellow = yellow || (c.red() > 240 && c.green() > 240 && c.blue() < 30);
                green = green || (c.red() < 30 && c.green() > 240 && c.blue() < 30);
            }
        QVERIFY(red);
        QVERIFY(yellow);
        QVERIFY(green);
    }

    void pdfTextExtractsAsTyped()
    {
        // These words hold the pairs ff, fi, fl, ffi and ffl, which fonts often draw as ligatures.
        // The extracted text must give back the typed letters.
        const QString words = QStringLiteral("office fluffy affine baffled flow fjord efficient");
        const QJsonObject tree = doc({heading(1, "Official findings"),
                                      para({textNode(words), textNode(" stiffly", {"bold"}),
                                            textNode(" afflicted", {"italic"})})});
        // The title includes an em dash, a character outside ASCII.
        const QString title = QStringLiteral("Quarterly \u2014 Fiscal affairs");
        QString error;
        const QByteArray pdf = DocExport::pdf(tree, "Office header", "Final footer", title, &error);
        QVERIFY2(!pdf.isEmpty(), qPrintable(error));

        const QString text = pdfTool("pdftotext", pdf, {"-enc", "UTF-8"});
        QVERIFY2(!text.isEmpty(), "pdftotext (poppler-utils) is missing or failed");
        // Every word of the body, the bold and italic runs, the heading, the header and the footer
        // must appear in the extracted text.
        for (const QString &w : (words + " stiffly afflicted Official findings Office header Final footer").split(' '))
            QVERIFY2(text.contains(w), qPrintable(w + " not in: " + text));
        const QString info = pdfTool("pdfinfo", pdf, {"-enc", "UTF-8"});
        // pdfinfo's Title line must hold the title exactly. escape keeps the dash literal, and the
        // multiline option lets ^ and $ match on that one line.
        QVERIFY2(info.contains(QRegularExpression("^Title:\\s+" + QRegularExpression::escape(title) + "$",
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(info));
    }

    // Tables print as tables and stored pictures at their size, through the
    // service's own export; a picture it does not hold prints as its alt
    // text. The Word file keeps every cell's text when imported again.
    void exportsPrintTablesAndPictures_data()
    {
        QTest::addColumn<QByteArray>("content"); // "SRC" stands for the uploaded picture's src
        QTest::addColumn<QList<QStringList>>("rows"); // cell texts, row by row (every row)
        QTest::addColumn<QStringList>("texts");       // other texts, in order
        QTest::addColumn<int>("pictures"); // printed as pictures; deeper in, they print their alt text

        // A header row shared by the first two cases. Two columns have widths and the third has
        // none.
        const QByteArray header = R"({"type":"tableRow","content":[
            {"type":"tableHeader","attrs":{"colspan":1,"rowspan":1,"colwidth":[150]},"content":[{"type":"paragraph","content":[{"type":"text","text":"Region"}]}]},
            {"type":"tableHeader","attrs":{"colspan":1,"rowspan":1,"colwidth":[150]},"content":[{"type":"paragraph","content":[{"type":"text","text":"Quarter"}]}]},
            {"type":"tableHeader","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"Total"}]}]}]})";
        // The second row's first cell spans both sized columns, so that row has two cells,
        // Northern and 1200.
        QTest::newRow("table with a header row and a colspan")
            << R"([{"type":"paragraph","content":[{"type":"text","text":"Before the table"}]},
                  {"type":"table","content":[)" + header + R"(,
                  {"type":"tableRow","content":[
                    {"type":"tableCell","attrs":{"colspan":2,"rowspan":1,"colwidth":[150,150]},"content":[{"type":"paragraph","content":[{"type":"text","text":"Northern"}]}]},
                    {"type":"tableCell","attrs":{"colspan":1,"rowspan":1,"colwidth":null},"content":[{"type":"paragraph","content":[{"type":"text","text":"1200"}]}]}]}]},
                  {"type":"paragraph","content":[{"type":"text","text":"After the table"}]}])"
            << QList<QStringList>{{"Region", "Quarter", "Total"}, {"Northern", "1200"}}
            << QStringList{"Before the table", "After the table"} << 0;
        // Western spans two rows, so the last row holds only Autumn. The expected rows list cells
        // as written, not as laid out.
        QTest::newRow("table with a rowspan and a ragged row")
            << R"([{"type":"table","content":[)" + header + R"(,
                  {"type":"tableRow","content":[
                    {"type":"tableCell","attrs":{"rowspan":2},"content":[{"type":"paragraph","content":[{"type":"text","text":"Western"}]}]},
                    {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"Spring"}]}]},
                    {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"310"}]}]}]},
                  {"type":"tableRow","content":[
                    {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"Autumn"}]}]}]}]}])"
            << QList<QStringList>{{"Region", "Quarter", "Total"}, {"Western", "Spring", "310"}, {"Autumn"}}
            << QStringList() << 0;
        // Holds a colspan that is not a number, a rowspan of 9 in a three-row table, a colspan of
        // 5 with one width, an empty cell and an empty row. Every text must still print on its own
        // row, and the empty row expects an empty list.
        QTest::newRow("ragged table with spans past its edges")
            << QByteArray(R"([{"type":"table","content":[
                  {"type":"tableRow","content":[
                    {"type":"tableCell","attrs":{"colspan":"x","rowspan":9},"content":[{"type":"paragraph","content":[{"type":"text","text":"Tall"}]}]},
                    {"type":"tableCell","attrs":{"colspan":2},"content":[]},
                    {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"Edge"}]}]}]},
                  {"type":"tableRow","content":[
                    {"type":"tableCell","attrs":{"colspan":5,"colwidth":[5000]},"content":[{"type":"paragraph","content":[{"type":"text","text":"Wide"}]}]}]},
                  {"type":"tableRow","content":[]}]}])")
            << QList<QStringList>{{"Tall", "Edge"}, {"Wide"}, {}} << QStringList() << 0;
        // Rows joined by a merged cell, together taller than a page: every row still prints.
        QJsonArray longRows;
        QList<QStringList> longCells;
        // Eighty rows, the first with an extra cell spanning all eighty. That row's expected line
        // holds "Spanning" and "Row 1".
        for (int i = 1; i <= 80; ++i) {
            const QString row = QStringLiteral("Row %1").arg(i);
            QJsonArray cells{QJsonObject{{"type", "tableCell"}, {"content", QJsonArray{para({textNode(row)})}}}};
            if (i == 1)
                cells.prepend(QJsonObject{{"type", "tableCell"},
                                          {"attrs", QJsonObject{{"rowspan", 80}}},
                                          {"content", QJsonArray{para({textNode("Spanning")})}}});
            longRows.append(QJsonObject{{"type", "tableRow"}, {"content", cells}});
            longCells.append(i == 1 ? QStringList{"Spanning", row} : QStringList{row});
        }
        QTest::newRow("merged cell taller than a page")
            << QJsonDocument(QJsonArray{QJsonObject{{"type", "table"}, {"content", longRows}}}).toJson(QJsonDocument::Compact)
            << longCells << QStringList() << 0;
        // One stored picture shown at 240 × 160, expected once in the PDF and once in pandoc's
        // HTML.
        QTest::newRow("stored picture")
            << QByteArray(R"([{"type":"paragraph","content":[{"type":"text","text":"Above the picture"}]},
                  {"type":"image","attrs":{"src":"SRC","alt":"Engine drawing","title":null,"width":240,"height":160}},
                  {"type":"paragraph","content":[{"type":"text","text":"Below the picture"}]}])")
            << QList<QStringList>() << QStringList{"Above the picture", "Below the picture"} << 1;
        // No picture prints as an image here. A src the store lacks, a remote address, and SRC
        // inside a list, both inline and as a block, all leave their alt text, in order.
        QTest::newRow("missing and remote pictures")
            << QByteArray(R"([{"type":"image","attrs":{"src":"/api/images/nosuchpicture","alt":"Lost figure","width":240,"height":160}},
                  {"type":"paragraph","content":[{"type":"text","text":"Between"},
                    {"type":"image","attrs":{"src":"https:\/\/example.invalid/x.png","alt":"Remote figure"}}]},
                  {"type":"bulletList","content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"Item "},{"type":"image","attrs":{"src":"SRC","alt":"Listed figure"}}]},
                    {"type":"image","attrs":{"src":"SRC","alt":"Nested figure"}}]}]}])")
            << QList<QStringList>() << QStringList{"Lost figure", "Between", "Remote figure", "Listed figure", "Nested figure"} << 0;
    }

    void exportsPrintTablesAndPictures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QStringList, texts);
        QFETCH(int, pictures);
        startService();
        if (QTest::currentTestFailed())
            return;

        // 480 × 320 pixels shown at 240 × 160: twice the density of the page's pixels.
        QImage image(480, 320, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));

        // A picture's id names the account and the bytes, so the document can name it first.
        const QByteArray src = "/api/images/" + Pictures::id(adaId, png).toUtf8();
        // The document goes straight into the store with SRC replaced, so its content names the
        // picture before the upload.
        Store::Document d;
        d.id = Store::newId();
        d.userId = adaId;
        d.app = "documents";
        d.title = "Figures";
        d.content = QJsonObject{{"type", "doc"},
                                {"content", QJsonDocument::fromJson(QByteArray(content).replace("SRC", src)).array()}};
        QVERIFY(!d.content.value("content").toArray().isEmpty());
        QVERIFY(service->store().createDocument(d));
        // The upload endpoint must answer 201 with the same src that the document already uses.
        const Http upload = send("POST", "/api/documents/" + d.id + "/images", png, "image/png");
        QCOMPARE(upload.status, 201);
        QCOMPARE(upload.json.value("src").toString().toUtf8(), src);

        // Every row's cells on one line, in order.
        QStringList cells;
        for (const QStringList &row : rows)
            cells += row;
        // Builds one pattern per row: each cell is wrapped in word boundaries and the cells are
        // joined by ".*". For example, {"Northern", "1200"} gives \bNorthern\b.*\b1200\b, which
        // some single line must match. An empty row gives an empty pattern, which any line
        // matches.
        const auto rowsOnLines = [&](const QString &text) {
            const QStringList lines = text.split('\n');
            for (const QStringList &row : rows) {
                const QString pattern = QStringList(row).replaceInStrings(QRegularExpression("^(.*)$"), "\\b\\1\\b").join(".*");
                if (!std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(QRegularExpression(pattern)); }))
                    return row.join(" | ") + " not on one line of:\n" + text;
            }
            return QString();
        };
        // Uses a plain substring search, each text after the end of the previous one. A multi-word
        // text such as "Before the table" must appear whole.
        const auto inOrder = [](const QStringList &words, const QString &text) {
            qsizetype at = 0;
            for (const QString &w : words) {
                const qsizetype found = text.indexOf(w, at);
                if (found < 0)
                    return w + " missing or out of order in:\n" + text;
                at = found + w.size();
            }
            return QString();
        };

        const Http pdf = send("GET", "/api/documents/" + d.id + "/export?fmt=pdf");
        QCOMPARE(pdf.status, 200);
        QVERIFY(pdf.body.startsWith("%PDF"));
        // -layout keeps the cells of one row on one line, which rowsOnLines depends on.
        const QString layout = runOn("pdftotext", {"-layout", "-enc", "UTF-8"}, "f.pdf", pdf.body);
        QVERIFY2(!layout.isEmpty(), "pdftotext (poppler-utils) is missing or failed");
        QCOMPARE(rowsOnLines(layout), QString());
        QCOMPARE(inOrder(texts, layout), QString());
        // pdfimages -list prints two header lines before one line per image, and mid(2) keeps only
        // the image lines.
        const QStringList listed = runOn("pdfimages", {"-list"}, "f.pdf", pdf.body).split('\n', Qt::SkipEmptyParts).mid(2);
        QCOMPARE(listed.size(), pictures);
        if (pictures) {
            // page num type width height color comp bpc enc interp object ID x-ppi y-ppi ...
            const QStringList cols = listed.first().simplified().split(' ');
            // Column 3 is the width in pixels. The full 480 means the picture was embedded at its
            // own resolution.
            QCOMPARE(cols.value(3), QString("480"));
            QCOMPARE(cols.value(12), QString("192")); // 480 px over 2.5 in: printed 240 px wide
        }

        const Http word = send("GET", "/api/documents/" + d.id + "/export?fmt=docx");
        QCOMPARE(word.status, 200);
        // The service's own import keeps every cell's text, in order.
        const DocImport::Result back = DocImport::importFile("figures.docx", word.body);
        QVERIFY2(back.status == DocImport::Result::Ok, qPrintable(back.error));
        QStringList imported;
        // Collects only text nodes, in document order. They are later joined by newlines so that
        // one text never runs into the next.
        std::function<void(const QJsonValue &)> collect = [&](const QJsonValue &n) {
            if (n["type"] == "text")
                imported += n["text"].toString();
            for (const QJsonValue c : n["content"].toArray())
                collect(c);
        };
        collect(back.tree);
        // The cell texts and then the other texts must each appear in order in the re-imported
        // text.
        QCOMPARE(inOrder(cells, imported.join('\n')), QString());
        QCOMPARE(inOrder(texts, imported.join('\n')), QString());

        if (QStandardPaths::findExecutable("pandoc").isEmpty())
            QSKIP("pandoc is not installed: the Word file was not read by another reader");
        // --columns=200 keeps wide table rows on single lines of plain text.
        const QString plain = runOn("pandoc", {"-f", "docx", "-t", "plain", "--columns=200"}, "f.docx", word.body);
        QVERIFY2(!plain.isEmpty(), "pandoc could not read the Word file");
        QCOMPARE(rowsOnLines(plain), QString());
        QCOMPARE(inOrder(texts, plain), QString());
        const QString html = runOn("pandoc", {"-f", "docx", "-t", "html"}, "f.docx", word.body);
        // pandoc's HTML must show one table when the case has rows, one tr for each expected row,
        // and header cells.
        QCOMPARE(html.count("<table"), rows.isEmpty() ? 0 : 1);
        if (!rows.isEmpty()) {
            QCOMPARE(html.count("<tr"), rows.size());
            QVERIFY2(html.contains("<th"), qPrintable(html));
        }
        // pandoc must find as many images as the PDF has, along with the stored picture's alt text
        // and its 2.5in width.
        QCOMPARE(html.count("<img"), pictures);
        if (pictures)
            QVERIFY2(html.contains("Engine drawing") && html.contains("2.5in"), qPrintable(html));
    }
};

// QTEST_MAIN generates main(). The moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestImportExport)
#include "tst_import_export.moc"
