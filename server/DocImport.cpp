#include "DocImport.h"
#include "WorkLimits.h"

#include "DocModel.h"
#include "Pictures.h"
#include "Qmdoc.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QUrl>
#include <QVariant>
#include <QSet>
#include <QXmlStreamReader>

#include <functional>

#include <quazip.h>
#include <quazipfile.h>

using DocModel::Block;
using DocModel::Run;

namespace DocImport {

namespace {

// Stands where a page number field was in a header or footer.
const QChar kFieldMark(0xfffc);

QString suffixOf(const QString &fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

QString decodeText(const QByteArray &data)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(data);
    if (utf8.hasError()) // not UTF-8: take it as Latin-1 rather than refuse it
        s = QString::fromLatin1(data);
    if (s.startsWith(QChar(0xfeff)))
        s.remove(0, 1);
    return s;
}

// A document that never fetches what its HTML or Markdown refers to: style
// sheets and images named by a path or URL would otherwise be read from the
// service's own disk (a device or a FIFO among them).
class SealedDocument : public QTextDocument
{
public:
    SealedDocument()
    {
        setResourceProvider([](const QUrl &) { return QVariant(); });
    }

protected:
    QVariant loadResource(int, const QUrl &) override { return QVariant(); }
};

// The stored form of a tree, as the client sends it back on its next save.
qint64 storedSize(const QJsonObject &tree)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("title"), QString()}, {QStringLiteral("content"), tree}})
        .toJson(QJsonDocument::Indented)
        .size();
}

// Lower bounds of what one block and its text add to the stored form; the
// sum over blocks never exceeds the real size, so crossing the limit with
// it proves the result too large before the tree is built.
struct Costs
{
    qint64 block;
    qint64 text;
};

const Costs &costs()
{
    static const Costs c = [] {
        const QJsonObject empty{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                {QStringLiteral("content"), QJsonArray()}};
        const QJsonObject withText{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                   {QStringLiteral("content"),
                                    QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                           {QStringLiteral("text"), QStringLiteral("x")}}}}};
        auto docOf = [](const QJsonArray &blocks) {
            return QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), blocks}};
        };
        const qint64 one = storedSize(docOf({empty}));
        return Costs{storedSize(docOf({empty, empty})) - one, storedSize(docOf({withText})) - one - 1};
    }();
    return c;
}

struct Budget
{
    qint64 limit = 0;
    qint64 used = 0;
    bool over() const { return used > limit; }
    void addBlock() { used += costs().block; }
    void addText(qsizetype chars, bool firstInBlock) { used += chars + (firstInBlock ? costs().text : 0); }
};

Budget budgetFor(const Limits &limits)
{
    Budget b;
    // A title can take six bytes a character ("\uXXXX").
    b.limit = limits.bodyBytes - qint64(limits.titleChars) * 6;
    return b;
}

QString tooDeepMessage()
{
    return QStringLiteral("This file is nested too deeply");
}

QString tooLargeMessage(const Limits &limits)
{
    return QStringLiteral("The file makes a document larger than a document may be (%1 MB when saved).")
        .arg(limits.bodyBytes / (1024 * 1024));
}

// Text that the service refuses in a request (NUL, a lone surrogate) would
// make the document impossible to save back.
QString storable(const QString &s)
{
    QString out;
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (c.isHighSurrogate() && i + 1 < n && s[i + 1].isLowSurrogate()) {
            out += c;
            out += s[++i];
        } else if (c.unicode() != 0 && !c.isSurrogate()) {
            out += c;
        }
    }
    return out;
}

bool needsCleaning(const QString &s)
{
    for (const QChar c : s) {
        if (c.unicode() == 0 || c.isSurrogate())
            return true;
    }
    return false;
}

QJsonValue cleaned(const QJsonValue &v)
{
    if (v.isString())
        return needsCleaning(v.toString()) ? QJsonValue(storable(v.toString())) : v;
    if (v.isArray()) {
        QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i)
            a[i] = cleaned(a[i]);
        return a;
    }
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = cleaned(it.value());
        return o;
    }
    return v;
}

// The tree of a rich-text document. The doc/ library's writer is the one the
// editor uses, so imported trees look like saved ones; our own reading stands
// in if it gives nothing usable.
QJsonObject treeOf(QTextDocument *doc)
{
    QJsonObject tree = Qmdoc::fromTextDocument(doc);
    if (tree.value(QStringLiteral("type")).toString() != QLatin1String("doc")
        || tree.value(QStringLiteral("content")).toArray().isEmpty())
        return DocModel::toTree(DocModel::fromTextDocument(doc));
    // HTML and Markdown headings come with a bold character format; a heading
    // is bold by its kind already, so the mark would only be noise.
    QJsonArray blocks = tree.value(QStringLiteral("content")).toArray();
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        QJsonObject block = blocks[i].toObject();
        if (block.value(QStringLiteral("type")).toString() != QLatin1String("heading"))
            continue;
        QJsonArray texts = block.value(QStringLiteral("content")).toArray();
        for (qsizetype j = 0; j < texts.size(); ++j) {
            QJsonObject text = texts[j].toObject();
            QJsonArray marks;
            for (const QJsonValue &m : text.value(QStringLiteral("marks")).toArray()) {
                if (m.toObject().value(QStringLiteral("type")).toString() != QLatin1String("bold"))
                    marks.append(m);
            }
            if (marks.isEmpty())
                text.remove(QStringLiteral("marks"));
            else
                text.insert(QStringLiteral("marks"), marks);
            texts[j] = text;
        }
        block.insert(QStringLiteral("content"), texts);
        blocks[i] = block;
    }
    tree.insert(QStringLiteral("content"), blocks);
    return tree;
}

// The pictures an import keeps, checked as an upload is. A file cannot make
// the import hold more than this many or this many bytes of them; those
// beyond are dropped as refused pictures are.
class PictureSink
{
public:
    explicit PictureSink(const Limits &limits) : limits(limits) {}

    // The src of the accepted picture, empty when refused.
    QString add(const QByteArray &mime, const QByteArray &data)
    {
        static const int kMaxPictures = 1000;
        static const qint64 kMaxBytes = qint64(256) * 1024 * 1024;
        if (data.isEmpty() || out.size() >= kMaxPictures || bytes + data.size() > kMaxBytes)
            return QString();
        const Pictures::Verdict v = Pictures::check(mime, data, limits.pictureBytes);
        if (v.status != 0)
            return QString();
        const QString id = Pictures::id(limits.owner, data);
        if (!ids.contains(id)) {
            ids.insert(id);
            out.append(Picture{id, v.mime, data});
            bytes += data.size();
        }
        return QStringLiteral("/api/images/") + id;
    }

    QList<Picture> out;

private:
    const Limits &limits;
    QSet<QString> ids;
    qint64 bytes = 0;
};

QJsonValue orNull(const QString &s)
{
    return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
}

QJsonValue pixels(double px)
{
    const int n = qRound(px);
    return n > 0 ? QJsonValue(n) : QJsonValue(QJsonValue::Null);
}

// An image node as the image extension writes it: every attribute, null when unknown.
QJsonObject imageNode(const QString &src, const QString &alt, const QString &title, double width, double height)
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("image")},
                       {QStringLiteral("attrs"),
                        QJsonObject{{QStringLiteral("src"), orNull(src)},
                                    {QStringLiteral("alt"), orNull(alt)},
                                    {QStringLiteral("title"), orNull(title)},
                                    {QStringLiteral("width"), pixels(width)},
                                    {QStringLiteral("height"), pixels(height)}}}};
}

// The media type of a picture part by its name; the check compares it with the bytes.
QByteArray mimeByName(const QString &name)
{
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg") || suffix == QLatin1String("jpe"))
        return "image/jpeg";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("webp"))
        return "image/webp";
    return QByteArray();
}

// ---------------------------------------------------------------------------
// WordprocessingML

bool isWord(const QXmlStreamReader &x)
{
    const auto ns = x.namespaceUri();
    return ns == QLatin1String("http://schemas.openxmlformats.org/wordprocessingml/2006/main")
        || ns == QLatin1String("http://purl.oclc.org/ooxml/wordprocessingml/main");
}

QString attr(const QXmlStreamReader &x, const char *name)
{
    for (const QXmlStreamAttribute &a : x.attributes()) {
        if (a.name() == QLatin1String(name))
            return a.value().toString();
    }
    return QString();
}

// <w:b/>, <w:b w:val="true"/> and <w:b w:val="1"/> switch a property on; "0", "false" and "none" off.
bool toggle(const QXmlStreamReader &x)
{
    const QString v = attr(x, "val");
    return v.isEmpty() || (v != QLatin1String("0") && v != QLatin1String("false") && v != QLatin1String("none"));
}

// A run's colour, size, font, highlight and script, as the web editor's
// marks write them.
void runFormatting(const QXmlStreamReader &x, Run &run)
{
    const auto n = x.name();
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (n == QLatin1String("color")) {
        const QString v = attr(x, "val");
        run.color = hex.match(v).hasMatch() ? QLatin1Char('#') + v.toLower() : QString();
    } else if (n == QLatin1String("sz")) {
        bool ok = false;
        const int half = attr(x, "val").toInt(&ok);
        run.fontSize = ok && half > 0 && half <= 3276 ? QString::number(half / 2.0) + QStringLiteral("pt") : QString();
    } else if (n == QLatin1String("rFonts")) {
        const QString family = attr(x, "ascii").isEmpty() ? attr(x, "hAnsi") : attr(x, "ascii");
        if (!family.isEmpty())
            run.fontFamily = family;
    } else if (n == QLatin1String("highlight")) {
        // Word's named highlight colours.
        static const QHash<QString, QString> named{
            {"yellow", ""}, {"green", "#00ff00"}, {"cyan", "#00ffff"}, {"magenta", "#ff00ff"}, {"blue", "#0000ff"},
            {"red", "#ff0000"}, {"darkBlue", "#000080"}, {"darkCyan", "#008080"}, {"darkGreen", "#008000"},
            {"darkMagenta", "#800080"}, {"darkRed", "#800000"}, {"darkYellow", "#808000"}, {"darkGray", "#808080"},
            {"lightGray", "#c0c0c0"}, {"black", "#000000"}, {"white", "#ffffff"}};
        const QString v = attr(x, "val");
        run.highlight = named.contains(v);
        run.highlightColor = named.value(v);
    } else if (n == QLatin1String("shd")) {
        const QString fill = attr(x, "fill");
        if (hex.match(fill).hasMatch() && !run.highlight) {
            run.highlight = true;
            run.highlightColor = QLatin1Char('#') + fill.toLower();
        }
    } else if (n == QLatin1String("vertAlign")) {
        const QString v = attr(x, "val");
        run.subscript = v == QLatin1String("subscript");
        run.superscript = v == QLatin1String("superscript");
    }
}

// numId -> whether that numbering counts with numbers.
QHash<QString, bool> readNumbering(const QByteArray &xml)
{
    QHash<QString, bool> abstractDecimal;
    QHash<QString, QString> numToAbstract;
    QXmlStreamReader x(xml);
    QString abstractId, numId;
    bool inFirstLevel = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const auto n = x.name();
            if (n == QLatin1String("abstractNum"))
                abstractId = attr(x, "abstractNumId");
            else if (n == QLatin1String("lvl"))
                inFirstLevel = attr(x, "ilvl") == QLatin1String("0");
            else if (n == QLatin1String("numFmt") && inFirstLevel && !abstractId.isEmpty())
                abstractDecimal.insert(abstractId, attr(x, "val") != QLatin1String("bullet"));
            else if (n == QLatin1String("num"))
                numId = attr(x, "numId");
            else if (n == QLatin1String("abstractNumId") && !numId.isEmpty())
                numToAbstract.insert(numId, attr(x, "val"));
        } else if (x.isEndElement()) {
            if (x.name() == QLatin1String("abstractNum"))
                abstractId.clear();
            else if (x.name() == QLatin1String("num"))
                numId.clear();
            else if (x.name() == QLatin1String("lvl"))
                inFirstLevel = false;
        }
    }
    QHash<QString, bool> out;
    for (auto it = numToAbstract.cbegin(); it != numToAbstract.cend(); ++it)
        out.insert(it.key(), abstractDecimal.value(it.value(), false));
    return out;
}

// "heading 1" (a style's name, as every language's Word writes it in the
// file) or "Heading1" (a style id of English Word).
int headingFromStyle(const QString &style)
{
    static const QString prefix = QStringLiteral("heading");
    const QString s = style.toLower();
    if (s == QLatin1String("title"))
        return 1;
    if (s.startsWith(prefix)) {
        bool ok = false;
        const int level = s.mid(prefix.size()).trimmed().toInt(&ok);
        if (ok && level >= 1)
            return qMin(level, 6);
    }
    return 0;
}

// The styles part: ids are the author's (or their language's) choice, names
// are fixed for the built-in styles.
class Styles
{
public:
    void read(const QByteArray &xml)
    {
        QXmlStreamReader x(xml);
        QString id;
        bool inRunProps = false;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement() && isWord(x)) {
                const auto n = x.name();
                if (n == QLatin1String("style")) {
                    id = attr(x, "styleId");
                    styles.insert(id, Style());
                } else if (id.isEmpty()) {
                    continue;
                } else if (n == QLatin1String("name")) {
                    styles[id].name = attr(x, "val");
                } else if (n == QLatin1String("basedOn")) {
                    styles[id].basedOn = attr(x, "val");
                } else if (n == QLatin1String("rPr")) {
                    inRunProps = true;
                } else if (inRunProps && n == QLatin1String("b")) {
                    styles[id].bold = toggle(x);
                } else if (inRunProps && n == QLatin1String("i")) {
                    styles[id].italic = toggle(x);
                } else if (inRunProps && n == QLatin1String("u")) {
                    styles[id].underline = toggle(x);
                } else if (inRunProps && n == QLatin1String("strike")) {
                    styles[id].strike = toggle(x);
                }
            } else if (x.isEndElement() && isWord(x)) {
                if (x.name() == QLatin1String("style"))
                    id.clear();
                else if (x.name() == QLatin1String("rPr"))
                    inRunProps = false;
            }
        }
    }

    // A style based on a heading style is a heading of the same level.
    int headingLevel(const QString &id) const
    {
        const QStringList chain = chainOf(id);
        for (const QString &s : chain) {
            if (const int level = headingFromStyle(styles.value(s).name))
                return level;
        }
        return chain.isEmpty() ? headingFromStyle(id) : 0;
    }

    // Applies a character style, base styles first, then by name: "Strong" is
    // bold and "Emphasis" italic even when the file leaves out their properties.
    void applyCharacterStyle(const QString &id, Run &run) const
    {
        const QStringList chain = chainOf(id);
        for (auto it = chain.crbegin(); it != chain.crend(); ++it) {
            const Style s = styles.value(*it);
            if (s.bold >= 0)
                run.bold = s.bold;
            if (s.italic >= 0)
                run.italic = s.italic;
            if (s.underline >= 0)
                run.underline = s.underline;
            if (s.strike >= 0)
                run.strike = s.strike;
            const QString name = s.name.toLower();
            if (name == QLatin1String("strong"))
                run.bold = true;
            else if (name == QLatin1String("emphasis"))
                run.italic = true;
        }
        if (chain.isEmpty()) {
            if (id.compare(QLatin1String("Strong"), Qt::CaseInsensitive) == 0)
                run.bold = true;
            else if (id.compare(QLatin1String("Emphasis"), Qt::CaseInsensitive) == 0)
                run.italic = true;
        }
    }

private:
    struct Style
    {
        QString name;
        QString basedOn;
        int bold = -1, italic = -1, underline = -1, strike = -1;
    };

    // The style and the styles it is based on, nearest first; bounded against cycles.
    QStringList chainOf(const QString &id) const
    {
        QStringList chain;
        QString s = id;
        while (styles.contains(s) && !chain.contains(s) && chain.size() < 16) {
            chain.append(s);
            s = styles.value(s).basedOn;
        }
        return chain;
    }

    QHash<QString, Style> styles;
};

struct Notes
{
    QHash<QString, QList<Block>> footnotes;
    QHash<QString, QList<Block>> endnotes;
    QList<QList<Block>> used; // in the order of their first reference
    QHash<QString, int> numbers; // "f"/"e" + id -> number
};

// A block that stands for nodes[-level - 1] (a table or a picture) where
// it was met; the flat model has no such blocks of its own.
bool isPlace(const Block &b)
{
    return b.level < 0;
}

// The nodes of blocks: runs of ordinary blocks as the model writes them
// (line breaks split into blocks), the marked places by their nodes.
QJsonArray contentOf(const QList<Block> &blocks, const QList<QJsonObject> &nodes)
{
    QJsonArray out;
    QList<Block> plain;
    auto flush = [&] {
        if (plain.isEmpty())
            return;
        const QJsonObject tree = DocModel::toTree(DocModel::fromTree(DocModel::toTree(plain)));
        for (const QJsonValue &v : tree.value(QStringLiteral("content")).toArray())
            out.append(v);
        plain.clear();
    };
    for (const Block &b : blocks) {
        if (!isPlace(b)) {
            plain.append(b);
            continue;
        }
        flush();
        const qsizetype i = -qsizetype(b.level) - 1;
        if (i < nodes.size())
            out.append(nodes[i]);
    }
    flush();
    return out;
}

// Reads the paragraphs of one part (the body, a header or footer, the notes).
// A paragraph inside a paragraph (the text of a text box) becomes a block of
// its own after the paragraph that holds it.
class PartReader
{
public:
    PartReader(const Styles &styles, const QHash<QString, bool> &numbering, Budget &budget)
        : styles(styles), numbering(numbering), budget(budget)
    {
    }

    bool tooDeep = false;        // read() stopped at elements nested beyond WorkLimits::kMaxNesting
    bool dropPageFields = false; // headers and footers: page numbers are the service's own
    Notes *notes = nullptr;      // the body: where footnote references are numbered
    QString defaultHeader, defaultFooter, anyHeader, anyFooter; // relationship ids seen
    // The body: tables and pictures become nodes here, marked in the blocks
    // (see isPlace); pictures are looked up in the package by relationship.
    // Without nodes, a table's paragraphs are read as paragraphs and a
    // picture is left out.
    QList<QJsonObject> *nodes = nullptr;
    const QByteArray *package = nullptr;
    const QHash<QString, QString> *relationships = nullptr;
    PictureSink *pictures = nullptr;

    // Reads until the end of the element the reader stands in (or of the
    // document), appending blocks. False when the XML is damaged or the budget spent.
    bool read(QXmlStreamReader &x, QList<Block> &out)
    {
        top = &out;
        const int startDepth = depth;
        while (!x.atEnd()) {
            x.readNext();
            if (x.isStartElement()) {
                if (++depth > WorkLimits::kMaxNesting) {
                    tooDeep = true;
                    return false;
                }
                if (!start(x, out))
                    return false;
            } else if (x.isEndElement()) {
                if (depth == startDepth)
                    return true;
                --depth;
                end(x);
            } else if (x.isCharacters() && !frames.isEmpty()) {
                characters(x);
            }
            if (budget.over())
                return false;
        }
        return !x.hasError();
    }

private:
    struct Frame
    {
        Block block;
        Run run;
        QString numId;
        bool inRun = false, inRunProps = false, inText = false, inInstr = false;
        bool hasText = false;
        QList<Block> nested;
        // A drawing of the paragraph, while it is read: the picture it
        // embeds, its description and title, its size in EMU.
        bool inDrawing = false;
        // Pictures met in the paragraph: after how many of its runs each
        // stands, and the block that marks its node.
        QList<QPair<qsizetype, Block>> pictures;
        QString embed, alt, title;
        double cx = 0, cy = 0;
    };
    struct Cell
    {
        QList<Block> blocks;
        int span = 1;
        int merge = 0; // 1: starts a vertical merge, 2: continues one
    };
    struct Row
    {
        QList<Cell> cells;
        bool header = false;
    };
    struct Table
    {
        qsizetype paragraphs = 0; // paragraphs open around the table
        QList<int> grid;          // column widths in twips
        QList<Row> rows;
        bool inCell = false;
    };
    struct Field
    {
        QString instr;
        bool inResult = false;
    };

    static bool isPageField(const QString &instr)
    {
        const QString word = instr.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
        return word == QLatin1String("PAGE") || word == QLatin1String("NUMPAGES")
            || word == QLatin1String("SECTIONPAGES");
    }

    bool inPageFieldResult() const
    {
        for (const Field &f : fields) {
            if (f.inResult && isPageField(f.instr))
                return true;
        }
        return false;
    }

    void addText(Frame &f, const QString &text)
    {
        budget.addText(text.size(), !f.hasText);
        f.hasText = true;
        f.run.text += text;
    }

    bool start(QXmlStreamReader &x, QList<Block> &out)
    {
        Q_UNUSED(out);
        const auto n = x.name();
        // Alternative content: the first choice is read, the fallback repeats it.
        if (n == QLatin1String("Fallback")) {
            x.skipCurrentElement();
            --depth;
            return true;
        }
        if (!frames.isEmpty() && frames.last().inDrawing) {
            Frame &f = frames.last();
            if (n == QLatin1String("extent") && f.cx == 0) {
                f.cx = attr(x, "cx").toDouble();
                f.cy = attr(x, "cy").toDouble();
            } else if (n == QLatin1String("docPr")) {
                f.alt = attr(x, "descr");
                f.title = attr(x, "title");
            } else if (n == QLatin1String("blip") && f.embed.isEmpty()) {
                f.embed = attr(x, "embed");
            }
        }
        if (!isWord(x))
            return true;
        if (nodes && n == QLatin1String("tbl")) {
            tables.append(Table{frames.size(), {}, {}, false});
            budget.addBlock();
            return true;
        }
        if (!tables.isEmpty() && tables.last().paragraphs == frames.size()) {
            Table &t = tables.last();
            if (n == QLatin1String("gridCol")) {
                t.grid.append(attr(x, "w").toInt());
            } else if (n == QLatin1String("tr")) {
                t.rows.append(Row());
            } else if (n == QLatin1String("tblHeader") && !t.rows.isEmpty()) {
                t.rows.last().header = toggle(x);
            } else if (n == QLatin1String("tc") && !t.rows.isEmpty()) {
                t.rows.last().cells.append(Cell());
                t.inCell = true;
                budget.addBlock();
            } else if (n == QLatin1String("gridSpan") && t.inCell) {
                // A Word table has at most 63 columns; a wider span is damage.
                t.rows.last().cells.last().span = qBound(1, attr(x, "val").toInt(), 63);
            } else if (n == QLatin1String("vMerge") && t.inCell) {
                t.rows.last().cells.last().merge = attr(x, "val") == QLatin1String("restart") ? 1 : 2;
            }
        }
        if (n == QLatin1String("p")) {
            frames.append(Frame());
            budget.addBlock();
            return true;
        }
        if (n == QLatin1String("headerReference") || n == QLatin1String("footerReference")) {
            const bool header = n == QLatin1String("headerReference");
            QString id;
            for (const QXmlStreamAttribute &a : x.attributes()) {
                if (a.name() == QLatin1String("id"))
                    id = a.value().toString();
            }
            QString &first = header ? anyHeader : anyFooter;
            QString &def = header ? defaultHeader : defaultFooter;
            if (first.isEmpty())
                first = id;
            if (def.isEmpty() && attr(x, "type") == QLatin1String("default"))
                def = id;
            return true;
        }
        if (frames.isEmpty())
            return true;
        Frame &f = frames.last();
        if (n == QLatin1String("pStyle")) {
            if (const int level = styles.headingLevel(attr(x, "val"))) {
                f.block.kind = Block::Heading;
                f.block.level = level;
            }
        } else if (n == QLatin1String("numId")) {
            f.numId = attr(x, "val");
        } else if (n == QLatin1String("jc") && !f.inRun) {
            const QString v = attr(x, "val");
            f.block.align = v == QLatin1String("center")                                  ? QStringLiteral("center")
                            : v == QLatin1String("right") || v == QLatin1String("end")    ? QStringLiteral("right")
                            : v == QLatin1String("both") || v == QLatin1String("distribute") ? QStringLiteral("justify")
                                                                                          : QString();
        } else if (n == QLatin1String("r")) {
            if (!f.run.text.isEmpty()) // a field mark written outside any run
                f.block.runs.append(f.run);
            f.run = Run();
            f.inRun = true;
        } else if (!f.inRun) {
            if (n == QLatin1String("fldSimple")) {
                fields.append(Field{attr(x, "instr"), true});
                if (dropPageFields && isPageField(fields.last().instr))
                    f.run.text += kFieldMark;
            }
        } else if (n == QLatin1String("rPr")) {
            f.inRunProps = true;
        } else if (f.inRunProps) {
            if (n == QLatin1String("rStyle"))
                styles.applyCharacterStyle(attr(x, "val"), f.run);
            else if (n == QLatin1String("b"))
                f.run.bold = toggle(x);
            else if (n == QLatin1String("i"))
                f.run.italic = toggle(x);
            else if (n == QLatin1String("u"))
                f.run.underline = toggle(x);
            else if (n == QLatin1String("strike"))
                f.run.strike = toggle(x);
            else
                runFormatting(x, f.run);
        } else if (n == QLatin1String("drawing")) {
            f.inDrawing = true;
            f.embed.clear();
            f.alt.clear();
            f.title.clear();
            f.cx = f.cy = 0;
        } else if (n == QLatin1String("t")) {
            f.inText = true;
        } else if (n == QLatin1String("instrText")) {
            f.inInstr = true;
        } else if (n == QLatin1String("tab")) {
            addText(f, QStringLiteral("\t"));
        } else if (n == QLatin1String("br") || n == QLatin1String("cr")) {
            addText(f, QStringLiteral("\n"));
        } else if (n == QLatin1String("fldChar")) {
            const QString type = attr(x, "fldCharType");
            if (type == QLatin1String("begin")) {
                fields.append(Field());
            } else if (type == QLatin1String("separate") && !fields.isEmpty()) {
                fields.last().inResult = true;
                if (dropPageFields && isPageField(fields.last().instr))
                    f.run.text += kFieldMark;
            } else if (type == QLatin1String("end") && !fields.isEmpty()) {
                fields.removeLast();
            }
        } else if (notes && (n == QLatin1String("footnoteReference") || n == QLatin1String("endnoteReference"))) {
            const bool foot = n == QLatin1String("footnoteReference");
            const QString key = (foot ? QLatin1Char('f') : QLatin1Char('e')) + attr(x, "id");
            const auto &source = foot ? notes->footnotes : notes->endnotes;
            if (!notes->numbers.contains(key) && source.contains(key.mid(1))) {
                notes->used.append(source.value(key.mid(1)));
                notes->numbers.insert(key, int(notes->used.size()));
            }
            if (notes->numbers.contains(key))
                addText(f, QString::number(notes->numbers.value(key)));
        }
        return true;
    }

    void characters(const QXmlStreamReader &x)
    {
        Frame &f = frames.last();
        if (f.inInstr && !fields.isEmpty() && !fields.last().inResult)
            fields.last().instr += x.text();
        else if (f.inText && !(dropPageFields && inPageFieldResult()))
            addText(f, x.text().toString());
    }

    void end(const QXmlStreamReader &x)
    {
        if (!isWord(x))
            return;
        const auto n = x.name();
        if (n == QLatin1String("fldSimple") && !frames.isEmpty() && !frames.last().inRun && !fields.isEmpty()) {
            fields.removeLast();
            return;
        }
        if (!tables.isEmpty() && tables.last().paragraphs == frames.size()) {
            if (n == QLatin1String("tc")) {
                tables.last().inCell = false;
                return;
            }
            if (n == QLatin1String("tbl")) {
                const Table t = tables.takeLast();
                const QJsonObject node = tableNode(t);
                if (!node.isEmpty())
                    place(node, target());
                return;
            }
        }
        if (frames.isEmpty())
            return;
        Frame &f = frames.last();
        if (n == QLatin1String("t")) {
            f.inText = false;
        } else if (n == QLatin1String("instrText")) {
            f.inInstr = false;
        } else if (n == QLatin1String("rPr")) {
            f.inRunProps = false;
        } else if (n == QLatin1String("drawing")) {
            f.inDrawing = false;
            picture(f);
        } else if (n == QLatin1String("r")) {
            f.inRun = false;
            if (!f.run.text.isEmpty())
                f.block.runs.append(f.run);
            f.run = Run();
        } else if (n == QLatin1String("p")) {
            // Text outside any run (a field mark) still belongs to the paragraph.
            if (!f.run.text.isEmpty())
                f.block.runs.append(f.run);
            Frame done = frames.takeLast();
            if (!done.numId.isEmpty() && done.numId != QLatin1String("0") && done.block.kind != Block::Heading) {
                done.block.kind = numbering.value(done.numId, false) ? Block::Ordered : Block::Bullet;
                if (done.numId != lastNumId)
                    ++lists;
                done.block.list = lists;
                lastNumId = done.numId;
            } else {
                lastNumId.clear();
            }
            QList<Block> &to = target();
            if (done.pictures.isEmpty()) {
                to.append(done.block);
            } else {
                // The pictures are blocks: the paragraph's text before, between
                // and after them becomes paragraphs of its own kind.
                qsizetype from = 0;
                for (const auto &picture : std::as_const(done.pictures)) {
                    if (picture.first > from) {
                        Block part = done.block;
                        part.runs = done.block.runs.mid(from, picture.first - from);
                        to.append(part);
                    }
                    to.append(picture.second);
                    from = picture.first;
                }
                if (from < done.block.runs.size()) {
                    Block part = done.block;
                    part.runs = done.block.runs.mid(from);
                    to.append(part);
                }
            }
            to.append(done.nested);
        }
    }

    // Where a finished paragraph or table goes: the paragraph around it (a
    // text box), the open cell of the innermost table, or the part.
    QList<Block> &target()
    {
        if (!tables.isEmpty() && tables.last().paragraphs == frames.size()) {
            Table &t = tables.last();
            if (t.inCell && !t.rows.isEmpty() && !t.rows.last().cells.isEmpty())
                return t.rows.last().cells.last().blocks;
        }
        return frames.isEmpty() ? *top : frames.last().nested;
    }

    void place(const QJsonObject &node, QList<Block> &to)
    {
        nodes->append(node);
        Block mark;
        mark.level = -int(nodes->size());
        to.append(mark);
        budget.addBlock();
    }

    // A picture the package holds becomes an image node where it stands; one
    // the picture store refuses leaves its description as text.
    void picture(Frame &f)
    {
        // A shape or a text box: its paragraphs are read as they come. Headers,
        // footers and notes are text only, without pictures or their descriptions.
        if (f.embed.isEmpty() || !nodes)
            return;
        QString src;
        if (pictures && package && relationships) {
            // A picture used again is unpacked and checked once.
            const auto known = srcOfEmbed.constFind(f.embed);
            if (known != srcOfEmbed.cend()) {
                src = *known;
            } else {
                const QString part = relationships->value(f.embed);
                const QByteArray mime = mimeByName(part);
                if (!mime.isEmpty())
                    src = pictures->add(mime, zipEntry(*package, part));
                srcOfEmbed.insert(f.embed, src);
            }
        }
        if (src.isEmpty()) {
            if (!f.alt.trimmed().isEmpty())
                addText(f, f.alt);
            return;
        }
        // The text before the picture ends here; the run's formatting goes on after it.
        if (!f.run.text.isEmpty()) {
            f.block.runs.append(f.run);
            f.run.text.clear();
        }
        // 914,400 EMU an inch, 96 pixels an inch.
        QList<Block> mark;
        place(imageNode(src, f.alt, f.title, f.cx / 9525.0, f.cy / 9525.0), mark);
        f.pictures.append({f.block.runs.size(), mark.first()});
    }

    // The table extension's nodes: header rows' cells are header cells, a
    // vertical merge is the rowspan of the cell that starts it (the text of
    // the cells it covers joins it), grid columns give widths in pixels.
    QJsonObject tableNode(Table t) const
    {
        struct Origin
        {
            int row, cell;
            QList<int> rows; // the rows it extends into
        };
        QList<Origin> origins;
        QHash<int, int> open; // grid column -> origin of the merge open there
        QList<QList<bool>> kept(t.rows.size());
        QList<QList<int>> columns(t.rows.size());
        QList<QList<int>> originOf(t.rows.size());
        for (int r = 0; r < t.rows.size(); ++r) {
            int column = 0;
            for (int i = 0; i < t.rows[r].cells.size(); ++i) {
                Cell &c = t.rows[r].cells[i];
                columns[r].append(column);
                originOf[r].append(-1);
                bool keep = true;
                if (c.merge == 2 && open.contains(column)) {
                    Origin &o = origins[open.value(column)];
                    o.rows.append(r);
                    Cell &first = t.rows[o.row].cells[o.cell];
                    for (const Block &b : std::as_const(c.blocks)) {
                        if (isPlace(b) || !b.text().isEmpty())
                            first.blocks.append(b);
                    }
                    keep = false;
                } else {
                    for (int k = 0; k < c.span; ++k)
                        open.remove(column + k);
                    if (c.merge == 1) {
                        origins.append(Origin{r, i, {}});
                        open.insert(column, int(origins.size()) - 1);
                        originOf[r][i] = int(origins.size()) - 1;
                    }
                }
                kept[r].append(keep);
                column += c.span;
            }
        }
        // A row of merged cells only has no cells of its own: it goes, and
        // the spans across it shrink.
        QList<bool> empty(t.rows.size(), true);
        for (int r = 0; r < t.rows.size(); ++r)
            empty[r] = !kept[r].contains(true);
        QList<QList<QJsonObject>> rows;
        for (int r = 0; r < t.rows.size(); ++r) {
            if (empty[r])
                continue;
            QList<QJsonObject> cells;
            for (int i = 0; i < t.rows[r].cells.size(); ++i) {
                if (!kept[r][i])
                    continue;
                const Cell &c = t.rows[r].cells[i];
                int rowspan = 1;
                if (originOf[r][i] >= 0) {
                    for (int covered : origins[originOf[r][i]].rows)
                        rowspan += empty[covered] ? 0 : 1;
                }
                QJsonArray widths;
                for (int k = 0; k < c.span; ++k) {
                    const int column = columns[r][i] + k;
                    const int twips = column < t.grid.size() ? t.grid[column] : 0;
                    if (twips <= 0) {
                        widths = QJsonArray();
                        break;
                    }
                    widths.append(qMax(1, qRound(twips / 15.0)));
                }
                QJsonArray content = contentOf(c.blocks, *nodes);
                // The table extension's cells hold at least one block.
                if (content.isEmpty())
                    content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                               {QStringLiteral("content"), QJsonArray()}});
                cells.append(QJsonObject{
                    {QStringLiteral("type"), t.rows[r].header ? QStringLiteral("tableHeader") : QStringLiteral("tableCell")},
                    {QStringLiteral("attrs"),
                     QJsonObject{{QStringLiteral("colspan"), c.span},
                                 {QStringLiteral("rowspan"), rowspan},
                                 {QStringLiteral("colwidth"),
                                  widths.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(widths)}}},
                    {QStringLiteral("content"), content}});
            }
            rows.append(cells);
        }
        if (rows.isEmpty())
            return QJsonObject();
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("table")}, {QStringLiteral("content"), filled(rows)}};
    }

    // The rows with every cell where the table extension's map puts it (the
    // first free column) and empty cells in the holes, so that ragged rows,
    // skipped grid columns and spans past the last row still make a table
    // whose cells fill its grid. The cells it adds count in the budget: a
    // few wide cells cannot make millions of empty ones.
    QJsonArray filled(QList<QList<QJsonObject>> rows) const
    {
        const int height = int(rows.size());
        QList<QList<bool>> taken(height);
        auto take = [&taken](int r, int c) {
            if (taken[r].size() <= c)
                taken[r].resize(c + 1);
            taken[r][c] = true;
        };
        auto isTaken = [&taken](int r, int c) { return c < taken[r].size() && taken[r][c]; };
        QList<QHash<int, QJsonObject>> starts(height); // per row: column -> cell starting there
        int width = 0;
        for (int r = 0; r < height; ++r) {
            int column = 0;
            for (QJsonObject &cell : rows[r]) {
                while (isTaken(r, column))
                    ++column;
                QJsonObject attrs = cell.value(QStringLiteral("attrs")).toObject();
                const int colspan = attrs.value(QStringLiteral("colspan")).toInt(1);
                const int rowspan = qMin(attrs.value(QStringLiteral("rowspan")).toInt(1), height - r);
                attrs.insert(QStringLiteral("rowspan"), rowspan);
                cell.insert(QStringLiteral("attrs"), attrs);
                for (int i = r; i < r + rowspan; ++i) {
                    for (int k = column; k < column + colspan; ++k)
                        take(i, k);
                }
                starts[r].insert(column, cell);
                column += colspan;
                width = qMax(width, column);
            }
        }
        QJsonArray out;
        for (int r = 0; r < height; ++r) {
            QJsonArray cells;
            for (int c = 0; c < width; ++c) {
                if (starts[r].contains(c))
                    cells.append(starts[r].value(c));
                if (starts[r].contains(c) || isTaken(r, c))
                    continue;
                budget.addBlock();
                if (budget.over())
                    return out; // the part's reading stops: the file is too large
                cells.append(QJsonObject{
                    {QStringLiteral("type"), QStringLiteral("tableCell")},
                    {QStringLiteral("attrs"), QJsonObject{{QStringLiteral("colspan"), 1},
                                                          {QStringLiteral("rowspan"), 1},
                                                          {QStringLiteral("colwidth"), QJsonValue::Null}}},
                    {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                                                       {QStringLiteral("content"), QJsonArray()}}}}});
            }
            out.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("tableRow")}, {QStringLiteral("content"), cells}});
        }
        return out;
    }

    const Styles &styles;
    const QHash<QString, bool> &numbering;
    Budget &budget;
    QList<Block> *top = nullptr;
    QList<Table> tables;
    QHash<QString, QString> srcOfEmbed; // relationship id -> src, empty when refused
    QList<Frame> frames;
    QList<Field> fields;
    QString lastNumId;
    int lists = 0;
    int depth = 0;
};

// Relationship id -> part name inside the package.
QHash<QString, QString> readRelationships(const QByteArray &xml)
{
    QHash<QString, QString> out;
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && x.name() == QLatin1String("Relationship")) {
            QString target = attr(x, "Target");
            if (target.startsWith(QLatin1Char('/')))
                target.remove(0, 1);
            else
                target.prepend(QStringLiteral("word/"));
            out.insert(attr(x, "Id"), target);
        }
    }
    return out;
}

// The notes part: note id -> its paragraphs. Separators have no text worth keeping.
bool readNotes(const QByteArray &xml, const char *element, const Styles &styles,
               const QHash<QString, bool> &numbering, Budget &budget, QHash<QString, QList<Block>> &out)
{
    QXmlStreamReader x(xml);
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement() && isWord(x) && x.name() == QLatin1String(element)) {
            const QString id = attr(x, "id");
            const QString type = attr(x, "type");
            PartReader reader(styles, numbering, budget);
            QList<Block> blocks;
            if (!reader.read(x, blocks))
                return false;
            if (type.isEmpty() || type == QLatin1String("normal"))
                out.insert(id, blocks);
        }
    }
    return !x.hasError();
}

// One line of header or footer text. A page number and the word "Page" with
// it are dropped: the service prints its own on every page.
QString headerFooterText(const QList<Block> &blocks)
{
    QStringList parts;
    for (const Block &b : blocks)
        parts.append(b.text());
    QString s = parts.join(QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    static const QRegularExpression pageNumber(
        QStringLiteral("\\s*\\bPage\\s*\\x{fffc}(\\s*of\\s*\\x{fffc})?"), QRegularExpression::CaseInsensitiveOption);
    s.remove(pageNumber);
    s.remove(kFieldMark);
    return s.trimmed();
}

QString readHeaderFooter(const QByteArray &data, const QString &part, const Styles &styles,
                         const QHash<QString, bool> &numbering, Budget &budget)
{
    if (part.isEmpty())
        return QString();
    const QByteArray xml = zipEntry(data, part);
    QXmlStreamReader x(xml);
    PartReader reader(styles, numbering, budget);
    reader.dropPageFields = true;
    QList<Block> blocks;
    if (!reader.read(x, blocks))
        return QString();
    return headerFooterText(blocks);
}

Result fromDocx(const QByteArray &data, const Limits &limits)
{
    Result r;
    const QByteArray document = zipEntry(data, QStringLiteral("word/document.xml"));
    if (document.isEmpty()) {
        r.error = QStringLiteral("The file could not be read: not a Word document");
        return r;
    }
    Budget budget = budgetFor(limits);
    auto tooLarge = [&r, &limits] {
        r.status = Result::TooLarge;
        r.error = tooLargeMessage(limits);
        return r;
    };
    const QHash<QString, bool> numbering = readNumbering(zipEntry(data, QStringLiteral("word/numbering.xml")));
    Styles styles;
    styles.read(zipEntry(data, QStringLiteral("word/styles.xml")));

    Notes notes;
    if (!readNotes(zipEntry(data, QStringLiteral("word/footnotes.xml")), "footnote", styles, numbering, budget,
                   notes.footnotes)
        || !readNotes(zipEntry(data, QStringLiteral("word/endnotes.xml")), "endnote", styles, numbering, budget,
                      notes.endnotes)) {
        if (budget.over())
            return tooLarge();
    }
    // Notes count once they are referenced.
    budget.used = 0;

    const QString rels = QStringLiteral("word/_rels/document.xml.rels");
    const QHash<QString, QString> targets = readRelationships(zipEntry(data, rels));
    QList<QJsonObject> nodes;
    PictureSink pictures(limits);

    QList<Block> blocks;
    QXmlStreamReader x(document);
    PartReader body(styles, numbering, budget);
    body.notes = &notes;
    body.nodes = &nodes;
    body.package = &data;
    body.relationships = &targets;
    body.pictures = &pictures;
    if (!body.read(x, blocks)) {
        if (budget.over())
            return tooLarge();
        if (body.tooDeep) {
            r.error = tooDeepMessage();
            return r;
        }
        r.error = QStringLiteral("The file could not be read: the Word document is damaged (%1)").arg(x.errorString());
        return r;
    }

    if (!notes.used.isEmpty()) {
        // As the editor's footnote command writes them: a "Footnotes" heading at
        // the end, then one line per note that starts with its number in bold.
        Block heading;
        heading.kind = Block::Heading;
        heading.level = 3;
        heading.runs.append(Run{QStringLiteral("Footnotes")});
        blocks.append(heading);
        budget.addBlock();
        for (int i = 0; i < notes.used.size(); ++i) {
            Block line;
            Run number{QStringLiteral("%1. ").arg(i + 1)};
            number.bold = true;
            line.runs.append(number);
            bool first = true;
            for (const Block &p : notes.used[i]) {
                QList<Run> runs = p.runs;
                while (first && !runs.isEmpty()) {
                    runs.first().text.remove(QRegularExpression(QStringLiteral("^\\s+")));
                    if (!runs.first().text.isEmpty())
                        break;
                    runs.removeFirst();
                }
                if (runs.isEmpty())
                    continue;
                if (!first)
                    line.runs.append(Run{QStringLiteral(" ")});
                for (Run run : runs) {
                    run.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
                    line.runs.append(run);
                }
                first = false;
            }
            blocks.append(line);
            budget.addBlock();
            budget.addText(line.text().size(), true);
            if (budget.over())
                return tooLarge();
        }
    }

    Budget metaBudget = budgetFor(limits);
    // Cut first: a cut through a surrogate pair leaves half of it, which storable() drops.
    r.header = storable(readHeaderFooter(data, targets.value(body.defaultHeader.isEmpty() ? body.anyHeader
                                                                                           : body.defaultHeader),
                                         styles, numbering, metaBudget).left(limits.metaChars));
    r.footer = storable(readHeaderFooter(data, targets.value(body.defaultFooter.isEmpty() ? body.anyFooter
                                                                                           : body.defaultFooter),
                                         styles, numbering, metaBudget).left(limits.metaChars));

    // Runs may carry line breaks; the model splits them into blocks.
    QJsonArray content = contentOf(blocks, nodes);
    if (content.isEmpty())
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                   {QStringLiteral("content"), QJsonArray()}});
    r.tree = QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")}, {QStringLiteral("content"), content}};
    r.pictures = pictures.out;
    r.status = Result::Ok;
    return r;
}

// How many blocks a Markdown text starts at least: a line after a blank one,
// a list item, a heading or a quote. Code fences hold lines, not blocks.
qint64 markdownBlocks(const QString &text, qint64 *listItems)
{
    static const QRegularExpression marker(QStringLiteral("^(?:[-*+](?:\\s|$)|#|>|\\d{1,9}[.)](?:\\s|$))"));
    static const QRegularExpression item(QStringLiteral("^(?:[-*+]|\\d{1,9}[.)])(?:\\s|$)"));
    qint64 blocks = 0;
    *listItems = 0;
    bool afterBlank = true, inFence = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        const QStringView t = line.trimmed();
        if (t.startsWith(QLatin1String("```")) || t.startsWith(QLatin1String("~~~"))) {
            inFence = !inFence;
            blocks += inFence;
            afterBlank = false;
            continue;
        }
        if (inFence)
            continue;
        if (t.isEmpty()) {
            afterBlank = true;
            continue;
        }
        if (afterBlank || marker.match(t).hasMatch())
            ++blocks;
        if (item.match(t).hasMatch())
            ++*listItems;
        afterBlank = false;
    }
    return blocks;
}

// How deeply the elements of an HTML text nest, counting only elements that
// need an end tag: void elements and those whose end tag may be left out
// (p, li, td, ...) never add a level, so ordinary pages stay shallow.
int htmlNesting(const QString &text)
{
    static const QSet<QString> open = {
        QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("br"), QStringLiteral("col"),
        QStringLiteral("embed"), QStringLiteral("hr"), QStringLiteral("img"), QStringLiteral("input"),
        QStringLiteral("link"), QStringLiteral("meta"), QStringLiteral("param"), QStringLiteral("source"),
        QStringLiteral("track"), QStringLiteral("wbr"), QStringLiteral("p"), QStringLiteral("li"),
        QStringLiteral("dt"), QStringLiteral("dd"), QStringLiteral("tr"), QStringLiteral("td"),
        QStringLiteral("th"), QStringLiteral("thead"), QStringLiteral("tbody"), QStringLiteral("tfoot"),
        QStringLiteral("option"), QStringLiteral("optgroup"), QStringLiteral("colgroup"), QStringLiteral("caption"),
        QStringLiteral("rt"), QStringLiteral("rp"), QStringLiteral("html"), QStringLiteral("head"),
        QStringLiteral("body"),
    };
    int depth = 0, deepest = 0;
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const bool closing = text[i + 1] == QLatin1Char('/');
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype nameStart = j;
        while (j < size && (text[j].isLetterOrNumber() || text[j] == QLatin1Char('-')))
            ++j;
        if (j == nameStart)
            continue;
        const QString name = text.mid(nameStart, j - nameStart).toLower();
        if (open.contains(name))
            continue;
        const qsizetype end = text.indexOf(QLatin1Char('>'), j);
        if (end < 0)
            break;
        if (closing)
            depth = std::max(0, depth - 1);
        else if (text[end - 1] != QLatin1Char('/'))
            deepest = std::max(deepest, ++depth);
        i = end;
    }
    return deepest;
}

// HTML: the parser holds every element before the document exists, so a
// file with more elements than a document may have blocks is refused unread.
qint64 htmlElements(const QString &text, qint64 *listItems)
{
    qint64 n = 0;
    *listItems = 0;
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        const char16_t c = text[i + 1].unicode();
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            ++n;
        if ((c == 'l' || c == 'L') && i + 2 < size && (text[i + 2] == QLatin1Char('i') || text[i + 2] == QLatin1Char('I'))
            && (i + 3 >= size || !text[i + 3].isLetterOrNumber()))
            ++*listItems;
    }
    return n;
}

// The rich-text document adds each list item in time that grows with the
// list (10,000 items take seconds, 20,000 half a minute), so long lists are
// refused before parsing rather than holding a worker for minutes.
const qint64 kMaxListItems = 5000;

// The start tags of an HTML text that its rich-text document does not keep
// apart: which cells are header cells, what an image's alt and title say.
struct HtmlTags
{
    struct Table
    {
        QList<QList<bool>> rows; // per row, per cell: a header cell (th)
    };
    QList<Table> tables; // in the order they open
    struct Image
    {
        QString alt, title;
    };
    QList<Image> images;
};

QString htmlEntities(QString s)
{
    static const QRegularExpression numeric(QStringLiteral("&#(x?)([0-9a-fA-F]{1,6});"));
    QString out;
    qsizetype last = 0;
    for (auto it = numeric.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        bool ok = false;
        const uint code = m.captured(2).toUInt(&ok, m.captured(1).isEmpty() ? 10 : 16);
        const char32_t c = ok && code > 0 && code <= 0x10ffff ? char32_t(code) : char32_t(0xfffd);
        out += QString::fromUcs4(&c, 1);
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&apos;"), QLatin1String("'"));
    out.replace(QLatin1String("&nbsp;"), QString(QChar(0xa0)));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

HtmlTags htmlTags(const QString &text)
{
    HtmlTags out;
    QList<int> open; // tables open, innermost last
    static const QRegularExpression attribute(
        QStringLiteral("([A-Za-z_:][-A-Za-z0-9_:.]*)\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"));
    const qsizetype size = text.size();
    for (qsizetype i = text.indexOf(QLatin1Char('<')); i >= 0 && i + 1 < size; i = text.indexOf(QLatin1Char('<'), i + 1)) {
        if (QStringView(text).mid(i, 4) == QLatin1String("<!--")) {
            i = text.indexOf(QLatin1String("-->"), i + 4);
            if (i < 0)
                break;
            continue;
        }
        const bool closing = text[i + 1] == QLatin1Char('/');
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype nameStart = j;
        while (j < size && text[j].isLetterOrNumber())
            ++j;
        const QString name = text.mid(nameStart, j - nameStart).toLower();
        // The tag ends at the first '>' outside quotes.
        qsizetype end = j;
        QChar quote;
        for (; end < size; ++end) {
            const QChar c = text[end];
            if (!quote.isNull()) {
                if (c == quote)
                    quote = QChar();
            } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('>')) {
                break;
            }
        }
        if (name == QLatin1String("table")) {
            if (closing) {
                if (!open.isEmpty())
                    open.removeLast();
            } else {
                out.tables.append(HtmlTags::Table());
                open.append(int(out.tables.size()) - 1);
            }
        } else if (!closing && !open.isEmpty() && name == QLatin1String("tr")) {
            out.tables[open.last()].rows.append(QList<bool>());
        } else if (!closing && !open.isEmpty() && (name == QLatin1String("td") || name == QLatin1String("th"))) {
            HtmlTags::Table &t = out.tables[open.last()];
            if (t.rows.isEmpty())
                t.rows.append(QList<bool>());
            t.rows.last().append(name == QLatin1String("th"));
        } else if (!closing && name == QLatin1String("img")) {
            HtmlTags::Image image;
            const QString tag = text.mid(j, end - j);
            for (auto it = attribute.globalMatch(tag); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QString key = m.captured(1).toLower();
                const QString value = htmlEntities(m.captured(2) + m.captured(3) + m.captured(4));
                if (key == QLatin1String("alt"))
                    image.alt = value;
                else if (key == QLatin1String("title"))
                    image.title = value;
            }
            out.images.append(image);
        }
        if (end >= size)
            break;
        i = end;
    }
    return out;
}

void tablesOf(QTextFrame *frame, QList<QTextTable *> &out)
{
    for (QTextFrame *child : frame->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            out.append(table);
        tablesOf(child, out);
    }
}

// The rich-text document reads th as a bold cell; the editor's document
// marks header cells. Tables whose rows do not match the text's are left as
// read.
void markHeaderCells(QTextDocument *doc, const HtmlTags &tags)
{
    QList<QTextTable *> tables;
    tablesOf(doc->rootFrame(), tables);
    if (tables.size() != tags.tables.size())
        return;
    for (int k = 0; k < tables.size(); ++k) {
        QTextTable *table = tables[k];
        const auto &rows = tags.tables[k].rows;
        if (table->rows() != rows.size())
            continue;
        for (int r = 0; r < table->rows(); ++r) {
            int i = 0;
            for (int c = 0; c < table->columns() && i < rows[r].size(); ++c) {
                QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c)
                    continue;
                if (rows[r][i++]) {
                    QTextTableCellFormat format = cell.format().toTableCellFormat();
                    Qmdoc::setHeaderCell(format, true);
                    cell.setFormat(format);
                }
            }
        }
    }
}

// A Markdown table's first row is its header row; the rich-text document
// reads it as bold cells.
void markHeaderRows(QTextDocument *doc)
{
    QList<QTextTable *> tables;
    tablesOf(doc->rootFrame(), tables);
    for (QTextTable *table : tables) {
        for (int c = 0; c < table->columns(); ++c) {
            QTextTableCell cell = table->cellAt(0, c);
            QTextTableCellFormat format = cell.format().toTableCellFormat();
            Qmdoc::setHeaderCell(format, true);
            cell.setFormat(format);
        }
    }
}

// Markdown images' alt text and titles, in order, which the rich-text
// document does not keep. Images by reference are not found; the counts
// then differ and nothing is taken.
QList<HtmlTags::Image> markdownImages(const QString &text)
{
    static const QRegularExpression image(
        QStringLiteral("!\\[((?:[^\\]\\\\]|\\\\.)*)\\]\\(\\s*(?:<[^>]*>|[^\\s)]*)(?:\\s+\"([^\"]*)\")?\\s*\\)"));
    static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
    QList<HtmlTags::Image> out;
    for (auto it = image.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out.append(HtmlTags::Image{m.captured(1).replace(escaped, QStringLiteral("\\1")), m.captured(2)});
    }
    return out;
}

// Header cells are bold by their kind, as headings are: the bold mark the
// rich-text document gives their text is noise.
void unboldHeaderCells(QJsonValue &node, bool inHeader = false)
{
    if (node.isArray()) {
        QJsonArray a = node.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            QJsonValue v = a[i];
            unboldHeaderCells(v, inHeader);
            a[i] = v;
        }
        node = a;
        return;
    }
    if (!node.isObject())
        return;
    QJsonObject o = node.toObject();
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("text")) {
        if (!inHeader)
            return;
        QJsonArray marks;
        for (const QJsonValue &m : o.value(QStringLiteral("marks")).toArray()) {
            if (m.toObject().value(QStringLiteral("type")).toString() != QLatin1String("bold"))
                marks.append(m);
        }
        if (marks.isEmpty())
            o.remove(QStringLiteral("marks"));
        else
            o.insert(QStringLiteral("marks"), marks);
    } else if (o.contains(QStringLiteral("content"))) {
        QJsonValue content = o.value(QStringLiteral("content"));
        // A table inside a header cell has cells of its own.
        const bool header = type == QLatin1String("tableHeader") || (inHeader && type != QLatin1String("tableCell"));
        unboldHeaderCells(content, header);
        o.insert(QStringLiteral("content"), content);
    }
    node = o;
}

// What an image's src becomes: a picture written into the file (a data:
// URI of a kept type) is stored; a web address stays, shown only once the
// reader allows; anything else (a path, a file: URL) would name something
// on the service's disk and goes.
QJsonValue importedSrc(const QString &written, PictureSink &pictures)
{
    const QString src = written.trimmed();
    const QString scheme = src.left(8).toLower();
    if (scheme.startsWith(QLatin1String("https://")) || scheme.startsWith(QLatin1String("http://")))
        return src;
    if (scheme.startsWith(QLatin1String("data:"))) {
        const qsizetype comma = src.indexOf(QLatin1Char(','));
        if (comma > 0) {
            const QStringList head = src.mid(5, comma - 5).split(QLatin1Char(';'));
            const QByteArray mime = head.value(0).trimmed().toLower().toLatin1();
            QByteArray payload = src.mid(comma + 1).toLatin1();
            QByteArray bytes;
            if (head.contains(QStringLiteral("base64"), Qt::CaseInsensitive)) {
                payload = payload.simplified().replace(' ', QByteArray());
                const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
                if (decoded)
                    bytes = *decoded;
            } else {
                bytes = QByteArray::fromPercentEncoding(payload);
            }
            const QString stored = pictures.add(mime, bytes);
            if (!stored.isEmpty())
                return stored;
        }
    }
    return QJsonValue(QJsonValue::Null);
}

// Every image node of the tree, in order.
void imagesOf(QJsonValue &node, const std::function<void(QJsonObject &)> &visit)
{
    if (node.isArray()) {
        QJsonArray a = node.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            QJsonValue v = a[i];
            imagesOf(v, visit);
            a[i] = v;
        }
        node = a;
    } else if (node.isObject()) {
        QJsonObject o = node.toObject();
        if (o.value(QStringLiteral("type")).toString() == QLatin1String("image")) {
            visit(o);
        } else if (o.contains(QStringLiteral("content"))) {
            QJsonValue content = o.value(QStringLiteral("content"));
            imagesOf(content, visit);
            o.insert(QStringLiteral("content"), content);
        }
        node = o;
    }
}

// Images as the import keeps them; alt and title from the text where the
// rich-text document dropped them (tags given when the counts agree).
QJsonObject withImportedImages(const QJsonObject &tree, const QList<HtmlTags::Image> *tags, PictureSink &pictures)
{
    QJsonValue root = tree;
    int i = 0;
    imagesOf(root, [&](QJsonObject &image) {
        QJsonObject attrs = image.value(QStringLiteral("attrs")).toObject();
        attrs.insert(QStringLiteral("src"), importedSrc(attrs.value(QStringLiteral("src")).toString(), pictures));
        if (tags) {
            const HtmlTags::Image &tag = tags->at(i);
            if (attrs.value(QStringLiteral("alt")).toString().isEmpty())
                attrs.insert(QStringLiteral("alt"), orNull(tag.alt));
            if (attrs.value(QStringLiteral("title")).toString().isEmpty())
                attrs.insert(QStringLiteral("title"), orNull(tag.title));
        }
        ++i;
        image.insert(QStringLiteral("attrs"), attrs);
    });
    return root.toObject();
}

int imageCount(const QJsonValue &node)
{
    if (node.isArray()) {
        int n = 0;
        for (const QJsonValue &v : node.toArray())
            n += imageCount(v);
        return n;
    }
    const QJsonObject o = node.toObject();
    if (o.value(QStringLiteral("type")).toString() == QLatin1String("image"))
        return 1;
    return o.contains(QStringLiteral("content")) ? imageCount(o.value(QStringLiteral("content"))) : 0;
}

Result fromTextDocumentFile(const QString &suffix, const QByteArray &data, const Limits &limits)
{
    Result r;
    Budget budget = budgetFor(limits);
    const QString text = decodeText(data);
    SealedDocument doc;
    HtmlTags tags;
    if (suffix == QLatin1String("txt")) {
        // One block a line: known before the document is built.
        const qsizetype lines = text.count(QLatin1Char('\n')) + 1;
        budget.used = lines * costs().block + (text.size() - lines + 1);
        if (budget.over()) {
            r.status = Result::TooLarge;
            r.error = tooLargeMessage(limits);
            return r;
        }
        doc.setPlainText(text);
    } else {
        const bool markdown = suffix == QLatin1String("md") || suffix == QLatin1String("markdown");
        qint64 listItems = 0;
        budget.used = (markdown ? markdownBlocks(text, &listItems) : htmlElements(text, &listItems)) * costs().block;
        if (budget.over()) {
            r.status = Result::TooLarge;
            r.error = tooLargeMessage(limits);
            return r;
        }
        if (!markdown && htmlNesting(text) > WorkLimits::kMaxNesting) {
            r.error = tooDeepMessage();
            return r;
        }
        if (listItems > kMaxListItems) {
            r.status = Result::TooLarge;
            r.error = QStringLiteral("The file has more list items than can be imported (at most %1).").arg(kMaxListItems);
            return r;
        }
        if (markdown) {
            doc.setMarkdown(text);
            markHeaderRows(&doc);
            tags.images = markdownImages(text);
        } else {
            doc.setHtml(text);
            tags = htmlTags(text);
            markHeaderCells(&doc, tags);
        }
    }
    budget.used = qint64(doc.blockCount()) * costs().block;
    for (QTextBlock b = doc.begin(); b.isValid() && !budget.over(); b = b.next())
        budget.used += b.length() - 1;
    if (budget.over()) {
        r.status = Result::TooLarge;
        r.error = tooLargeMessage(limits);
        return r;
    }
    r.tree = treeOf(&doc);
    // The walks below rebuild the tree: only when it has what they change.
    QList<QTextTable *> tables;
    tablesOf(doc.rootFrame(), tables);
    if (!tables.isEmpty()) {
        QJsonValue root = r.tree;
        unboldHeaderCells(root);
        r.tree = root.toObject();
    }
    if (const int images = imageCount(r.tree)) {
        PictureSink pictures(limits);
        const bool tagsAgree = images == tags.images.size();
        r.tree = withImportedImages(r.tree, tagsAgree ? &tags.images : nullptr, pictures);
        r.pictures = pictures.out;
    }
    r.status = Result::Ok;
    return r;
}

} // namespace

int Result::httpStatus() const
{
    switch (status) {
    case Ok: return 0;
    case Unsupported: return 415;
    case Unreadable: return 422;
    case TooLarge: return 413;
    case Failed: return 500;
    }
    return 422;
}

bool canImport(const QString &fileName)
{
    static const QStringList known = {QStringLiteral("docx"), QStringLiteral("md"), QStringLiteral("markdown"),
                                      QStringLiteral("html"), QStringLiteral("htm"), QStringLiteral("txt")};
    return known.contains(suffixOf(fileName));
}

QByteArray zipEntry(const QByteArray &zipData, const QString &name)
{
    QByteArray copy = zipData;
    QBuffer buffer(&copy);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdUnzip) || !zip.setCurrentFile(name))
        return QByteArray();
    QuaZipFile f(&zip);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // Bounded: a small zip can unpack to gigabytes.
    const qint64 limit = 64 * 1024 * 1024;
    QByteArray out = f.read(limit + 1);
    f.close();
    return out.size() > limit ? QByteArray() : out;
}

Result importFile(const QString &fileName, const QByteArray &data, const Limits &limits)
{
    const QString suffix = suffixOf(fileName);
    Result r;
    if (!canImport(fileName)) {
        r.status = Result::Unsupported;
        r.error = QStringLiteral("Only .docx, .md, .html and .txt files can be opened.");
        return r;
    }
    r = suffix == QLatin1String("docx") ? fromDocx(data, limits) : fromTextDocumentFile(suffix, data, limits);
    if (r.status != Result::Ok)
        return r;
    r.tree = cleaned(r.tree).toObject();
    // The estimate is a lower bound; this is the size the client will send.
    if (storedSize(r.tree) > budgetFor(limits).limit) {
        r = Result();
        r.status = Result::TooLarge;
        r.error = tooLargeMessage(limits);
    }
    return r;
}

std::optional<QJsonObject> fromFile(const QString &fileName, const QByteArray &data, QString *error)
{
    const Result r = importFile(fileName, data);
    if (r.status != Result::Ok) {
        if (error)
            *error = r.error;
        return std::nullopt;
    }
    return r.tree;
}

} // namespace DocImport
