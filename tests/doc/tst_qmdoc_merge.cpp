// Block differences and three-way merges over the corpus trees, with seeded
// random edits on two sides.

#include "QmdocMerge.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

using Qmdoc::MergeRefusal;
using Nodes = QList<QByteArray>;

namespace {

// The path is built at compile time by joining the QM_SOURCE_DIR literal with the relative corpus
// folder, so it does not depend on the directory the test runs from.
QString corpusDir()
{
    return QStringLiteral(QM_SOURCE_DIR "/tests/data/trees");
}

// Builds one paragraph node holding a single text child and serialises it compactly. The same text
// always gives the same bytes, which lets the tests compare blocks as byte arrays and put them in
// sets.
QByteArray paragraph(const QString &text)
{
    const QJsonObject p{{QStringLiteral("type"), QStringLiteral("paragraph")},
                        {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                                           {QStringLiteral("text"), text}}}}};
    return QJsonDocument(p).toJson(QJsonDocument::Compact);
}

Nodes paragraphs(const QStringList &texts)
{
    Nodes nodes;
    for (const QString &t : texts)
        nodes.append(paragraph(t));
    return nodes;
}

// Builds a bulletList whose items each wrap one paragraph. Each paragraph is made by paragraph()
// and parsed back, so the items match the paragraphs the tests compare against byte for byte.
QByteArray list(const QStringList &items)
{
    QJsonArray content;
    for (const QString &t : items)
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("listItem")},
                                   {QStringLiteral("content"),
                                    QJsonArray{QJsonDocument::fromJson(paragraph(t)).object()}}});
    return QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("bulletList")},
                                     {QStringLiteral("content"), content}})
        .toJson(QJsonDocument::Compact);
}

// Rebuilds the other side from base and the hunks, which are taken in order and must not overlap.
// Unchanged base runs are copied between hunks, and each hunk's base range is replaced by its
// other range. Example: base a b c d, other a X c d, one hunk base [1,2) other [1,2): gives a, X,
// then pos 2 copies c d.
Nodes apply(const Nodes &base, const Nodes &other, const QList<Qmdoc::Hunk> &hunks)
{
    Nodes out;
    int pos = 0;
    for (const Qmdoc::Hunk &h : hunks) {
        out += base.mid(pos, h.baseBegin - pos);
        out += other.mid(h.otherBegin, h.otherEnd - h.otherBegin);
        pos = h.baseEnd;
    }
    out += base.mid(pos);
    return out;
}

// One side's random edits: changed, inserted and deleted top-level blocks, and
// changed items inside lists, each new block carrying a marker of its own.
struct Side
{
    Nodes nodes;
    QStringList markers;
    QList<int> touched; // base indices whose neighbourhood the side changed
};

// Each edit is chosen at a random position in the side's current nodes, not in base, so later
// edits see earlier ones. touched records the nearest surviving base index for each edit, or
// base.size() for an append.
Side randomEdits(const Nodes &base, const QString &name, QRandomGenerator &rng)
{
    // The side starts as a full copy of base, so untouched blocks stay byte-identical to base.
    Side s{base, {}, {}};
    // Positions in s.nodes map back to base indices through origin (-1: new).
    QList<int> origin;
    QList<bool> fresh; // written by this side: never edited again, so every marker stays
    for (int i = 0; i < base.size(); ++i) {
        origin.append(i);
        fresh.append(false);
    }
    // Between one and four edits per side. An edit that is skipped below still counts, so a side
    // may end up unchanged.
    const int edits = 1 + int(rng.bounded(4));
    for (int e = 0; e < edits; ++e) {
        // The name, the edit index and a random number keep markers from the two sides, and from
        // different edits, apart.
        const QString marker = QStringLiteral("%1-edit-%2-%3").arg(name).arg(e).arg(rng.generate());
        const int at = s.nodes.isEmpty() ? 0 : int(rng.bounded(quint32(s.nodes.size())));
        int near = 0;
        // Walks back from at to the closest block that came from base. When nodes are empty,
        // origin.size() - 1 is -1, the loop does not run, and near stays 0.
        for (int k = std::min(at, int(origin.size()) - 1); k >= 0; --k) {
            if (origin[k] >= 0) {
                near = origin[k];
                break;
            }
        }
        // With no nodes only an insertion at 0 can be made, because fresh[at] would be out of
        // range for the other kinds.
        const int kind = s.nodes.isEmpty() ? 1 : int(rng.bounded(4));
        if (kind == 0) { // a block changed
            // Rewriting a block this side already wrote would drop its marker. The continue also
            // skips adding to touched.
            if (fresh[at])
                continue;
            fresh[at] = true;
            const QJsonObject node = QJsonDocument::fromJson(s.nodes[at]).object();
            const QJsonArray items = node.value(QStringLiteral("content")).toArray();
            const QString type = node.value(QStringLiteral("type")).toString();
            // For a non-empty list only one item's content is replaced by the marker paragraph, so
            // the block changes while its other items stay as in base.
            if ((type == QLatin1String("bulletList") || type == QLatin1String("orderedList")) && !items.isEmpty()) {
                // One item of the list changed.
                QJsonArray changed = items;
                const int item = int(rng.bounded(quint32(items.size())));
                QJsonObject li = changed[item].toObject();
                li.insert(QStringLiteral("content"), QJsonArray{QJsonDocument::fromJson(paragraph(marker)).object()});
                changed[item] = li;
                QJsonObject n = node;
                n.insert(QStringLiteral("content"), changed);
                s.nodes[at] = QJsonDocument(n).toJson(QJsonDocument::Compact);
            } else {
                s.nodes[at] = paragraph(marker);
            }
            s.markers.append(marker);
        } else if (kind == 1) { // a block inserted
            s.nodes.insert(at, paragraph(marker));
            origin.insert(at, -1);
            fresh.insert(at, true);
            s.markers.append(marker);
        } else if (kind == 2) { // a block deleted
            // Deleting a fresh block would lose the marker the merge is later checked for.
            if (fresh[at])
                continue;
            s.nodes.removeAt(at);
            origin.removeAt(at);
            fresh.removeAt(at);
        } else { // a block appended at the end
            s.nodes.append(paragraph(marker));
            origin.append(-1);
            fresh.append(true);
            s.markers.append(marker);
            // base.size() stands for the gap after the last base block. The continue keeps near
            // from being added as well.
            s.touched.append(int(base.size()));
            continue;
        }
        s.touched.append(near);
    }
    return s;
}

// Files are read in name order, so the seeded rounds meet the trees in the same order each run. A
// file that fails to open is skipped without notice.
QList<Nodes> corpus()
{
    QList<Nodes> trees;
    const QStringList files = QDir(corpusDir()).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString &f : files) {
        QFile file(corpusDir() + QLatin1Char('/') + f);
        if (file.open(QIODevice::ReadOnly))
            trees.append(Qmdoc::topLevelNodes(QJsonDocument::fromJson(file.readAll()).object()));
    }
    return trees;
}

} // namespace

class TestQmdocMerge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both forms of a content give the same nodes, and the nodes give the content back.
    void nodesOfBothForms()
    {
        const QList<Nodes> trees = corpus();
        // At least five trees must load, so a wrong corpus path fails here instead of passing with
        // no trees.
        QVERIFY(trees.size() >= 5);
        for (const Nodes &nodes : trees) {
            const Qmdoc::Content chunked = Qmdoc::contentOfNodes(nodes);
            QCOMPARE(Qmdoc::topLevelNodes(chunked), nodes);
            // Content is rebuilt from its object form to check that the second form reads back to
            // the same nodes.
            QCOMPARE(Qmdoc::topLevelNodes(Qmdoc::Content(chunked.toObject())), nodes);
        }
    }

    // The differences, applied to the base, give the other side.
    void diffRoundTrip()
    {
        // A fixed seed makes every run repeat the same edits.
        QRandomGenerator rng(28);
        for (const Nodes &base : corpus()) {
            for (int round = 0; round < 40; ++round) {
                const Side x = randomEdits(base, QStringLiteral("x"), rng);
                const auto hunks = Qmdoc::diffNodes(base, x.nodes);
                // An empty result means the diff was refused; bound() shows this with a small
                // limit.
                QVERIFY(hunks);
                QCOMPARE(apply(base, x.nodes, *hunks), x.nodes);
            }
        }
    }

    // Random edit pairs on every corpus tree.
    void mergeProperties()
    {
        QRandomGenerator rng(2026);
        int merged = 0;
        int refused = 0;
        for (const Nodes &base : corpus()) {
            // Collects blocks that occur more than once in base. For a b a a, seen gets a and b
            // and twice gets a. Set-based checks cannot tell such blocks apart, so they are left
            // out of those checks.
            const QSet<QByteArray> repeated = [&] {
                QSet<QByteArray> seen, twice;
                for (const QByteArray &n : base)
                    (seen.contains(n) ? twice : seen).insert(n);
                return twice;
            }();
            for (int round = 0; round < 60; ++round) {
                const Side x = randomEdits(base, QStringLiteral("x"), rng);
                const Side y = randomEdits(base, QStringLiteral("y"), rng);

                // Trivial cases: one side unchanged, or both the same.
                QCOMPARE(Qmdoc::mergeNodes(base, x.nodes, x.nodes).nodes, x.nodes);
                QCOMPARE(Qmdoc::mergeNodes(base, base, x.nodes).nodes, x.nodes);
                QCOMPARE(Qmdoc::mergeNodes(base, x.nodes, base).nodes, x.nodes);

                const Qmdoc::MergeResult xy = Qmdoc::mergeNodes(base, x.nodes, y.nodes);
                const Qmdoc::MergeResult yx = Qmdoc::mergeNodes(base, y.nodes, x.nodes);
                // Whether a merge is refused must not depend on which side is passed as ours.
                QCOMPARE(xy.ok(), yx.ok());
                if (!xy.ok()) {
                    ++refused;
                    // A refused merge carries no nodes.
                    QVERIFY(xy.nodes.isEmpty());
                    // Edits far apart on blocks without twins always merge.
                    bool near = false;
                    // Near means some edit from each side lies within two base indices of the
                    // other.
                    for (int a : x.touched)
                        for (int b : y.touched)
                            near |= std::abs(a - b) <= 2;
                    bool twins = false;
                    // Twins means a repeated base block lies within three indices of any edit. The
                    // k range check also covers the base.size() index used for appends.
                    for (const QList<int> *t : {&x.touched, &y.touched})
                        for (int i : *t)
                            for (int k = i - 3; k <= i + 3; ++k)
                                twins |= k >= 0 && k < base.size() && repeated.contains(base[k]);
                    QVERIFY2(near || twins, "edits far apart were refused");
                    continue;
                }
                ++merged;
                // The same document whichever side is "ours".
                QCOMPARE(xy.nodes, yx.nodes);
                // Markers hold no newline, so joining with '\n' cannot create a false match across
                // two blocks.
                const QByteArray all = xy.nodes.join('\n');
                // Nothing either side wrote is lost.
                for (const QString &m : x.markers + y.markers)
                    QVERIFY2(all.contains(m.toUtf8()), qPrintable(m));
                // A block of the base stays exactly when both sides kept it.
                const QSet<QByteArray> inX(x.nodes.cbegin(), x.nodes.cend());
                const QSet<QByteArray> inY(y.nodes.cbegin(), y.nodes.cend());
                const QSet<QByteArray> inMerged(xy.nodes.cbegin(), xy.nodes.cend());
                // Only blocks that occur once in base are checked, because sets hide how many
                // copies survive.
                for (const QByteArray &n : base) {
                    if (repeated.contains(n))
                        continue;
                    QCOMPARE(inMerged.contains(n), inX.contains(n) && inY.contains(n));
                }
                // Each side's blocks keep their order.
                for (const Nodes *side : {&x.nodes, &y.nodes}) {
                    qsizetype from = 0;
                    for (const QByteArray &n : *side) {
                        if (!inMerged.contains(n) || repeated.contains(n))
                            continue;
                        // Each match is searched only after the previous one, so a block placed
                        // before a block that comes earlier on its side fails the check.
                        const qsizetype at = xy.nodes.indexOf(n, from);
                        QVERIFY2(at >= 0, "a block moved against its side's order");
                        from = at + 1;
                    }
                }
            }
        }
        qInfo("%d merged, %d refused", merged, refused);
        // Refusals must stay the minority; otherwise the property checks above would cover little.
        QVERIFY(merged > refused);
    }

    // Each row gives base, two sides, the expected refusal as an int and the expected merge. The
    // merge is empty when the row is refused.
    void refusals_data()
    {
        QTest::addColumn<Nodes>("base");
        QTest::addColumn<Nodes>("ours");
        QTest::addColumn<Nodes>("theirs");
        QTest::addColumn<int>("refusal");
        QTest::addColumn<Nodes>("merged"); // when not refused

        const Nodes abcd = paragraphs({"a", "b", "c", "d"});
        QTest::newRow("different blocks changed") << abcd << paragraphs({"A", "b", "c", "d"})
                                                  << paragraphs({"a", "b", "c", "D"}) << int(MergeRefusal::None)
                                                  << paragraphs({"A", "b", "c", "D"});
        // Changes to adjacent blocks still merge; only the same block counts as a conflict.
        QTest::newRow("neighbours changed") << abcd << paragraphs({"a", "B", "c", "d"}) << paragraphs({"a", "b", "C", "d"})
                                            << int(MergeRefusal::None) << paragraphs({"a", "B", "C", "d"});
        QTest::newRow("same change on both") << abcd << paragraphs({"a", "B", "c", "d"}) << paragraphs({"a", "B", "c", "d"})
                                             << int(MergeRefusal::None) << paragraphs({"a", "B", "c", "d"});
        QTest::newRow("insertions at different places")
            << abcd << paragraphs({"a", "x", "b", "c", "d"}) << paragraphs({"a", "b", "c", "y", "d"})
            << int(MergeRefusal::None) << paragraphs({"a", "x", "b", "c", "y", "d"});
        QTest::newRow("insertion before a changed block")
            << abcd << paragraphs({"a", "x", "b", "c", "d"}) << paragraphs({"a", "B", "c", "d"})
            << int(MergeRefusal::None) << paragraphs({"a", "x", "B", "c", "d"});
        QTest::newRow("one deletes, other changes elsewhere")
            << abcd << paragraphs({"a", "c", "d"}) << paragraphs({"a", "b", "c", "D"}) << int(MergeRefusal::None)
            << paragraphs({"a", "c", "D"});
        QTest::newRow("same block changed differently")
            << abcd << paragraphs({"a", "B1", "c", "d"}) << paragraphs({"a", "B2", "c", "d"})
            << int(MergeRefusal::SameBlock) << Nodes();
        // A change against a deletion of the same block is refused as SameBlock, not resolved by
        // either side.
        QTest::newRow("changed on one side, deleted on the other")
            << abcd << paragraphs({"a", "B", "c", "d"}) << paragraphs({"a", "c", "d"}) << int(MergeRefusal::SameBlock)
            << Nodes();
        // Two insertions into the same gap have no order to choose, so the merge is Ambiguous.
        QTest::newRow("two insertions at one place")
            << abcd << paragraphs({"a", "x", "b", "c", "d"}) << paragraphs({"a", "y", "b", "c", "d"})
            << int(MergeRefusal::Ambiguous) << Nodes();
        // Among identical empty paragraphs, one side's deletion and the other's insertion cannot
        // be tied to one copy, so the row expects Ambiguous.
        const Nodes run = paragraphs({"a", "", "", "", "b"});
        QTest::newRow("edit next to a run of identical blocks")
            << run << paragraphs({"a", "", "", "b"}) << paragraphs({"a", "", "x", "", "", "b"})
            << int(MergeRefusal::Ambiguous) << Nodes();

        // Lists are merged item by item: different items of one list combine, and the same item
        // changed two ways is SameBlock.
        const Nodes lists{paragraph("a"), list({"one", "two", "three"}), paragraph("b")};
        QTest::newRow("different items of one list")
            << lists << Nodes{paragraph("a"), list({"ONE", "two", "three"}), paragraph("b")}
            << Nodes{paragraph("a"), list({"one", "two", "three", "four"}), paragraph("b")} << int(MergeRefusal::None)
            << Nodes{paragraph("a"), list({"ONE", "two", "three", "four"}), paragraph("b")};
        QTest::newRow("same item of one list")
            << lists << Nodes{paragraph("a"), list({"ONE", "two", "three"}), paragraph("b")}
            << Nodes{paragraph("a"), list({"One", "two", "three"}), paragraph("b")} << int(MergeRefusal::SameBlock)
            << Nodes();
    }
    void refusals()
    {
        QFETCH(Nodes, base);
        QFETCH(Nodes, ours);
        QFETCH(Nodes, theirs);
        QFETCH(int, refusal);
        QFETCH(Nodes, merged);
        // Each row runs with both argument orders and must give the same refusal and nodes.
        for (bool swapped : {false, true}) {
            const Qmdoc::MergeResult r = swapped ? Qmdoc::mergeNodes(base, theirs, ours)
                                                 : Qmdoc::mergeNodes(base, ours, theirs);
            QCOMPARE(int(r.refusal), refusal);
            QCOMPARE(r.nodes, merged);
        }
    }

    // More changed blocks than allowed: refused, not merged slowly.
    void bound()
    {
        // Ours changes 20 blocks at indices 0, 2, …, 38, and theirs changes only the last block.
        Nodes base;
        for (int i = 0; i < 200; ++i)
            base.append(paragraph(QString::number(i)));
        Nodes ours = base;
        Nodes theirs = base;
        for (int i = 0; i < 20; ++i)
            ours[i * 2] = paragraph(QStringLiteral("o%1").arg(i));
        theirs[199] = paragraph(QStringLiteral("t"));
        // A first limit of 10 is below the 20 blocks ours changes, so the merge is refused as
        // TooLarge. A limit of 100 then lets the same merge pass.
        QCOMPARE(int(Qmdoc::mergeNodes(base, ours, theirs, {10, 1000}).refusal), int(MergeRefusal::TooLarge));
        QVERIFY(Qmdoc::mergeNodes(base, ours, theirs, {100, 1000}).ok());
        // diffNodes under the same small limit is refused too and returns an empty result.
        QVERIFY(!Qmdoc::diffNodes(base, ours, {10, 1000}));
    }
};

// No GUI application is created because the tests only handle JSON bytes.
QTEST_GUILESS_MAIN(TestQmdocMerge)
#include "tst_qmdoc_merge.moc"
