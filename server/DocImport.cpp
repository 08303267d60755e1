#include "DocImport.h"

#include "DocModel.h"
#include "Qmdoc.h"

#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QStringDecoder>
#include <QTextDocument>
#include <QXmlStreamReader>

#include <quazip.h>
#include <quazipfile.h>

using DocModel::Block;
using DocModel::Run;

namespace DocImport {

namespace {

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

std::optional<QJsonObject> fromDocx(const QByteArray &data, QString *error)
{
    const QByteArray document = zipEntry(data, QStringLiteral("word/document.xml"));
    if (document.isEmpty()) {
        *error = QStringLiteral("not a Word document");
        return std::nullopt;
    }
    const QHash<QString, bool> numbering = readNumbering(zipEntry(data, QStringLiteral("word/numbering.xml")));

    QList<Block> blocks;
    QXmlStreamReader x(document);
    Block block;
    Run run;
    QString numId;
    QString lastNumId;
    int lists = 0;
    bool inPara = false, inRun = false, inRunProps = false, inText = false;
    while (!x.atEnd()) {
        x.readNext();
        if (x.isStartElement()) {
            const auto n = x.name();
            if (n == QLatin1String("p")) {
                inPara = true;
                block = Block();
                numId.clear();
            } else if (!inPara) {
                continue;
            } else if (n == QLatin1String("pStyle")) {
                if (const int level = headingFromStyle(attr(x, "val"))) {
                    block.kind = Block::Heading;
                    block.level = level;
                }
            } else if (n == QLatin1String("numId")) {
                numId = attr(x, "val");
            } else if (n == QLatin1String("r")) {
                run = Run();
                inRun = true;
            } else if (n == QLatin1String("rPr")) {
                inRunProps = true;
            } else if (inRunProps && n == QLatin1String("b")) {
                run.bold = toggle(x);
            } else if (inRunProps && n == QLatin1String("i")) {
                run.italic = toggle(x);
            } else if (inRunProps && n == QLatin1String("u")) {
                run.underline = toggle(x);
            } else if (inRunProps && n == QLatin1String("strike")) {
                run.strike = toggle(x);
            } else if (n == QLatin1String("t")) {
                inText = true;
            } else if (n == QLatin1String("tab")) {
                if (inRun && !inRunProps) // a tab character, not a paragraph's tab stop
                    run.text += QLatin1Char('\t');
            } else if (n == QLatin1String("br") || n == QLatin1String("cr")) {
                run.text += QLatin1Char('\n');
            }
        } else if (x.isCharacters() && inText) {
            run.text += x.text();
        } else if (x.isEndElement()) {
            const auto n = x.name();
            if (n == QLatin1String("t")) {
                inText = false;
            } else if (n == QLatin1String("rPr")) {
                inRunProps = false;
            } else if (n == QLatin1String("r") && inPara) {
                inRun = false;
                if (!run.text.isEmpty())
                    block.runs.append(run);
                run = Run();
            } else if (n == QLatin1String("p") && inPara) {
                inPara = false;
                if (!numId.isEmpty() && numId != QLatin1String("0") && block.kind != Block::Heading) {
                    block.kind = numbering.value(numId, false) ? Block::Ordered : Block::Bullet;
                    if (numId != lastNumId)
                        ++lists;
                    block.list = lists;
                    lastNumId = numId;
                } else {
                    lastNumId.clear();
                }
                blocks.append(block);
            }
        }
    }
    if (x.hasError()) {
        *error = QStringLiteral("the Word document is damaged (%1)").arg(x.errorString());
        return std::nullopt;
    }
    // Runs may carry line breaks; let the model split them into blocks.
    return DocModel::toTree(DocModel::fromTree(DocModel::toTree(blocks)));
}

} // namespace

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

std::optional<QJsonObject> fromFile(const QString &fileName, const QByteArray &data, QString *error)
{
    const QString suffix = suffixOf(fileName);
    if (suffix == QLatin1String("docx"))
        return fromDocx(data, error);
    QTextDocument doc;
    if (suffix == QLatin1String("md") || suffix == QLatin1String("markdown"))
        doc.setMarkdown(decodeText(data));
    else if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        doc.setHtml(decodeText(data));
    else if (suffix == QLatin1String("txt"))
        doc.setPlainText(decodeText(data));
    else {
        *error = QStringLiteral("unsupported file type");
        return std::nullopt;
    }
    return treeOf(&doc);
}

} // namespace DocImport
