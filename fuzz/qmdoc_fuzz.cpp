// libFuzzer target: arbitrary bytes through JSON parsing into the editor and
// back into a tree. Beyond the sanitizers it checks what the tests check: the
// saved tree has the writer's shape, and a second round trip changes nothing
// once runs with equal marks are joined.
#include "DocTreeCheck.h"
#include "Qmdoc.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QTextDocument>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Lives for the whole process; the fuzzer never returns to main.
    static QGuiApplication *app = new QGuiApplication(*argc, *argv);
    (void)app;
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
    return 0;
}
