/*
 * Turns a document tree of type/content/attrs JSON nodes into PDF or Word bytes. partsOf cuts the
 * tree's top level into parts: runs of paragraph blocks flattened by DocModel::fromTree, tables
 * read into a grid of cells, and pictures decoded from bytes the caller supplies by id. pdf lays
 * out each part once with QTextLayout, assigns the resulting items to pages itself and paints them
 * with QPainter on a QPdfWriter. docx renders the same parts as WordprocessingML text and zips
 * that with styles, numbering, header, footer and media. Both return an empty result once
 * WorkLimits' deadline has passed.
 */
#include "DocExport.h"

#include "DocModel.h"
#include "QmdocLook.h"
#include "WorkLimits.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTextLayout>

#include <quazip.h>
#include <quazipfile.h>

#include <memory>
#include <vector>

using DocModel::Block;
using DocModel::Run;

namespace DocExport {

// ---------------------------------------------------------------------------
// Tables and pictures: the flat model holds paragraphs only, so the top level
// of the tree is cut into runs of paragraphs, tables and pictures.

namespace {

// A table cell as read from the tree. Its spans are clamped and its content is flattened to
// blocks, and row and col name the top-left grid slot that readTable placed it in.
struct Cell
{
    bool header = false;
    int colspan = 1;
    int rowspan = 1;
    QList<int> colwidth; // px per spanned column, 0 where not given
    QList<Block> blocks;
    int row = 0;
    int col = 0;
};

// Once readTable returns, every grid row holds exactly columns entries, so grid[r][c] can be read
// for any row and column; the values index into cells.
struct Table
{
    QList<Cell> cells;      // in reading order
    int rows = 0;
    int columns = 0;
    QList<int> widths;      // px per grid column, 0 where not given
    QList<bool> headerRow;  // rows made of header cells only
    QList<QList<int>> grid; // [row][col]: the cell covering it, -1 for none (ragged rows)
};

// When the image decodes and the tree leaves out one or both sizes, readPicture fills in width and
// height from the image's natural size or its aspect ratio.
struct Picture
{
    QString alt;
    double width = 0; // px as the tree gives them, 0 where not given
    double height = 0;
    QByteArray bytes;
    QString suffix; // of the stored picture's format
    QImage image;   // null when missing, remote or not decodable
};

// One top-level piece of the document. Only the member matching kind is filled: block for Text,
// table for TableKind, picture for PictureKind.
struct Part
{
    enum Kind { Text, TableKind, PictureKind };
    Kind kind = Text;
    Block block;
    std::shared_ptr<Table> table;
    std::shared_ptr<Picture> picture;
};

QString typeName(const QJsonValue &v)
{
    return v.toObject().value(QLatin1String("type")).toString();
}

QJsonArray childrenOf(const QJsonValue &v)
{
    return v.toObject().value(QLatin1String("content")).toArray();
}

// Reads a JSON number, or a string such as " 48px ", which has its px dropped and its spaces
// trimmed to give 48. Anything else, a missing value included, gives 0.
double number(const QJsonValue &v)
{
    if (v.isDouble())
        return v.toDouble();
    bool ok = false;
    const double d = v.toString().remove(QLatin1String("px")).trimmed().toDouble(&ok);
    return ok ? d : 0;
}

// The picture id of a stored picture's src, empty for any other src.
QString storedPictureId(const QString &src)
{
    static const QString prefix = QStringLiteral("/api/images/");
    if (!src.startsWith(prefix))
        return QString();
    QString id = src.mid(prefix.size());
    // Stops the id at a query or fragment. When neither is present, indexOf gives -1 and left
    // keeps the whole id. Example: "/api/images/abc?w=2" gives "abc", while "/api/images/a/b"
    // gives an empty id.
    id = id.left(id.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
    return id.contains(QLatin1Char('/')) ? QString() : id;
}

// Pictures stand as pictures only at the top level and in its paragraphs;
// deeper in (list items, quotes, table cells) they keep their alt text as
// text, which the flat model would otherwise drop.
QJsonArray altTextForPictures(const QJsonArray &content, bool inline_)
{
    QJsonArray out;
    for (const QJsonValue &node : content) {
        const QString type = typeName(node);
        if (type == QLatin1String("image")) {
            const QString alt = node.toObject().value(QLatin1String("attrs")).toObject().value(QLatin1String("alt")).toString();
            // A picture without alt text is dropped from the tree, since it would leave nothing to
            // show as text.
            if (alt.isEmpty())
                continue;
            const QJsonObject text{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), alt}};
            // Inside a paragraph or heading, the alt becomes a text node beside its neighbours. At
            // block level it is wrapped in a paragraph of its own, so the flat model still reads
            // it as a block.
            out.append(inline_ ? text
                               : QJsonObject{{QStringLiteral("type"), QStringLiteral("paragraph")},
                                             {QStringLiteral("content"), QJsonArray{text}}});
            continue;
        }
        QJsonObject o = node.toObject();
        if (o.contains(QLatin1String("content"))) {
            const bool holdsText = type == QLatin1String("paragraph") || type == QLatin1String("heading");
            // Only paragraphs and headings pass inline on to their children. Children of lists,
            // quotes and cells are blocks, so their pictures become paragraphs.
            o[QLatin1String("content")] = altTextForPictures(childrenOf(node), holdsText);
        }
        out.append(o);
    }
    return out;
}

QList<Block> blocksOf(const QJsonArray &content)
{
    // Wraps the nodes as a doc node so DocModel::fromTree can flatten them. Both body runs and
    // cell contents go through here, with their pictures turned into alt text first.
    return DocModel::fromTree(QJsonObject{{QStringLiteral("type"), QStringLiteral("doc")},
                                          {QStringLiteral("content"), altTextForPictures(content, false)}});
}

std::shared_ptr<Picture> readPicture(const QJsonObject &node, const PictureBytes &pictures)
{
    auto pic = std::make_shared<Picture>();
    const QJsonObject attrs = node.value(QLatin1String("attrs")).toObject();
    pic->alt = attrs.value(QLatin1String("alt")).toString();
    // Negative or unreadable sizes become 0, which the code below treats as not given.
    pic->width = std::max(0.0, number(attrs.value(QLatin1String("width"))));
    pic->height = std::max(0.0, number(attrs.value(QLatin1String("height"))));
    const QString id = storedPictureId(attrs.value(QLatin1String("src")).toString());
    // Only a src naming one of the supplied picture ids is read. Any other src, or an id that was
    // not supplied, leaves the image null, so the picture prints as its alt text in a box.
    if (!id.isEmpty() && pictures.contains(id)) {
        pic->bytes = pictures.value(id);
        QBuffer buffer(&pic->bytes);
        QImageReader reader(&buffer);
        pic->suffix = QString::fromLatin1(reader.format());
        // The size comes from the image header before decoding. An image over 40 million pixels,
        // or one whose size the reader cannot tell, is not decoded at all.
        if (reader.size().isValid() && qint64(reader.size().width()) * reader.size().height() <= 40'000'000)
            pic->image = reader.read();
        // Bytes are kept only alongside a decoded image, so docx embeds nothing that failed to
        // decode here.
        if (pic->image.isNull())
            pic->bytes.clear();
    }
    if (!pic->image.isNull()) {
        const QSizeF natural = pic->image.size();
        // Fills in missing sizes from the image. With neither given, it takes the natural pixel
        // size. A width of 300 given for a 600×400 image gives a height of 300×400/600 = 200, and
        // likewise the other way round.
        if (pic->width <= 0 && pic->height <= 0) {
            pic->width = natural.width();
            pic->height = natural.height();
        } else if (pic->height <= 0) {
            pic->height = pic->width * natural.height() / natural.width();
        } else if (pic->width <= 0) {
            pic->width = pic->height * natural.width() / natural.height();
        }
    }
    return pic;
}

std::shared_ptr<Table> readTable(const QJsonObject &node)
{
    auto t = std::make_shared<Table>();
    const QJsonArray rows = childrenOf(node);
    t->rows = int(rows.size());
    t->grid.resize(t->rows);
    for (int r = 0; r < t->rows; ++r) {
        bool allHeaders = true, any = false;
        int c = 0;
        for (const QJsonValue &cv : childrenOf(rows[r])) {
            const QString type = typeName(cv);
            if (type != QLatin1String("tableCell") && type != QLatin1String("tableHeader"))
                continue;
            const QJsonObject attrs = cv.toObject().value(QLatin1String("attrs")).toObject();
            Cell cell;
            cell.header = type == QLatin1String("tableHeader");
            // Spans past the table's last row are cut at it.
            // No editor makes a table this wide; a wider span only costs time and memory.
            cell.colspan = qBound(1, int(number(attrs.value(QLatin1String("colspan")))), 100);
            // Example: in a three-row table, a cell in row 1 asking for rowspan 5 gets 2. A
            // missing or zero span reads as 0 and is raised to 1.
            cell.rowspan = qBound(1, int(number(attrs.value(QLatin1String("rowspan")))), t->rows - r);
            for (const QJsonValue &w : attrs.value(QLatin1String("colwidth")).toArray())
                cell.colwidth.append(std::max(0, int(number(w))));
            cell.blocks = blocksOf(childrenOf(cv));
            // Runs in header cells are made bold, so both exporters print them bold without a
            // special case.
            if (cell.header)
                for (Block &b : cell.blocks)
                    for (Run &run : b.runs)
                        run.bold = true;
            // Skips slots already claimed by cells spanning down from rows above, so the cell
            // takes the first free column. Example: with a rowspan-2 cell at column 0 of row 0,
            // the first cell of row 1 lands in column 1.
            while (c < t->grid[r].size() && t->grid[r][c] >= 0)
                ++c;
            cell.row = r;
            cell.col = c;
            const int index = int(t->cells.size());
            // Claims every slot the cell covers in each of its rows, growing any shorter row with
            // -1. Rows may still differ in length until the padding after the loop.
            for (int dr = 0; dr < cell.rowspan; ++dr) {
                QList<int> &line = t->grid[r + dr];
                if (line.size() < c + cell.colspan)
                    line.resize(c + cell.colspan, -1);
                for (int dc = 0; dc < cell.colspan; ++dc)
                    line[c + dc] = index;
            }
            c += cell.colspan;
            allHeaders = allHeaders && cell.header;
            any = true;
            t->cells.append(cell);
        }
        // A row counts as a header row only when it has at least one cell and all of its cells are
        // headers; a row with no cells does not.
        t->headerRow.append(any && allHeaders);
    }
    // The table is as wide as its widest row, and every shorter row is padded with -1 to that
    // width.
    for (const QList<int> &line : std::as_const(t->grid))
        t->columns = std::max(t->columns, int(line.size()));
    for (QList<int> &line : t->grid)
        line.resize(t->columns, -1);
    t->widths.fill(0, t->columns);
    // A column takes the first width given for it in reading order. A cell's colwidth entries map
    // to its spanned columns from left to right, and entries beyond its colspan are ignored.
    for (const Cell &cell : std::as_const(t->cells))
        for (int i = 0; i < cell.colwidth.size() && i < cell.colspan; ++i)
            if (t->widths[cell.col + i] == 0)
                t->widths[cell.col + i] = cell.colwidth[i];
    return t;
}

QList<Part> partsOf(const QJsonObject &tree, const PictureBytes &pictures)
{
    QList<Part> parts;
    QJsonArray pending;
    // Each fromTree call numbers its lists from 0, so every flush shifts its list indices past
    // those of earlier flushes. Example: a first run holding lists 0 and 1 raises listBase to 2,
    // and a list after a table then becomes list 2 with numbering of its own.
    int listBase = 0;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        int lists = 0;
        // b is a copy, so its list index can be shifted before it is stored in the part.
        for (Block b : blocksOf(pending)) {
            if (b.list >= 0) {
                lists = std::max(lists, b.list + 1);
                b.list += listBase; // each run of paragraphs numbers its lists from 0
            }
            Part p;
            p.block = b;
            parts.append(p);
        }
        listBase += lists;
        pending = QJsonArray();
    };
    // Only the top level is split into parts. Pictures deeper in stay inside their paragraph run,
    // where blocksOf turns them into alt text.
    for (const QJsonValue &node : tree.value(QLatin1String("content")).toArray()) {
        const QString type = typeName(node);
        if (type == QLatin1String("table")) {
            flush();
            Part p;
            p.kind = Part::TableKind;
            p.table = readTable(node.toObject());
            parts.append(p);
        } else if (type == QLatin1String("image")) {
            flush();
            Part p;
            p.kind = Part::PictureKind;
            p.picture = readPicture(node.toObject(), pictures);
            parts.append(p);
        } else if (type == QLatin1String("paragraph")) {
            // A picture inside a paragraph prints on a line of its own, where it stands.
            QJsonObject para = node.toObject();
            QJsonArray before;
            bool split = false;
            for (const QJsonValue &child : childrenOf(node)) {
                if (typeName(child) == QLatin1String("image")) {
                    // The text before the picture becomes a copy of the paragraph with the same
                    // attrs. It is queued and flushed ahead of the picture, so document order is
                    // kept.
                    if (!before.isEmpty()) {
                        para[QLatin1String("content")] = before;
                        pending.append(para);
                        before = QJsonArray();
                    }
                    // Flushing here also closes the pending run of earlier nodes, so the picture's
                    // part comes after all of them.
                    flush();
                    Part p;
                    p.kind = Part::PictureKind;
                    p.picture = readPicture(child.toObject(), pictures);
                    parts.append(p);
                    split = true;
                } else {
                    before.append(child);
                }
            }
            // A paragraph without a picture is queued unchanged. After a split, only the text
            // after the last picture remains, and an empty tail adds no paragraph.
            if (!split) {
                pending.append(node);
            } else if (!before.isEmpty()) {
                para[QLatin1String("content")] = before;
                pending.append(para);
            }
        } else {
            pending.append(node);
        }
    }
    flush();
    return parts;
}

// Walks the whole tree, not only its top level, and keeps each stored picture id once, in the
// order first met. These ids are the keys readPicture looks up in PictureBytes.
void collectPictureIds(const QJsonArray &content, QStringList *ids)
{
    for (const QJsonValue &node : content) {
        if (typeName(node) == QLatin1String("image")) {
            const QString id = storedPictureId(
                node.toObject().value(QLatin1String("attrs")).toObject().value(QLatin1String("src")).toString());
            if (!id.isEmpty() && !ids->contains(id))
                ids->append(id);
        }
        collectPictureIds(childrenOf(node), ids);
    }
}

} // namespace

QStringList pictureIds(const QJsonObject &tree)
{
    QStringList ids;
    collectPictureIds(tree.value(QLatin1String("content")).toArray(), &ids);
    return ids;
}

// ---------------------------------------------------------------------------
// PDF

namespace {

// PDF geometry is in device pixels at 300 dpi, and mm() converts millimetres into them. Example:
// the 20 mm side margin is 20×300/25.4 ≈ 236.2 px.
const int kDpi = 300;

double mm(double v)
{
    return v * kDpi / 25.4;
}

// Ligatures ("fi", "ffl") would be stored as single glyphs, which text
// extraction and search in a PDF viewer do not map back to their letters.
// Latin text is not shaped at all; scripts that need shaping still get it.
QFont unshaped(const QString &family)
{
    QFont f(family);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

QFont baseFont(const Block &b)
{
    QFont f = unshaped(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(11);
    if (b.kind == Block::Heading) {
        // Headings 1 to 6 take 20, 16, 14, 12, 11 and 11 pt, the same sizes the Word styles use.
        // Levels outside that range are clamped, so level 9 prints at 11 pt and level 0 at 20 pt.
        static const double sizes[] = {20, 16, 14, 12, 11, 11};
        f.setPointSizeF(sizes[qBound(1, b.level, 6) - 1]);
        f.setBold(true);
    } else if (b.kind == Block::Code) {
        f.setFamily(QStringLiteral("DejaVu Sans Mono"));
        f.setStyleHint(QFont::Monospace);
        f.setPointSizeF(10);
    }
    return f;
}

// The line breaker's cost grows with the square of the longest run of text
// without a break opportunity, so a paragraph is cut into pieces where a word
// runs longer than this; a word that long breaks at some point anyway.
const int kLongestWord = 200;

// The blocks with long words cut: *first tells the pieces that begin a block
// (they carry its marker), *last those that end one (they carry its spacing).
void cutLongWords(const QList<Block> &in, QList<Block> *out, std::vector<bool> *first, std::vector<bool> *last)
{
    for (const Block &b : in) {
        const QString text = b.text();
        QList<qsizetype> cuts;
        int word = 0;
        // Counts the non-space characters since the last space and cuts before the 201st. A cut is
        // not placed on a low surrogate, so a surrogate pair stays whole and the cut moves one
        // place on. Example: a 450-letter word is cut at 200 and 400 into pieces of 200, 200 and
        // 50.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isSpace()) {
                word = 0;
            } else if (++word > kLongestWord && !text[i].isLowSurrogate()) {
                cuts.append(i);
                word = 1;
            }
        }
        // The text's end closes the last piece, so a block with no long word, or an empty block,
        // yields one piece that is the block unchanged.
        cuts.append(text.size());
        qsizetype start = 0;
        for (qsizetype k = 0; k < cuts.size(); ++k) {
            Block piece = b;
            if (cuts.size() > 1) {
                piece.runs.clear();
                qsizetype pos = 0;
                for (const Run &r : b.runs) {
                    // Keeps the overlap of each run with the piece's span. Example: runs "abc" and
                    // "defg" with a piece from 2 to 5 give runs "c" and "de", each keeping its
                    // run's formatting.
                    const qsizetype from = std::max(pos, start), to = std::min(pos + r.text.size(), cuts[k]);
                    if (from < to) {
                        Run part = r;
                        part.text = r.text.mid(from - pos, to - from);
                        piece.runs.append(part);
                    }
                    pos += r.text.size();
                }
            }
            out->append(piece);
            // Only the first piece carries the list marker and only the last carries the spacing
            // after, so a cut block still reads as one.
            first->push_back(k == 0);
            last->push_back(k + 1 == cuts.size());
            start = cuts[k];
        }
    }
}

// One item of the PDF's vertical flow: a text line, a group of table rows that must share a page,
// or a picture box. page and y are set only by the pagination pass.
struct Line
{
    enum Kind { TextLine, TableRows, PictureBox };
    Kind kind = TextLine;
    int block = 0;   // text: the block; table: the table; picture: the picture
    int line = 0;    // text: the line; table: the first row of the unbreakable group
    int lastRow = 0; // table: the group's last row
    double height = 0;
    int page = 0;
    double y = 0; // top within the page's body
};

// A table's geometry in device pixels: each cell's laid-out blocks, each
// column's left edge and each row's height.
struct TableLayout
{
    // One laid-out piece of a cell's blocks, placed at y below the cell's top padding. first tells
    // whether it draws the list marker.
    struct Piece
    {
        std::unique_ptr<QTextLayout> layout;
        Block block; // for its list marker
        bool first = false;
        double indent = 0;
        double y = 0; // below the cell's padding
    };
    std::vector<std::vector<Piece>> cellLayouts; // per cell, per piece of its blocks
    std::vector<double> colX;                                            // columns + 1 edges
    std::vector<double> rowHeight;
};

// size is the space the picture or its alt box takes on the page after scaling to fit the body.
// alt is set only when the image is null.
struct PictureLayout
{
    QSizeF size;                     // device pixels
    std::unique_ptr<QTextLayout> alt; // the box's text, for a picture not printed
};

} // namespace

// Returns the PDF bytes. It returns an empty array instead, with *error set when error is not
// null, if the deadline passes or the painter cannot start or finish. Works in three passes: lay
// out each part into items, assign the items to pages, then paint page by page.
QByteArray pdf(const QJsonObject &tree, const QString &header, const QString &footer, const QString &title,
               QString *error, const PictureBytes &pictures)
{
    const QList<Part> parts = partsOf(tree, pictures);
    QList<Block> blocks;
    std::vector<bool> firstPiece, lastPiece;
    std::vector<std::shared_ptr<Table>> tables;
    std::vector<std::shared_ptr<Picture>> pics;

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QPdfWriter writer(&out);
    writer.setResolution(kDpi);
    // Zero page margins make the printable area the whole A4 sheet; the margins are applied by
    // hand through left, right, bodyTop and bodyBottom.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("Quillmark Documents"));
    writer.setTitle(title);

    // The whole A4 sheet at 300 dpi is about 2480×3508 device pixels. That leaves a body about
    // 2008 px wide and 2917 px tall between the margins.
    const QRectF page(QPointF(0, 0), writer.pageLayout().fullRectPixels(kDpi).size());
    const double left = mm(20), right = page.width() - mm(20);
    const double bodyTop = mm(25), bodyBottom = page.height() - mm(25);
    const double width = right - left;
    const double bodyHeight = bodyBottom - bodyTop;
    const double listIndent = mm(8), quoteIndent = mm(10);
    const double px = kDpi / 96.0; // the tree's sizes are CSS pixels
    const double cellPad = mm(1.5);

    const auto makeLayout = [&](const Block &b, double lineWidth, double *indent) {
        const QFont font = baseFont(b);
        // The layout measures against the writer as its paint device, so its sizes are in the
        // PDF's 300 dpi pixels.
        auto layout = std::make_unique<QTextLayout>(b.text(), font, &writer);
        QList<QTextLayout::FormatRange> ranges;
        int pos = 0;
        for (const Run &r : b.runs) {
            QTextLayout::FormatRange fr;
            // Format ranges follow the runs in order from position 0, so each run's formatting
            // covers its own stretch of the block's text.
            fr.start = pos;
            fr.length = int(r.text.size());
            fr.format.setFontStyleStrategy(QFont::PreferNoShaping);
            if (r.bold)
                fr.format.setFontWeight(QFont::Bold);
            if (r.italic)
                fr.format.setFontItalic(true);
            if (r.underline)
                fr.format.setFontUnderline(true);
            if (r.strike)
                fr.format.setFontStrikeOut(true);
            if (r.code)
                fr.format.setFontFamilies({QStringLiteral("DejaVu Sans Mono")});
            const QColor color = Qmdoc::cssColor(r.color);
            if (color.isValid())
                fr.format.setForeground(color);
            const QStringList families = Qmdoc::cssFontFamilies(r.fontFamily);
            if (!families.isEmpty())
                fr.format.setFontFamilies(families);
            if (r.points() > 0)
                fr.format.setFontPointSize(r.points());
            if (r.highlight) {
                const QColor mark = Qmdoc::cssColor(r.highlightColor);
                // A highlight without a readable colour falls back to yellow, the same fallback
                // runXml uses.
                fr.format.setBackground(mark.isValid() ? mark : QColor(255, 255, 0));
            }
            if (r.subscript)
                fr.format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
            else if (r.superscript)
                fr.format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
            ranges.append(fr);
            pos += fr.length;
        }
        layout->setFormats(ranges);
        *indent = ((b.kind == Block::Bullet || b.kind == Block::Ordered) ? listIndent
                   : b.kind == Block::Quote                                ? quoteIndent
                                                                           : 0)
            + b.depth * listIndent;
        // The text's width is lineWidth minus the indent just computed. The indent is 8 mm for
        // list items or 10 mm for quotes, plus 8 mm per depth level, so a bullet at depth 1 starts
        // 16 mm in.
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        opt.setAlignment(b.align == QLatin1String("center")    ? Qt::AlignHCenter
                         : b.align == QLatin1String("right")   ? Qt::AlignRight
                         : b.align == QLatin1String("justify") ? Qt::AlignJustify
                                                               : Qt::AlignLeft);
        layout->setTextOption(opt);
        layout->beginLayout();
        double y = 0;
        // Lines are stacked from y 0 inside the layout. The body later moves each line to its
        // place on the page, while cells draw the whole layout at an offset.
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            // The width is at least one pixel, so a deep indent in a narrow cell cannot give a
            // zero or negative line width.
            line.setLineWidth(std::max(1.0, lineWidth - *indent));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
        return layout;
    };
    const auto spacingAfter = [&](const Block &b) {
        // Half a line after headings and 0.35 of a line after other blocks, measured in the
        // block's own base font. A default Block gives the gap after tables and pictures.
        return QFontMetricsF(baseFont(b), &writer).height() * (b.kind == Block::Heading ? 0.5 : 0.35);
    };
    const auto tooLong = [&] {
        // Checked once before each part. The first check past the deadline records the message for
        // the caller.
        if (!WorkLimits::deadlinePassed())
            return false;
        if (error)
            *error = QStringLiteral("This export took too long");
        return true;
    };

    // Lay out every block, table and picture once, then cut them into pages
    // ourselves, so each page holds exactly its own lines.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    std::vector<double> indents;
    std::vector<double> spaceAfter;
    std::vector<TableLayout> tableLayouts;
    std::vector<PictureLayout> pictureLayouts;
    std::vector<Line> items; // unpaginated, in order
    for (const Part &part : parts) {
        if (tooLong())
            return QByteArray();
        if (part.kind == Part::Text) {
            QList<Block> pieces;
            std::vector<bool> first, last;
            // A text part is first cut at long words. Each piece becomes its own layout and each
            // of its lines its own item, so a page break can fall between any two lines.
            cutLongWords({part.block}, &pieces, &first, &last);
            for (int k = 0; k < pieces.size(); ++k) {
                double indent = 0;
                auto layout = makeLayout(pieces[k], width, &indent);
                const int bi = int(layouts.size());
                for (int li = 0; li < layout->lineCount(); ++li) {
                    Line ln;
                    ln.block = bi;
                    ln.line = li;
                    ln.height = layout->lineAt(li).height();
                    items.push_back(ln);
                }
                blocks.append(pieces[k]);
                firstPiece.push_back(first[size_t(k)]);
                lastPiece.push_back(last[size_t(k)]);
                indents.push_back(indent);
                // Only a block's last piece keeps the spacing after, which is added once its last
                // line has been placed.
                spaceAfter.push_back(last[size_t(k)] ? spacingAfter(pieces[k]) : 0);
                layouts.push_back(std::move(layout));
            }
        } else if (part.kind == Part::TableKind) {
            const Table &t = *part.table;
            TableLayout tl;
            // Given widths are kept, scaled down together if they overflow the
            // page; the columns without one share what is left.
            double given = 0;
            int unknown = 0;
            for (int w : t.widths) {
                given += w * px;
                unknown += w == 0;
            }
            // The columns without a width keep at least an even share of the page.
            const double room = width - unknown * (width / std::max(1, t.columns));
            // Example: a 2008 px body with three columns whose widths are 200, 0 and 0 px. given
            // is 625 and room is 2008 − 2×669 = 669, so scale stays 1 and each unknown column gets
            // (2008 − 625) / 2 ≈ 691 px.
            const double scale = given > room ? room / given : 1.0;
            const double rest = unknown ? (width - given * scale) / unknown : 0;
            tl.colX.push_back(0);
            for (int w : t.widths)
                tl.colX.push_back(tl.colX.back() + (w ? w * px * scale : rest));
            if (const double full = tl.colX.back(); full > width) // rounding: never past the margin
                for (double &x : tl.colX)
                    x *= width / full;
            tl.rowHeight.assign(size_t(t.rows), 0);
            std::vector<double> cellHeight;
            for (const Cell &cell : t.cells) {
                // A cell's text width is the width of its spanned columns less the padding on both
                // sides.
                const double w = tl.colX[size_t(cell.col + cell.colspan)] - tl.colX[size_t(cell.col)] - 2 * cellPad;
                std::vector<TableLayout::Piece> ls;
                double h = 0;
                QList<Block> pieces;
                std::vector<bool> first, last;
                cutLongWords(cell.blocks, &pieces, &first, &last);
                for (int k = 0; k < pieces.size(); ++k) {
                    TableLayout::Piece piece;
                    piece.layout = makeLayout(pieces[k], w, &piece.indent);
                    piece.block = pieces[k];
                    piece.first = first[size_t(k)];
                    // Between pieces of a cell, a block's gap is added only after its last piece,
                    // the same way the body spaces its blocks.
                    if (k > 0)
                        h += spacingAfter(pieces[k - 1]) * (last[size_t(k - 1)] ? 1 : 0);
                    piece.y = h;
                    h += piece.layout->boundingRect().height();
                    ls.push_back(std::move(piece));
                }
                // An empty cell is still one default line tall.
                if (ls.empty())
                    h = QFontMetricsF(baseFont(Block()), &writer).height();
                cellHeight.push_back(h + 2 * cellPad);
                tl.cellLayouts.push_back(std::move(ls));
            }
            // First pass: each row is as tall as its tallest single-row cell.
            for (size_t i = 0; i < size_t(t.cells.size()); ++i)
                if (t.cells[int(i)].rowspan == 1)
                    tl.rowHeight[size_t(t.cells[int(i)].row)] = std::max(tl.rowHeight[size_t(t.cells[int(i)].row)], cellHeight[i]);
            // A row in which no single-row cell starts gets one default line, so no row has zero
            // height.
            for (double &h : tl.rowHeight)
                if (h <= 0)
                    h = QFontMetricsF(baseFont(Block()), &writer).height() + 2 * cellPad;
            for (size_t i = 0; i < size_t(t.cells.size()); ++i) {
                const Cell &cell = t.cells[int(i)];
                if (cell.rowspan == 1)
                    continue;
                // Second pass: a spanning cell taller than its rows together grows its last row by
                // the difference. Example: a cell needing 300 px over rows of 100 and 120 adds 80
                // to the second row.
                double h = 0;
                for (int r = cell.row; r < cell.row + cell.rowspan; ++r)
                    h += tl.rowHeight[size_t(r)];
                if (h < cellHeight[i])
                    tl.rowHeight[size_t(cell.row + cell.rowspan - 1)] += cellHeight[i] - h;
            }
            // Rows joined by a cell spanning them stay on one page when they fit on one.
            const int ti = int(tables.size());
            // Groups the rows that spanning cells tie together. last grows while the inner loop
            // runs, so chains of spans count too. Example: a rowspan-2 cell in row 0 and another
            // in row 1 make rows 0 to 2 one group.
            for (int r = 0; r < t.rows;) {
                int last = r;
                for (int k = r; k <= last; ++k)
                    for (const Cell &cell : t.cells)
                        if (cell.row == k)
                            last = std::max(last, cell.row + cell.rowspan - 1);
                double height = 0;
                for (int k = r; k <= last; ++k)
                    height += tl.rowHeight[size_t(k)];
                if (height > bodyHeight) {
                    // Too tall for a page: each row goes on its own, a merged
                    // cell is drawn in its first row, made tall enough for its text.
                    for (size_t i = 0; i < cellHeight.size(); ++i) {
                        const Cell &cell = t.cells[int(i)];
                        if (cell.row >= r && cell.row <= last)
                            tl.rowHeight[size_t(cell.row)] = std::max(tl.rowHeight[size_t(cell.row)], cellHeight[i]);
                    }
                    // Only row r is emitted. The loop then resumes at r + 1 and groups the
                    // following rows afresh, leaving out the cells that began above.
                    last = r;
                    height = tl.rowHeight[size_t(r)];
                }
                Line ln;
                ln.kind = Line::TableRows;
                ln.block = ti;
                ln.line = r;
                ln.lastRow = last;
                ln.height = height;
                items.push_back(ln);
                r = last + 1;
            }
            // The gap after the table is folded into the last item's height, so it counts when
            // that item is fitted to its page.
            if (!items.empty())
                items.back().height += spacingAfter(Block());
            tables.push_back(part.table);
            tableLayouts.push_back(std::move(tl));
        } else {
            const Picture &pic = *part.picture;
            PictureLayout pl;
            // A decoded picture keeps its ratio while shrinking to the body's width and then to
            // its height. Example: 1000×500 px becomes 3125×1562.5 device pixels, then about
            // 2008×1004 to fit the width.
            if (!pic.image.isNull()) {
                pl.size = QSizeF(pic.width * px, pic.height * px);
                if (pl.size.width() > width)
                    pl.size = QSizeF(width, pl.size.height() * width / pl.size.width());
                if (pl.size.height() > bodyHeight)
                    pl.size = QSizeF(pl.size.width() * bodyHeight / pl.size.height(), bodyHeight);
            } else {
                // The alt text in a box, as wide as the picture would be.
                const QFontMetricsF fm(baseFont(Block()), &writer);
                // A given width is used but kept to at least 20 mm. Without one, the box is as
                // wide as the alt text plus padding. Either way it is no wider than the body.
                const double w = pic.width > 0 ? std::min(width, std::max(pic.width * px, mm(20)))
                                               : std::min(width, fm.horizontalAdvance(pic.alt) + 2 * cellPad + mm(1));
                Block text;
                text.runs.append(Run{pic.alt});
                double indent = 0;
                pl.alt = makeLayout(text, w - 2 * cellPad, &indent);
                const double textHeight = std::max(pl.alt->boundingRect().height(), fm.height()) + 2 * cellPad;
                // The box is at least as tall as its text or its given height, whichever is
                // larger, and no taller than the body.
                pl.size = QSizeF(w, std::min(bodyHeight, std::max(pic.height * px, textHeight)));
            }
            Line ln;
            ln.kind = Line::PictureBox;
            ln.block = int(pics.size());
            // The gap after a picture is counted in its height, so it moves to the next page
            // together with the picture.
            ln.height = pl.size.height() + spacingAfter(Block());
            items.push_back(ln);
            pics.push_back(part.picture);
            pictureLayouts.push_back(std::move(pl));
        }
    }

    std::vector<Line> lines;
    int pageNo = 0;
    double y = 0;
    for (Line ln : items) {
        // An item moves to a new page when it would end below the body, unless it is first on its
        // page. An item taller than the body is therefore still placed, on a page of its own, and
        // runs past the bottom margin.
        if (y > 0 && y + ln.height > bodyHeight) {
            ++pageNo;
            y = 0;
        }
        ln.page = pageNo;
        ln.y = y;
        y += ln.height;
        // A block's spacing after is added only once its last line is placed, so it does not push
        // that line to the next page. At a page's end it disappears when y is reset.
        if (ln.kind == Line::TextLine && ln.line == layouts[size_t(ln.block)]->lineCount() - 1)
            y += spaceAfter[size_t(ln.block)];
        lines.push_back(ln);
    }
    // The page count is known before painting, so every footer can show "Page n of total".
    const int pages = pageNo + 1;

    QPainter p(&writer);
    if (!p.isActive()) {
        if (error)
            *error = QStringLiteral("The PDF could not be written.");
        return QByteArray();
    }
    QFont small = unshaped(QStringLiteral("DejaVu Sans"));
    small.setPointSizeF(9);
    const QFontMetricsF fm(small, &writer);
    // The header is bottom-aligned in the band from 10 mm down to 4 mm above the body, and the
    // footer band starts 4 mm below the body.
    const QRectF headerRect(left, mm(10), width, bodyTop - mm(14));
    const QRectF footerRect(left, bodyBottom + mm(4), width, mm(10));
    const QPen border(QColor(0x60, 0x60, 0x60), mm(0.25));
    const QColor headerShade(0xe6, 0xe6, 0xe6);
    size_t next = 0;
    for (int pg = 0; pg < pages; ++pg) {
        if (pg > 0)
            writer.newPage();
        p.setFont(small);
        p.setPen(QColor(0x55, 0x55, 0x55));
        if (!header.isEmpty())
            p.drawText(headerRect, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                       fm.elidedText(header, Qt::ElideRight, width));
        const QString pageText = QStringLiteral("Page %1 of %2").arg(pg + 1).arg(pages);
        // The page text's width plus 6 mm is kept free, so a long footer is elided before it
        // reaches the page number.
        const double pageTextWidth = fm.horizontalAdvance(pageText) + mm(6);
        if (!footer.isEmpty())
            p.drawText(footerRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       fm.elidedText(footer, Qt::ElideRight, width - pageTextWidth));
        p.drawText(footerRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, pageText);

        p.setPen(Qt::black);
        // lines are in page order, so one running index gives each page exactly its own items.
        for (; next < lines.size() && lines[next].page == pg; ++next) {
            const Line &ln = lines[next];
            const double top = bodyTop + ln.y;
            if (ln.kind == Line::TableRows) {
                const Table &t = *tables[size_t(ln.block)];
                const TableLayout &tl = tableLayouts[size_t(ln.block)];
                // Row tops are relative to the group's top, and only the entries from ln.line to
                // lastRow + 1 are filled.
                std::vector<double> rowTop(size_t(t.rows) + 1, 0);
                for (int r = ln.line; r <= ln.lastRow; ++r)
                    rowTop[size_t(r) + 1] = rowTop[size_t(r)] + tl.rowHeight[size_t(r)];
                // A short row is drawn full width, as Word shows it.
                p.setPen(border);
                // Draws borders for slots that no cell starting in this group will draw. These are
                // empty slots of ragged rows and slots of a merged cell that began in an earlier
                // group, as happens when a group too tall for a page was split into single rows.
                for (int r = ln.line; r <= ln.lastRow; ++r)
                    for (int c = 0; c < t.columns; ++c)
                        if (t.grid[r][c] < 0 || t.cells[t.grid[r][c]].row < ln.line)
                            p.drawRect(QRectF(left + tl.colX[size_t(c)], top + rowTop[size_t(r)],
                                              tl.colX[size_t(c) + 1] - tl.colX[size_t(c)], tl.rowHeight[size_t(r)]));
                p.setPen(Qt::black);
                for (int i = 0; i < t.cells.size(); ++i) {
                    const Cell &cell = t.cells[i];
                    if (cell.row < ln.line || cell.row > ln.lastRow)
                        continue;
                    const int end = std::min(cell.row + cell.rowspan, ln.lastRow + 1); // rows split apart
                    const QRectF box(left + tl.colX[size_t(cell.col)], top + rowTop[size_t(cell.row)],
                                     tl.colX[size_t(cell.col + cell.colspan)] - tl.colX[size_t(cell.col)],
                                     rowTop[size_t(end)] - rowTop[size_t(cell.row)]);
                    // The header shading is filled before the text and the border, so both stay on
                    // top of it.
                    if (cell.header)
                        p.fillRect(box, headerShade);
                    for (const TableLayout::Piece &piece : tl.cellLayouts[size_t(i)]) {
                        const QPointF at(box.left() + cellPad, box.top() + cellPad + piece.y);
                        piece.layout->draw(&p, at + QPointF(piece.indent, 0));
                        const Block &b = piece.block;
                        // The marker is drawn only on a block's first piece, to the left of the
                        // text inside its indent, on the first line's baseline.
                        if (piece.first && piece.layout->lineCount() > 0
                            && (b.kind == Block::Bullet || b.kind == Block::Ordered)) {
                            p.setFont(piece.layout->font());
                            p.drawText(at + QPointF(b.depth * listIndent + mm(1), piece.layout->lineAt(0).ascent()),
                                       b.kind == Block::Bullet ? QStringLiteral("\u2022") : QStringLiteral("%1.").arg(b.number));
                        }
                    }
                    p.setPen(border);
                    p.drawRect(box);
                    p.setPen(Qt::black);
                }
                continue;
            }
            if (ln.kind == Line::PictureBox) {
                const Picture &pic = *pics[size_t(ln.block)];
                const QRectF box(QPointF(left, top), pictureLayouts[size_t(ln.block)].size);
                if (!pic.image.isNull()) {
                    // drawImage scales the picture into the box computed in the layout pass.
                    p.drawImage(box, pic.image);
                } else {
                    p.setPen(border);
                    p.drawRect(box);
                    p.setPen(Qt::black);
                    pictureLayouts[size_t(ln.block)].alt->draw(&p, box.topLeft() + QPointF(cellPad, cellPad));
                }
                continue;
            }
            const Block &b = blocks[ln.block];
            QTextLayout &layout = *layouts[size_t(ln.block)];
            const QTextLine line = layout.lineAt(ln.line);
            const double x = left + indents[size_t(ln.block)];
            // The line keeps its position inside the layout, so its own x and y are subtracted to
            // put its top-left at the indent and top.
            line.draw(&p, QPointF(x - line.x(), top - line.y()));
            if (ln.line == 0 && firstPiece[size_t(ln.block)] && (b.kind == Block::Bullet || b.kind == Block::Ordered)) {
                p.setFont(layout.font());
                const QString marker = b.kind == Block::Bullet ? QStringLiteral("\u2022")
                                                               : QStringLiteral("%1.").arg(b.number);
                p.drawText(QPointF(left + b.depth * listIndent + mm(1), top + line.ascent()), marker);
            }
            if (b.kind == Block::Quote) {
                // The quote bar is drawn for each line, so it follows the quote across a page
                // break.
                p.fillRect(QRectF(left + b.depth * listIndent + mm(2), top, mm(0.8), ln.height), QColor(0xbb, 0xbb, 0xbb));
            }
        }
    }
    // The PDF is complete only once the painter ends, and a failure here gives an empty result.
    if (!p.end()) {
        if (error)
            *error = QStringLiteral("The PDF could not be written.");
        return QByteArray();
    }
    return out.data();
}

// ---------------------------------------------------------------------------
// Word

namespace {

// Example: "a<b" followed by a newline becomes "a&lt;b". Newlines and carriage returns are below
// 0x20 and are dropped, while tabs pass through.
QString xmlText(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const ushort u = c.unicode();
        if (u < 0x20 && u != '\t')
            continue; // not allowed in XML 1.0
        if (c == QLatin1Char('&'))
            out += QStringLiteral("&amp;");
        else if (c == QLatin1Char('<'))
            out += QStringLiteral("&lt;");
        else if (c == QLatin1Char('>'))
            out += QStringLiteral("&gt;");
        else if (c == QLatin1Char('"'))
            out += QStringLiteral("&quot;");
        else
            out += c;
    }
    return out;
}

QString runXml(const Run &r)
{
    // Run properties in the order WordprocessingML's schema has them.
    QString props;
    // Code runs take Courier New and ignore any font family. Other runs put only the first CSS
    // family into the run.
    if (r.code) {
        props += QStringLiteral("<w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/>");
    } else {
        const QStringList families = Qmdoc::cssFontFamilies(r.fontFamily);
        if (!families.isEmpty())
            props += QStringLiteral("<w:rFonts w:ascii=\"%1\" w:hAnsi=\"%1\" w:cs=\"%1\"/>").arg(xmlText(families.first()));
    }
    if (r.bold)
        props += QStringLiteral("<w:b/>");
    if (r.italic)
        props += QStringLiteral("<w:i/>");
    if (r.strike)
        props += QStringLiteral("<w:strike/>");
    const QColor color = Qmdoc::cssColor(r.color);
    // Example: #1a2b3c becomes 1A2B3C, the form w:color expects.
    if (color.isValid())
        props += QStringLiteral("<w:color w:val=\"%1\"/>").arg(color.name(QColor::HexRgb).mid(1).toUpper());
    // w:sz is in half-points, so 10.5 pt becomes 21.
    if (r.points() > 0)
        props += QStringLiteral("<w:sz w:val=\"%1\"/><w:szCs w:val=\"%1\"/>").arg(qRound(r.points() * 2));
    // Word's highlight has named colours only; shading takes any.
    const QColor mark = Qmdoc::cssColor(r.highlightColor);
    const QColor fill = mark.isValid() ? mark : QColor(255, 255, 0);
    // Pure yellow, including a highlight with no readable colour, is written as a highlight; any
    // other colour becomes shading.
    const bool yellow = r.highlight && fill == QColor(255, 255, 0);
    if (yellow)
        props += QStringLiteral("<w:highlight w:val=\"yellow\"/>");
    if (r.underline)
        props += QStringLiteral("<w:u w:val=\"single\"/>");
    if (r.highlight && !yellow)
        props += QStringLiteral("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"%1\"/>").arg(fill.name(QColor::HexRgb).mid(1).toUpper());
    if (r.subscript)
        props += QStringLiteral("<w:vertAlign w:val=\"subscript\"/>");
    else if (r.superscript)
        props += QStringLiteral("<w:vertAlign w:val=\"superscript\"/>");
    QString out = QStringLiteral("<w:r>");
    if (!props.isEmpty())
        out += QStringLiteral("<w:rPr>") + props + QStringLiteral("</w:rPr>");
    // Tabs become w:tab elements between the text pieces, and empty pieces write no w:t. So a tab
    // between a and b gives text a, a tab, then text b, and a lone tab gives only the tab.
    const QStringList parts = r.text.split(QLatin1Char('\t'));
    for (int i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += QStringLiteral("<w:tab/>");
        if (!parts[i].isEmpty())
            out += QStringLiteral("<w:t xml:space=\"preserve\">") + xmlText(parts[i]) + QStringLiteral("</w:t>");
    }
    return out + QStringLiteral("</w:r>");
}

QString plainParagraph(const QString &style, const QString &text)
{
    // Empty text gives a paragraph with only its style, so the header part still holds a
    // paragraph.
    return QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"%1\"/></w:pPr>%2</w:p>")
        .arg(style, text.isEmpty() ? QString() : runXml(Run{text}));
}

const char kNs[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// What a body with pictures needs besides.
const char kDrawingNs[] = "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
                          "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                          "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

QString xmlHead()
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
}

QString stylesXml()
{
    QString s = xmlHead() + QStringLiteral("<w:styles %1>").arg(QLatin1String(kNs));
    s += QStringLiteral("<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\" w:eastAsia=\"Noto Sans CJK SC\"/>"
                        "<w:sz w:val=\"22\"/></w:rPr></w:rPrDefault>"
                        "<w:pPrDefault><w:pPr><w:spacing w:after=\"120\"/></w:pPr></w:pPrDefault></w:docDefaults>");
    s += QStringLiteral("<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>");
    // Heading sizes in half-points: 20, 16, 14, 12, 11 and 11 pt, with outline levels 0 to 5.
    static const int sizes[] = {40, 32, 28, 24, 22, 22};
    for (int i = 1; i <= 6; ++i) {
        s += QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"Heading%1\"><w:name w:val=\"heading %1\"/>"
                            "<w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/><w:qFormat/>"
                            "<w:pPr><w:keepNext/><w:spacing w:before=\"240\" w:after=\"120\"/><w:outlineLvl w:val=\"%2\"/></w:pPr>"
                            "<w:rPr><w:b/><w:sz w:val=\"%3\"/></w:rPr></w:style>")
                 .arg(i)
                 .arg(i - 1)
                 .arg(sizes[i - 1]);
    }
    s += QStringLiteral("<w:style w:type=\"paragraph\" w:styleId=\"ListParagraph\"><w:name w:val=\"List Paragraph\"/>"
                        "<w:basedOn w:val=\"Normal\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr></w:style>"
                        "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/>"
                        "<w:basedOn w:val=\"Normal\"/><w:pPr><w:ind w:left=\"720\"/></w:pPr><w:rPr><w:i/></w:rPr></w:style>"
                        "<w:style w:type=\"paragraph\" w:styleId=\"Code\"><w:name w:val=\"Code\"/>"
                        "<w:basedOn w:val=\"Normal\"/><w:rPr><w:rFonts w:ascii=\"Courier New\" w:hAnsi=\"Courier New\"/></w:rPr></w:style>"
                        "<w:style w:type=\"paragraph\" w:styleId=\"Header\"><w:name w:val=\"header\"/><w:basedOn w:val=\"Normal\"/></w:style>"
                        "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name w:val=\"footer\"/><w:basedOn w:val=\"Normal\"/>"
                        "<w:pPr><w:tabs><w:tab w:val=\"right\" w:pos=\"9026\"/></w:tabs></w:pPr></w:style>");
    return s + QStringLiteral("</w:styles>");
}

// Bullets share one numbering; each ordered list gets its own instance that
// restarts at 1.
QString numberingXml(int orderedLists)
{
    // numId 1 is the shared bullet list, and numIds 2 to orderedLists + 1 are ordered lists, each
    // restarting at 1. These are the ids paragraphXml hands out. Example: orderedLists 3 writes
    // numIds 2, 3 and 4.
    QString s = xmlHead() + QStringLiteral("<w:numbering %1>").arg(QLatin1String(kNs));
    s += QStringLiteral("<w:abstractNum w:abstractNumId=\"0\"><w:multiLevelType w:val=\"singleLevel\"/>"
                        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\u2022\"/>"
                        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>"
                        "<w:abstractNum w:abstractNumId=\"1\"><w:multiLevelType w:val=\"singleLevel\"/>"
                        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/>"
                        "<w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr></w:lvl></w:abstractNum>");
    s += QStringLiteral("<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
    for (int i = 0; i < orderedLists; ++i) {
        s += QStringLiteral("<w:num w:numId=\"%1\"><w:abstractNumId w:val=\"1\"/>"
                            "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"1\"/></w:lvlOverride></w:num>")
                 .arg(i + 2);
    }
    return s + QStringLiteral("</w:numbering>");
}

QString field(const QString &instr)
{
    // A complex field made of begin, instruction, separate, a stored result of 1, and end. The
    // stored result shows until the reading application updates the field.
    return QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText xml:space=\"preserve\"> %1 </w:instrText></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
                          "<w:r><w:t>1</w:t></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")
        .arg(instr);
}

} // namespace

// Writes the members in list order into a zip held in memory. A failed open, a short write or any
// zip error gives an empty array.
QByteArray zipPackage(const QList<QPair<QString, QByteArray>> &parts)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    {
        QuaZip zip(&buffer);
        if (!zip.open(QuaZip::mdCreate))
            return QByteArray();
        for (const auto &part : parts) {
            QuaZipFile f(&zip);
            if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(part.first)))
                return QByteArray();
            const bool written = f.write(part.second) == part.second.size();
            f.close();
            if (!written || f.getZipError() != ZIP_OK)
                return QByteArray();
        }
        zip.close();
        if (zip.getZipError() != ZIP_OK)
            return QByteArray();
    }
    // The buffer is read only after the QuaZip has been closed and its scope has ended.
    return buffer.data();
}

QByteArray docx(const QJsonObject &tree, const QString &header, const QString &footer, QString *error,
                const PictureBytes &pictures)
{
    const QList<Part> parts = partsOf(tree, pictures);
    // A4 is 11906 twips wide, and taking off two 1134-twip margins leaves 9638 for text.
    const int textWidth = 11906 - 2 * 1134; // twips between the margins
    const double twipsPerPx = 15;            // 1 px = 1/96 in = 15 twips
    // 914400 EMU per inch divided by 96 px per inch.
    const qint64 emuPerPx = 9525;

    // Filled while the body is rendered, so numbering.xml can be written only afterwards.
    QHash<int, int> orderedNum; // list index -> numId
    const auto paragraphXml = [&](const Block &b, int listBase) {
        QString pPr;
        switch (b.kind) {
        case Block::Heading:
            pPr = QStringLiteral("<w:pStyle w:val=\"Heading%1\"/>").arg(b.level);
            break;
        case Block::Bullet:
        case Block::Ordered: {
            int numId = 1;
            if (b.kind == Block::Ordered) {
                // Body blocks arrive with base 0 and their list indices already offset by partsOf.
                // Cells pass 1,000,000 + 1000 × n. Example: the third cell with content uses
                // 1,002,000, so its first list is keyed apart from the body's lists.
                const int key = listBase + b.list;
                if (!orderedNum.contains(key))
                    orderedNum.insert(key, int(orderedNum.size()) + 2);
                // numIds are handed out in first-use order starting at 2, matching the ids
                // numberingXml writes for orderedNum.size() lists.
                numId = orderedNum.value(key);
            }
            pPr = QStringLiteral("<w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/>"
                                 "<w:numId w:val=\"%1\"/></w:numPr>").arg(numId);
            break;
        }
        case Block::Quote:
            pPr = QStringLiteral("<w:pStyle w:val=\"Quote\"/>");
            break;
        case Block::Code:
            pPr = QStringLiteral("<w:pStyle w:val=\"Code\"/>");
            break;
        case Block::Paragraph:
            break;
        }
        if (b.depth > 0) {
            // Nested lists, quotes and further paragraphs of items: half an inch a level.
            const bool item = b.kind == Block::Bullet || b.kind == Block::Ordered;
            // Example: a bullet at depth 1 gets left 1440 and hanging 360, while a quote at depth
            // 1 gets left 720 with no hanging indent.
            pPr += QStringLiteral("<w:ind w:left=\"%1\" w:hanging=\"%2\"/>")
                       .arg(720 * (item ? b.depth + 1 : b.depth))
                       .arg(item ? 360 : 0);
        }
        // After the indent, as the schema orders paragraph properties.
        if (!b.align.isEmpty())
            pPr += QStringLiteral("<w:jc w:val=\"%1\"/>").arg(b.align == QLatin1String("justify") ? QStringLiteral("both") : b.align);
        QString p = QStringLiteral("<w:p>");
        if (!pPr.isEmpty())
            p += QStringLiteral("<w:pPr>") + pPr + QStringLiteral("</w:pPr>");
        for (const Run &r : b.runs)
            p += runXml(r);
        return p + QStringLiteral("</w:p>");
    };

    // Pictures go to word/media, each named by a relationship of the document part.
    QList<QPair<QString, QByteArray>> media;
    QString mediaRels;
    QStringList mediaTypes;
    int drawingId = 0;
    const auto pictureXml = [&](const Picture &pic) {
        if (pic.image.isNull()) {
            // Missing or remote: the alt text in a box.
            return QStringLiteral("<w:p><w:pPr><w:pBdr>"
                                  "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"4\" w:color=\"808080\"/>"
                                  "<w:left w:val=\"single\" w:sz=\"4\" w:space=\"4\" w:color=\"808080\"/>"
                                  "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"4\" w:color=\"808080\"/>"
                                  "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"4\" w:color=\"808080\"/>"
                                  "</w:pBdr></w:pPr>")
                + (pic.alt.isEmpty() ? QString() : runXml(Run{pic.alt})) + QStringLiteral("</w:p>");
        }
        // Each embedded picture takes the next number, which its file name, relationship id and
        // drawing id share. The first is image1 with rIdImage1.
        ++drawingId;
        // A jpg suffix is written as jpeg, so the file name and the content type image/jpeg agree.
        const QString suffix = pic.suffix == QLatin1String("jpg") ? QStringLiteral("jpeg") : pic.suffix;
        const QString name = QStringLiteral("image%1.%2").arg(drawingId).arg(suffix);
        const QString rel = QStringLiteral("rIdImage%1").arg(drawingId);
        media.append({QStringLiteral("word/media/") + name, pic.bytes});
        mediaRels += QStringLiteral("<Relationship Id=\"%1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                    "relationships/image\" Target=\"media/%2\"/>")
                         .arg(rel, name);
        if (!mediaTypes.contains(suffix))
            mediaTypes.append(suffix);
        // Sizes are in EMU, capped first to the text width and then to the page height between the
        // margins, keeping the ratio. Example: 1200×600 px is 11,430,000×5,715,000 EMU; over the
        // 6,120,130 width cap it becomes 6,120,130×3,060,065.
        qint64 cx = qint64(pic.width * emuPerPx), cy = qint64(pic.height * emuPerPx);
        const qint64 maxCx = qint64(textWidth) * 635; // 635 EMU a twip
        const qint64 maxCy = qint64(16838 - 2 * 1418) * 635;
        if (cx > maxCx) {
            cy = cy * maxCx / cx;
            cx = maxCx;
        }
        if (cy > maxCy) {
            cx = cx * maxCy / cy;
            cy = maxCy;
        }
        // Escaped because it goes into descr attributes, where xmlText also turns quotes into
        // &quot;.
        const QString alt = xmlText(pic.alt);
        return QStringLiteral(
                   "<w:p><w:r><w:drawing>"
                   "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">"
                   "<wp:extent cx=\"%1\" cy=\"%2\"/><wp:docPr id=\"%3\" name=\"Picture %3\" descr=\"%4\"/>"
                   "<wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
                   "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
                   "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"%3\" name=\"%5\" descr=\"%4\"/><pic:cNvPicPr/></pic:nvPicPr>"
                   "<pic:blipFill><a:blip r:embed=\"%6\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>"
                   "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"%1\" cy=\"%2\"/></a:xfrm>"
                   "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
                   "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>")
            .arg(cx)
            .arg(cy)
            .arg(drawingId)
            .arg(alt, name, rel);
    };

    int cellLists = 0; // each cell numbers its lists apart from the body's
    const auto tableXml = [&](const Table &t) {
        // Given widths kept (scaled down together when they overflow), the
        // other columns share what is left.
        QList<int> cols;
        double given = 0;
        int unknown = 0;
        for (int w : t.widths) {
            given += w * twipsPerPx;
            unknown += w == 0;
        }
        // The columns without a width keep at least an even share of the page.
        const double room = textWidth - unknown * (double(textWidth) / std::max(1, t.columns));
        const double scale = given > room ? room / given : 1.0;
        const int rest = unknown ? int((textWidth - given * scale) / unknown) : 0;
        for (int w : t.widths)
            cols.append(w ? std::max(1, int(w * twipsPerPx * scale)) : rest);
        // The table width is the sum of its columns, which integer truncation can leave a few
        // twips short of the text width.
        int total = 0;
        for (int c : cols)
            total += c;
        QString x = QStringLiteral("<w:tbl><w:tblPr><w:tblW w:w=\"%1\" w:type=\"dxa\"/><w:tblBorders>").arg(total);
        for (const char *side : {"top", "left", "bottom", "right", "insideH", "insideV"})
            x += QStringLiteral("<w:%1 w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"808080\"/>").arg(QLatin1String(side));
        // A fixed layout makes Word keep the grid widths instead of fitting the columns to their
        // content.
        x += QStringLiteral("</w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblLook w:val=\"0020\" w:firstRow=\"1\"/>"
                            "</w:tblPr><w:tblGrid>");
        for (int c : cols)
            x += QStringLiteral("<w:gridCol w:w=\"%1\"/>").arg(c);
        x += QStringLiteral("</w:tblGrid>");
        const auto span = [&](int col, int n) {
            int w = 0;
            for (int i = col; i < col + n && i < cols.size(); ++i)
                w += cols[i];
            return w;
        };
        for (int r = 0; r < t.rows; ++r) {
            x += QStringLiteral("<w:tr>");
            // Header rows at the top repeat on every page.
            bool leading = true;
            // A row repeats only when it and every row above it are header rows. Example: rows
            // header, header, body, header mark only the first two.
            for (int k = 0; k <= r && leading; ++k)
                leading = t.headerRow.value(k);
            if (leading)
                x += QStringLiteral("<w:trPr><w:tblHeader/></w:trPr>");
            // c jumps past each cell's span, so a cell spanning columns is written once per row,
            // with gridSpan.
            for (int c = 0; c < t.columns;) {
                const int index = t.grid[r][c];
                if (index < 0) { // a ragged row is filled with empty cells
                    x += QStringLiteral("<w:tc><w:tcPr><w:tcW w:w=\"%1\" w:type=\"dxa\"/></w:tcPr><w:p/></w:tc>").arg(cols[c]);
                    ++c;
                    continue;
                }
                const Cell &cell = t.cells[index];
                QString tcPr = QStringLiteral("<w:tcW w:w=\"%1\" w:type=\"dxa\"/>").arg(span(cell.col, cell.colspan));
                if (cell.colspan > 1)
                    tcPr += QStringLiteral("<w:gridSpan w:val=\"%1\"/>").arg(cell.colspan);
                // A cell spanning rows is written in each of them: restart in its first row and a
                // plain vMerge after, which Word joins into one cell.
                if (cell.rowspan > 1)
                    tcPr += cell.row == r ? QStringLiteral("<w:vMerge w:val=\"restart\"/>") : QStringLiteral("<w:vMerge/>");
                if (cell.header)
                    tcPr += QStringLiteral("<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"E6E6E6\"/>");
                x += QStringLiteral("<w:tc><w:tcPr>") + tcPr + QStringLiteral("</w:tcPr>");
                // Content goes only into the cell's first row. The continuation slots of a row
                // span, and cells with no blocks, get an empty paragraph.
                if (cell.row == r && !cell.blocks.isEmpty()) {
                    // Each cell with content takes its own list base, so its lists are numbered
                    // apart from the body and from other cells.
                    const int base = 1'000'000 + 1000 * cellLists++;
                    for (const Block &b : cell.blocks)
                        x += paragraphXml(b, base);
                } else {
                    x += QStringLiteral("<w:p/>"); // every cell holds a paragraph
                }
                x += QStringLiteral("</w:tc>");
                c = cell.col + cell.colspan;
            }
            x += QStringLiteral("</w:tr>");
        }
        // A paragraph between two tables keeps them apart.
        return x + QStringLiteral("</w:tbl>");
    };

    QString body;
    Part::Kind previous = Part::Text;
    for (const Part &part : parts) {
        // The deadline is checked between parts, after partsOf has already read the whole tree.
        if (WorkLimits::deadlinePassed()) {
            if (error)
                *error = QStringLiteral("This export took too long");
            return QByteArray();
        }
        if (part.kind == Part::TableKind && previous == Part::TableKind)
            body += QStringLiteral("<w:p/>"); // two tables in a row would join into one
        if (part.kind == Part::Text)
            body += paragraphXml(part.block, 0);
        else if (part.kind == Part::TableKind)
            body += tableXml(*part.table);
        else
            body += pictureXml(*part.picture);
        previous = part.kind;
    }

    // A4 in twips, with 1134-twip side margins and 1418-twip top and bottom margins. rIdHeader and
    // rIdFooter are defined in docRels below.
    const QString document = xmlHead() + QStringLiteral("<w:document %1 %2><w:body>").arg(QLatin1String(kNs), QLatin1String(kDrawingNs)) + body
        + QStringLiteral("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
                         "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>"
                         "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                         "<w:pgMar w:top=\"1418\" w:right=\"1134\" w:bottom=\"1418\" w:left=\"1134\""
                         " w:header=\"567\" w:footer=\"567\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
    const QString headerXml = xmlHead() + QStringLiteral("<w:hdr %1>").arg(QLatin1String(kNs))
        + plainParagraph(QStringLiteral("Header"), header) + QStringLiteral("</w:hdr>");
    // The footer holds its text, then a tab to the Footer style's right tab stop, then "Page n of
    // m" from the PAGE and NUMPAGES fields.
    const QString footerXml = xmlHead() + QStringLiteral("<w:ftr %1>").arg(QLatin1String(kNs))
        + QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr>")
        + (footer.isEmpty() ? QString() : runXml(Run{footer}))
        + QStringLiteral("<w:r><w:tab/><w:t xml:space=\"preserve\">Page </w:t></w:r>") + field(QStringLiteral("PAGE"))
        + QStringLiteral("<w:r><w:t xml:space=\"preserve\"> of </w:t></w:r>") + field(QStringLiteral("NUMPAGES"))
        + QStringLiteral("</w:p></w:ftr>");

    // Adds one Default per picture suffix, so every embedded picture file has a content type.
    QString mediaDefaults;
    for (const QString &suffix : std::as_const(mediaTypes))
        mediaDefaults += QStringLiteral("<Default Extension=\"%1\" ContentType=\"image/%1\"/>").arg(suffix);
    const QString contentTypes = xmlHead() + QStringLiteral(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>%1"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
        "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
        "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
        "</Types>").arg(mediaDefaults);
    const QString rootRels = xmlHead() + QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>");
    const QString docRels = xmlHead() + QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rIdNumbering\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/>"
        "<Relationship Id=\"rIdHeader\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header1.xml\"/>"
        "<Relationship Id=\"rIdFooter\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>%1"
        "</Relationships>").arg(mediaRels);

    // Built only after the body, since orderedNum, media and mediaRels are filled while the body
    // is rendered.
    QList<QPair<QString, QByteArray>> members{
        {QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()},
        {QStringLiteral("_rels/.rels"), rootRels.toUtf8()},
        {QStringLiteral("word/_rels/document.xml.rels"), docRels.toUtf8()},
        {QStringLiteral("word/document.xml"), document.toUtf8()},
        {QStringLiteral("word/styles.xml"), stylesXml().toUtf8()},
        {QStringLiteral("word/numbering.xml"), numberingXml(int(orderedNum.size())).toUtf8()},
        {QStringLiteral("word/header1.xml"), headerXml.toUtf8()},
        {QStringLiteral("word/footer1.xml"), footerXml.toUtf8()},
    };
    members += media;
    const QByteArray package = zipPackage(members);
    // zipPackage reports failure only as an empty array, which is turned into the message here.
    if (package.isEmpty() && error)
        *error = QStringLiteral("The Word file could not be written.");
    return package;
}

} // namespace DocExport
