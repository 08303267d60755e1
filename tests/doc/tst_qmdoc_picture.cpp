// What is on screen is what comes back: after seeded random edits of the
// kinds the editor makes (typing, formatting, alignment, headings, Return,
// Backspace and Delete at block edges, pasted HTML, undo and redo), the
// document drawn at a fixed width is pixel for pixel the document loaded
// from its saved tree.
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocLook.h"
#include "QmdocPaste.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstring>

namespace {

constexpr int kWidth = 480;

// Both sides are drawn without kerning and shaping across runs: a run of
// equal look may lie in one fragment on one side and in two on the other
// (formats that differ only in what a save keeps), and Qt shapes each
// fragment on its own.
QImage picture(QTextDocument *doc)
{
    QFont font = doc->defaultFont();
    font.setKerning(false);
    font.setStyleStrategy(QFont::PreferNoShaping);
    doc->setDefaultFont(font);
    doc->setTextWidth(kWidth);
    const QSizeF size = doc->size();
    QImage image(kWidth, int(std::ceil(size.height())) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    doc->drawContents(&p);
    return image;
}

// The first block whose drawing differs, with what each side's runs hold,
// for the failure message.
QString firstDifference(QTextDocument *a, QTextDocument *b, const QImage &ia, const QImage &ib)
{
    auto describe = [](const QTextBlock &block) {
        QStringList parts;
        QStringList props;
        const QMap<int, QVariant> bp = block.blockFormat().properties();
        for (auto it = bp.begin(); it != bp.end(); ++it)
            props << QStringLiteral("%1=%2").arg(it.key(), 0, 16).arg(it.value().toString());
        QStringList cprops;
        const QMap<int, QVariant> bcp = block.charFormat().properties();
        for (auto it = bcp.begin(); it != bcp.end(); ++it)
            cprops << QStringLiteral("%1=%2").arg(it.key(), 0, 16).arg(it.value().toString());
        parts << QStringLiteral("block{%1}{%2}").arg(props.join(','), cprops.join(','));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            QStringList fp;
            const QMap<int, QVariant> cp = it.fragment().charFormat().properties();
            for (auto c = cp.begin(); c != cp.end(); ++c)
                fp << QStringLiteral("%1=%2").arg(c.key(), 0, 16).arg(c.value().toString());
            parts << QStringLiteral("'%1'{%2}").arg(it.fragment().text().left(20), fp.join(','));
        }
        return parts.join(' ');
    };
    QTextBlock x = a->begin();
    QTextBlock y = b->begin();
    for (; x.isValid() && y.isValid(); x = x.next(), y = y.next()) {
        const QRectF rx = a->documentLayout()->blockBoundingRect(x);
        const QRectF ry = b->documentLayout()->blockBoundingRect(y);
        if (rx != ry || x.text() != y.text())
            return QStringLiteral("block %1:\n edited   %2\n reopened %3").arg(x.blockNumber()).arg(describe(x), describe(y));
    }
    for (int row = 0; row < qMin(ia.height(), ib.height()); ++row) {
        if (std::memcmp(ia.constScanLine(row), ib.constScanLine(row), size_t(ia.bytesPerLine())) == 0)
            continue;
        QTextBlock bx = a->begin();
        while (bx.next().isValid() && a->documentLayout()->blockBoundingRect(bx).bottom() <= row)
            bx = bx.next();
        const QTextBlock by = b->findBlockByNumber(bx.blockNumber());
        return QStringLiteral("row %1, block %2:\n edited   %3\n reopened %4").arg(row).arg(bx.blockNumber()).arg(describe(bx), describe(by));
    }
    return QStringLiteral("blocks: %1 / %2").arg(a->blockCount()).arg(b->blockCount());
}

// Equal pictures. Qt draws each fragment's background on its own, with a
// one-pixel seam where an edit left a run of one look in two fragments (Qt
// never joins fragments again) and a reload has it in one: a difference
// in single pixels with equal neighbours left and right is that seam.
bool sameLook(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (pa[x] == pb[x])
                continue;
            if ((x > 0 && pa[x - 1] != pb[x - 1]) || (x + 1 < a.width() && pa[x + 1] != pb[x + 1]))
                return false;
        }
    }
    return true;
}

QJsonObject loadTree(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
}

// Edits as the editor makes them: commands go through the same document
// helpers, and after every key at a block edge and every paste the heading
// look follows the levels within the same undo step.
class Editing
{
public:
    Editing(QTextDocument &doc, quint32 seed) : doc(doc), rng(seed) {}

    QStringList log;

    void step()
    {
        const int kind = int(rng.bounded(100));
        if (kind < 20)
            type();
        else if (kind < 38)
            format();
        else if (kind < 44)
            align();
        else if (kind < 54)
            heading();
        else if (kind < 64)
            returnKey();
        else if (kind < 74)
            joinKey();
        else if (kind < 80)
            paste();
        else if (kind < 90)
            undoRedo();
        else if (kind < 95)
            removeRange();
        else
            headingThenType();
    }

private:
    int position() { return int(rng.bounded(doc.characterCount())); }

    QTextCursor cursorAt(int pos)
    {
        QTextCursor c(&doc);
        c.setPosition(qBound(0, pos, doc.characterCount() - 1));
        return c;
    }

    QTextCursor selection()
    {
        const int from = position();
        QTextCursor c = cursorAt(from);
        c.setPosition(qMin(from + 1 + int(rng.bounded(30)), doc.characterCount() - 1), QTextCursor::KeepAnchor);
        return c;
    }

    QTextBlock blockEdge(bool end)
    {
        const QTextBlock b = doc.findBlockByNumber(int(rng.bounded(doc.blockCount())));
        Q_UNUSED(end);
        return b;
    }

    void follow(QTextCursor &c, int from, int to)
    {
        const QTextBlock first = doc.findBlock(qBound(0, from, doc.characterCount() - 1));
        const QTextBlock last = doc.findBlock(qBound(0, to, doc.characterCount() - 1));
        Qmdoc::followHeadingLevels(c, first, last, true);
    }

    void type()
    {
        static const QString words[] = {QStringLiteral("word "), QStringLiteral("x"), QStringLiteral("H2O "),
                                        QStringLiteral("\u00e9t\u00e9"), QStringLiteral(" ")};
        QTextCursor c = cursorAt(position());
        const QString text = words[rng.bounded(int(std::size(words)))];
        log << QStringLiteral("type '%1' at %2").arg(text).arg(c.position());
        c.insertText(text);
    }

    void format()
    {
        QTextCursor c = selection();
        QTextCharFormat f;
        QString what;
        switch (rng.bounded(11)) {
        case 0: f.setFontWeight(c.charFormat().fontWeight() > QFont::Normal ? QFont::Normal : QFont::Bold); what = "bold"; break;
        case 1: f.setFontItalic(!c.charFormat().fontItalic()); what = "italic"; break;
        case 2: f.setForeground(QColor(static_cast<QRgb>(rng.generate() | 0xff000000u))); what = "colour"; break;
        case 3: f.setFontPointSize(8 + rng.bounded(20)); what = "size"; break;
        case 4: f.setFontFamilies({rng.bounded(2) ? QStringLiteral("DejaVu Serif") : QStringLiteral("DejaVu Sans Mono")}); what = "font"; break;
        case 5: f.setBackground(rng.bounded(2) ? QColor(255, 255, 0) : QColor(180, 220, 255)); what = "highlight"; break;
        case 6: f.setBackground(Qt::NoBrush); what = "no highlight"; break;
        case 7: f.setVerticalAlignment(QTextCharFormat::AlignSubScript); what = "sub"; break;
        case 8: f.setVerticalAlignment(QTextCharFormat::AlignSuperScript); what = "sup"; break;
        case 9: f.setVerticalAlignment(QTextCharFormat::AlignNormal); what = "no script"; break;
        default: f.setFontUnderline(true); what = "underline"; break;
        }
        log << QStringLiteral("%1 %2..%3").arg(what).arg(c.selectionStart()).arg(c.selectionEnd());
        Qmdoc::mergeCharFormat(c, f);
    }

    void align()
    {
        static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
        QTextCursor c = rng.bounded(2) ? selection() : cursorAt(position());
        const Qt::Alignment a = aligns[rng.bounded(4)];
        log << QStringLiteral("align %1 at %2").arg(int(a)).arg(c.position());
        Qmdoc::setAlignment(c, a);
    }

    void heading()
    {
        QTextCursor c = rng.bounded(3) ? cursorAt(position()) : selection();
        const int level = int(rng.bounded(4));
        log << QStringLiteral("heading %1 at %2").arg(level).arg(c.position());
        Qmdoc::setHeadingLevel(c, level);
    }

    // Return at the start, the end or inside a block.
    void returnKey()
    {
        const QTextBlock b = doc.findBlockByNumber(int(rng.bounded(doc.blockCount())));
        const int where = int(rng.bounded(3));
        QTextCursor c = cursorAt(where == 0 ? b.position() : where == 1 ? b.position() + b.length() - 1 : b.position() + int(rng.bounded(b.length())));
        log << QStringLiteral("return at %1").arg(c.position());
        c.beginEditBlock();
        c.insertBlock();
        c.endEditBlock();
        follow(c, c.position() - 1, c.position());
    }

    // Backspace at a block's start or Delete at its end: the blocks join.
    void joinKey()
    {
        const QTextBlock b = doc.findBlockByNumber(int(rng.bounded(doc.blockCount())));
        QTextCursor c(&doc);
        c.beginEditBlock();
        if (rng.bounded(2)) {
            c.setPosition(b.position());
            log << QStringLiteral("backspace at %1").arg(c.position());
            c.deletePreviousChar();
        } else {
            c.setPosition(b.position() + b.length() - 1);
            log << QStringLiteral("delete at %1").arg(c.position());
            c.deleteChar();
        }
        c.endEditBlock();
        follow(c, c.position(), c.position());
    }

    void paste()
    {
        static const QString html[] = {
            QStringLiteral("<h2>Pasted title</h2><p>text <i>it</i></p>"),
            QStringLiteral("<p><span style=\"font-size:24pt\">looks big</span> and <span style=\"color:#c00\">red</span></p>"),
            QStringLiteral("<h1 align=center>One</h1><h6>six</h6>"),
            QStringLiteral("<p style=\"text-align:right\">H<sub>2</sub>O x<sup>2</sup> <mark>hl</mark> "
                           "<span style=\"background-color:#0f0\">bg</span></p>"),
            QStringLiteral("<ul><li>one</li><li><b>two</b></li></ul><blockquote>quoted</blockquote>"),
        };
        QTextCursor c = rng.bounded(3) ? cursorAt(position()) : selection();
        // Blocks pasted into a numbered list split it, and the list after
        // them counts on where a reload counts from 1: list numbering is
        // not what this test is about.
        if (c.currentList() || doc.findBlock(c.selectionEnd()).textList())
            return;
        const QString &chosen = html[rng.bounded(int(std::size(html)))];
        log << QStringLiteral("paste %1 at %2").arg(chosen).arg(c.selectionStart());
        Qmdoc::pasteHtml(c, chosen);
    }

    void undoRedo()
    {
        const bool redo = rng.bounded(3) == 0;
        log << (redo ? QStringLiteral("redo") : QStringLiteral("undo"));
        if (redo)
            doc.redo();
        else
            doc.undo();
    }

    void removeRange()
    {
        QTextCursor c = selection();
        log << QStringLiteral("remove %1..%2").arg(c.selectionStart()).arg(c.selectionEnd());
        c.beginEditBlock();
        c.removeSelectedText();
        c.endEditBlock();
        follow(c, c.position(), c.position());
    }

    // A heading chosen on a new empty line, then typing there.
    void headingThenType()
    {
        QTextCursor c = cursorAt(position());
        c.movePosition(QTextCursor::EndOfBlock);
        c.beginEditBlock();
        c.insertBlock();
        c.endEditBlock();
        follow(c, c.position() - 1, c.position());
        const int level = int(rng.bounded(4));
        log << QStringLiteral("new line, heading %1, type at %2").arg(level).arg(c.position());
        Qmdoc::setHeadingLevel(c, level);
        // Typing takes the format an editor's cursor has on an empty line.
        QTextCursor typing = cursorAt(c.position());
        typing.insertText(QStringLiteral("Typed"));
    }

    QTextDocument &doc;
    QRandomGenerator rng;
};

} // namespace

class TestQmdocPicture : public QObject
{
    Q_OBJECT
private slots:
    void sameAfterReopening_data();
    void sameAfterReopening();
};

void TestQmdocPicture::sameAfterReopening_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    const QString formats = QStringLiteral(QM_SOURCE_DIR "/tests/data/formats/");
    QTest::newRow("empty/4") << QString() << 4u << 600;
    QTest::newRow("empty/5") << QString() << 5u << 600;
    QTest::newRow("libsodium formats/2") << formats + "libsodium23-README-formats.json" << 2u << 600;
    QTest::newRow("googletest formats/3") << formats + "googletest-README-formats.json" << 3u << 300;
    // Every corpus tree, a few steps each.
    quint32 seed = 10;
    for (const QString &name : DocTreeCheck::corpusFiles())
        QTest::newRow(qPrintable(name)) << DocTreeCheck::corpusDir() + QLatin1Char('/') + name << seed++ << 40;
}

void TestQmdocPicture::sameAfterReopening()
{
    QFETCH(QString, fixture);
    QFETCH(quint32, seed);
    QFETCH(int, steps);

    QTextDocument doc;
    if (!fixture.isEmpty()) {
        const QJsonObject tree = loadTree(fixture);
        QVERIFY(!tree.isEmpty());
        Qmdoc::toTextDocument(tree, &doc);
    }
    doc.setUndoRedoEnabled(true);
    Editing edits(doc, seed);
    QRandomGenerator rng(seed ^ 0x9e3779b9u);
    for (int step = 0; step <= steps; ++step) {
        if (step > 0)
            edits.step();
        // Large documents are drawn now and then; small ones after every step.
        if (doc.characterCount() > 4000 && rng.bounded(8) != 0 && step != steps)
            continue;
        const QJsonObject saved = Qmdoc::fromTextDocument(&doc);
        QTextDocument reopened;
        Qmdoc::toTextDocument(saved, &reopened);
        const QImage before = picture(&doc);
        const QImage after = picture(&reopened);
        if (!sameLook(before, after)) {
            qWarning("seed %u, step %d; edits: %s", seed, step, qPrintable(edits.log.mid(qMax(0, int(edits.log.size()) - 8)).join("; ")));
            qWarning("%s", qPrintable(firstDifference(&doc, &reopened, before, after)));
            int row = 0;
            while (row < qMin(before.height(), after.height())
                   && std::memcmp(before.constScanLine(row), after.constScanLine(row), size_t(before.bytesPerLine())) == 0)
                ++row;
            int left = kWidth, right = 0;
            for (int y = row; y < qMin(row + 40, qMin(before.height(), after.height())); ++y)
                for (int x = 0; x < kWidth; ++x)
                    if (before.pixel(x, y) != after.pixel(x, y)) {
                        left = qMin(left, x);
                        right = qMax(right, x);
                    }
            qWarning("differs from row %d, x %d..%d", row, left, right);
            const QRect zoom(qMax(0, left - 40), qMax(0, row - 20), 120, 50);
            before.copy(zoom).scaled(zoom.size() * 4).save(QStringLiteral("picture-%1-before.png").arg(seed));
            after.copy(zoom).scaled(zoom.size() * 4).save(QStringLiteral("picture-%1-after.png").arg(seed));
        }
        QCOMPARE(after.size(), before.size());
        QVERIFY(sameLook(before, after));
    }
}

QTEST_MAIN(TestQmdocPicture)
#include "tst_qmdoc_picture.moc"
