#include "DocExport.h"

#include "DocModel.h"
#include "QmdocLook.h"
#include "WorkLimits.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <quazip.h>
#include <quazipfile.h>

#include <memory>
#include <vector>

using DocModel::Block;
using DocModel::Run;

namespace DocExport {

// ---------------------------------------------------------------------------
// PDF

namespace {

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
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i].isSpace()) {
                word = 0;
            } else if (++word > kLongestWord && !text[i].isLowSurrogate()) {
                cuts.append(i);
                word = 1;
            }
        }
        cuts.append(text.size());
        qsizetype start = 0;
        for (qsizetype k = 0; k < cuts.size(); ++k) {
            Block piece = b;
            if (cuts.size() > 1) {
                piece.runs.clear();
                qsizetype pos = 0;
                for (const Run &r : b.runs) {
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
            first->push_back(k == 0);
            last->push_back(k + 1 == cuts.size());
            start = cuts[k];
        }
    }
}

struct Line
{
    int block;
    int line;
    double height;
    int page = 0;
    double y = 0; // top of the line within the page's body
};

} // namespace

QByteArray pdf(const QJsonObject &tree, const QString &header, const QString &footer, const QString &title,
               QString *error)
{
    QList<Block> blocks;
    std::vector<bool> firstPiece, lastPiece;
    cutLongWords(DocModel::fromTree(tree), &blocks, &firstPiece, &lastPiece);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    QPdfWriter writer(&out);
    writer.setResolution(kDpi);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setCreator(QStringLiteral("Quillmark Documents"));
    writer.setTitle(title);

    const QRectF page(QPointF(0, 0), writer.pageLayout().fullRectPixels(kDpi).size());
    const double left = mm(20), right = page.width() - mm(20);
    const double bodyTop = mm(25), bodyBottom = page.height() - mm(25);
    const double width = right - left;
    const double listIndent = mm(8), quoteIndent = mm(10);

    // Lay out every block once, then cut the lines into pages ourselves, so each
    // page holds exactly its own lines.
    std::vector<std::unique_ptr<QTextLayout>> layouts;
    std::vector<double> indents;
    std::vector<double> spaceAfter;
    for (const Block &b : blocks) {
        if (WorkLimits::deadlinePassed()) {
            if (error)
                *error = QStringLiteral("This export took too long");
            return QByteArray();
        }
        const QFont font = baseFont(b);
        auto layout = std::make_unique<QTextLayout>(b.text(), font, &writer);
        QList<QTextLayout::FormatRange> ranges;
        int pos = 0;
        for (const Run &r : b.runs) {
            QTextLayout::FormatRange fr;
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
        const double indent = ((b.kind == Block::Bullet || b.kind == Block::Ordered) ? listIndent
                               : b.kind == Block::Quote                                ? quoteIndent
                                                                                       : 0)
            + b.depth * listIndent;
        QTextOption opt;
        opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        opt.setAlignment(b.align == QLatin1String("center")    ? Qt::AlignHCenter
                         : b.align == QLatin1String("right")   ? Qt::AlignRight
                         : b.align == QLatin1String("justify") ? Qt::AlignJustify
                                                               : Qt::AlignLeft);
        layout->setTextOption(opt);
        layout->beginLayout();
        double y = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLineWidth(width - indent);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout->endLayout();
        indents.push_back(indent);
        spaceAfter.push_back(lastPiece[layouts.size()]
                                 ? QFontMetricsF(font, &writer).height() * (b.kind == Block::Heading ? 0.5 : 0.35)
                                 : 0);
        layouts.push_back(std::move(layout));
    }

    std::vector<Line> lines;
    int pageNo = 0;
    double y = 0;
    const double bodyHeight = bodyBottom - bodyTop;
    for (int bi = 0; bi < int(layouts.size()); ++bi) {
        QTextLayout &l = *layouts[size_t(bi)];
        for (int li = 0; li < l.lineCount(); ++li) {
            const double h = l.lineAt(li).height();
            if (y > 0 && y + h > bodyHeight) {
                ++pageNo;
                y = 0;
            }
            lines.push_back(Line{bi, li, h, pageNo, y});
            y += h;
        }
        y += spaceAfter[size_t(bi)];
    }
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
    const QRectF headerRect(left, mm(10), width, bodyTop - mm(14));
    const QRectF footerRect(left, bodyBottom + mm(4), width, mm(10));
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
        const double pageTextWidth = fm.horizontalAdvance(pageText) + mm(6);
        if (!footer.isEmpty())
            p.drawText(footerRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       fm.elidedText(footer, Qt::ElideRight, width - pageTextWidth));
        p.drawText(footerRect, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, pageText);

        p.setPen(Qt::black);
        for (; next < lines.size() && lines[next].page == pg; ++next) {
            const Line &ln = lines[next];
            const Block &b = blocks[ln.block];
            QTextLayout &layout = *layouts[size_t(ln.block)];
            const QTextLine line = layout.lineAt(ln.line);
            const double x = left + indents[size_t(ln.block)];
            const double top = bodyTop + ln.y;
            line.draw(&p, QPointF(x - line.x(), top - line.y()));
            if (ln.line == 0 && firstPiece[size_t(ln.block)] && (b.kind == Block::Bullet || b.kind == Block::Ordered)) {
                p.setFont(layout.font());
                const QString marker = b.kind == Block::Bullet ? QStringLiteral("\u2022")
                                                               : QStringLiteral("%1.").arg(b.number);
                p.drawText(QPointF(left + b.depth * listIndent + mm(1), top + line.ascent()), marker);
            }
            if (b.kind == Block::Quote) {
                p.fillRect(QRectF(left + b.depth * listIndent + mm(2), top, mm(0.8), ln.height), QColor(0xbb, 0xbb, 0xbb));
            }
        }
    }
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
    if (color.isValid())
        props += QStringLiteral("<w:color w:val=\"%1\"/>").arg(color.name(QColor::HexRgb).mid(1).toUpper());
    if (r.points() > 0)
        props += QStringLiteral("<w:sz w:val=\"%1\"/><w:szCs w:val=\"%1\"/>").arg(qRound(r.points() * 2));
    // Word's highlight has named colours only; shading takes any.
    const QColor mark = Qmdoc::cssColor(r.highlightColor);
    const QColor fill = mark.isValid() ? mark : QColor(255, 255, 0);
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
    return QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"%1\"/></w:pPr>%2</w:p>")
        .arg(style, text.isEmpty() ? QString() : runXml(Run{text}));
}

const char kNs[] = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
                   "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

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
    return QStringLiteral("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                          "<w:r><w:instrText xml:space=\"preserve\"> %1 </w:instrText></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
                          "<w:r><w:t>1</w:t></w:r>"
                          "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>")
        .arg(instr);
}

} // namespace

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
    return buffer.data();
}

QByteArray docx(const QJsonObject &tree, const QString &header, const QString &footer, QString *error)
{
    const QList<Block> blocks = DocModel::fromTree(tree);

    QString body;
    QHash<int, int> orderedNum; // list index -> numId
    for (const Block &b : blocks) {
        if (WorkLimits::deadlinePassed()) {
            if (error)
                *error = QStringLiteral("This export took too long");
            return QByteArray();
        }
        QString pPr;
        switch (b.kind) {
        case Block::Heading:
            pPr = QStringLiteral("<w:pStyle w:val=\"Heading%1\"/>").arg(b.level);
            break;
        case Block::Bullet:
        case Block::Ordered: {
            int numId = 1;
            if (b.kind == Block::Ordered) {
                if (!orderedNum.contains(b.list))
                    orderedNum.insert(b.list, int(orderedNum.size()) + 2);
                numId = orderedNum.value(b.list);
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
            pPr += QStringLiteral("<w:ind w:left=\"%1\" w:hanging=\"%2\"/>")
                       .arg(720 * (item ? b.depth + 1 : b.depth))
                       .arg(item ? 360 : 0);
        }
        // After the indent, as the schema orders paragraph properties.
        if (!b.align.isEmpty())
            pPr += QStringLiteral("<w:jc w:val=\"%1\"/>").arg(b.align == QLatin1String("justify") ? QStringLiteral("both") : b.align);
        body += QStringLiteral("<w:p>");
        if (!pPr.isEmpty())
            body += QStringLiteral("<w:pPr>") + pPr + QStringLiteral("</w:pPr>");
        for (const Run &r : b.runs)
            body += runXml(r);
        body += QStringLiteral("</w:p>");
    }

    const QString document = xmlHead() + QStringLiteral("<w:document %1><w:body>").arg(QLatin1String(kNs)) + body
        + QStringLiteral("<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
                         "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>"
                         "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
                         "<w:pgMar w:top=\"1418\" w:right=\"1134\" w:bottom=\"1418\" w:left=\"1134\""
                         " w:header=\"567\" w:footer=\"567\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>");
    const QString headerXml = xmlHead() + QStringLiteral("<w:hdr %1>").arg(QLatin1String(kNs))
        + plainParagraph(QStringLiteral("Header"), header) + QStringLiteral("</w:hdr>");
    const QString footerXml = xmlHead() + QStringLiteral("<w:ftr %1>").arg(QLatin1String(kNs))
        + QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr>")
        + (footer.isEmpty() ? QString() : runXml(Run{footer}))
        + QStringLiteral("<w:r><w:tab/><w:t xml:space=\"preserve\">Page </w:t></w:r>") + field(QStringLiteral("PAGE"))
        + QStringLiteral("<w:r><w:t xml:space=\"preserve\"> of </w:t></w:r>") + field(QStringLiteral("NUMPAGES"))
        + QStringLiteral("</w:p></w:ftr>");

    const QString contentTypes = xmlHead() + QStringLiteral(
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
        "<Override PartName=\"/word/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
        "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
        "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
        "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>"
        "</Types>");
    const QString rootRels = xmlHead() + QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
        "</Relationships>");
    const QString docRels = xmlHead() + QStringLiteral(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rIdNumbering\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering\" Target=\"numbering.xml\"/>"
        "<Relationship Id=\"rIdHeader\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/header\" Target=\"header1.xml\"/>"
        "<Relationship Id=\"rIdFooter\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer\" Target=\"footer1.xml\"/>"
        "</Relationships>");

    const QByteArray package = zipPackage({
        {QStringLiteral("[Content_Types].xml"), contentTypes.toUtf8()},
        {QStringLiteral("_rels/.rels"), rootRels.toUtf8()},
        {QStringLiteral("word/_rels/document.xml.rels"), docRels.toUtf8()},
        {QStringLiteral("word/document.xml"), document.toUtf8()},
        {QStringLiteral("word/styles.xml"), stylesXml().toUtf8()},
        {QStringLiteral("word/numbering.xml"), numberingXml(int(orderedNum.size())).toUtf8()},
        {QStringLiteral("word/header1.xml"), headerXml.toUtf8()},
        {QStringLiteral("word/footer1.xml"), footerXml.toUtf8()},
    });
    if (package.isEmpty() && error)
        *error = QStringLiteral("The Word file could not be written.");
    return package;
}

} // namespace DocExport
