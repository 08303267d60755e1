// libFuzzer target: arbitrary bytes through JSON parsing into the editor and
// back into a tree. Beyond the sanitizers it checks what the tests check: the
// saved tree has the writer's shape, a second round trip changes nothing
// once runs with equal marks are joined, and the window's cached bytes equal
// the full writer's after the load and after one edit chosen by the input, in
// Qt's document and in the editor's (whose lists report only the blocks an
// edit changed).
#include "DocTreeCheck.h"
#include "Qmdoc.h"
#include "QmdocCache.h"
#include "QmdocDocument.h"

#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <cstdio>
#include <cstdlib>

namespace {

QJsonObject roundTrip(const QJsonObject &tree)
{
    QTextDocument doc;
    Qmdoc::toTextDocument(tree, &doc);
    return Qmdoc::fromTextDocument(&doc);
}

[[noreturn]] void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "qmdoc_fuzz: %s: %s\n", what, qPrintable(detail));
    std::abort();
}

QByteArray compact(const QJsonObject &tree)
{
    return QJsonDocument(tree).toJson(QJsonDocument::Compact);
}

void checkCached(Qmdoc::TreeCache *cache, QTextDocument *doc, const char *when)
{
    const QByteArray full = compact(Qmdoc::fromTextDocument(doc));
    const QByteArray cached = cache->content().toJson();
    if (cached != full)
        fail(when, QString::fromUtf8(cached + "\n  full: " + full));
}

// The cache attached before the load (as the window's is), then one edit.
void cachedPath(const QJsonObject &tree, size_t hash)
{
    Qmdoc::EditorDocument editorDoc;
    QTextDocument plainDoc;
    QTextDocument &doc = (hash >> 24) % 2 ? static_cast<QTextDocument &>(editorDoc) : plainDoc;
    Qmdoc::TreeCache *cache = Qmdoc::TreeCache::of(&doc);
    Qmdoc::toTextDocument(tree, &doc);
    checkCached(cache, &doc, "cached content differs after the load");

    QTextCursor c(&doc);
    c.setPosition(int(hash % size_t(doc.characterCount())));
    switch ((hash >> 16) % 8) {
    case 0: c.insertText(QStringLiteral("x")); break;
    case 1: c.insertBlock(); break;
    case 2: c.deletePreviousChar(); break;
    case 3: c.deleteChar(); break;
    case 4:
        if (QTextList *list = c.currentList())
            list->remove(c.block());
        else
            c.createList(QTextListFormat::ListDecimal);
        break;
    case 6:
        // Tab in a list item: one level deeper.
        if (QTextList *list = c.currentList()) {
            QTextListFormat f = list->format();
            f.setIndent(f.indent() + 1);
            c.createList(f);
        }
        break;
    case 7:
        // Shift+Tab: into the list of an item above, one level up.
        if (QTextList *list = c.currentList()) {
            for (QTextBlock b = c.block().previous(); b.isValid(); b = b.previous()) {
                if (QTextList *above = b.textList(); above && above->format().indent() == list->format().indent() - 1) {
                    above->add(c.block());
                    break;
                }
            }
        }
        break;
    default: {
        QTextBlockFormat f;
        f.setProperty(Qmdoc::CodeBlockId, 0);
        f.setProperty(Qmdoc::QuoteDepth, 0);
        f.setProperty(Qmdoc::ItemDepth, 0);
        c.mergeBlockFormat(f);
        break;
    }
    }
    checkCached(cache, &doc, "cached content differs after an edit");
}

} // namespace

// Fontconfig keeps its caches to the end of the process unreachable; the
// cached path's layout looks fonts up, so those are not this code's leaks.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives for the whole process; the fuzzer never returns to main.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    (void)app;
    // The cached path lays the document out, and font lookups fill
    // process-wide caches on first use: fill them here, so that the first
    // input does not count them as its leaks.
    cachedPath(QJsonDocument::fromJson(R"({"type":"doc","content":[
        {"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"T","marks":[{"type":"bold"}]}]},
        {"type":"codeBlock","content":[{"type":"text","text":"c"}]},
        {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[
            {"type":"text","text":"i","marks":[{"type":"code"}]}]}]}]}]})").object(), 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonObject tree = QJsonDocument::fromJson(bytes).object();
    const QJsonObject once = roundTrip(tree);
    const QString shape = DocTreeCheck::writerShapeError(once);
    if (!shape.isEmpty())
        fail("saved tree out of shape", shape);
    const QJsonObject twice = roundTrip(once);
    if (DocTreeCheck::joinRuns(twice) != DocTreeCheck::joinRuns(once))
        fail("second round trip changed the tree",
             QString::fromUtf8(QJsonDocument(once).toJson(QJsonDocument::Compact)));
    cachedPath(tree, size_t(qHashBits(data, size)));
    return 0;
}
