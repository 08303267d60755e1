#include "DocTreeCheck.h"
#include "Qmdoc.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

namespace {

// Where scripts/pm-deps.sh installs the checker's packages.
QString pmDeps()
{
    const QString explicitDir = qEnvironmentVariable("QM_SCHEMA_DEPS");
    if (!explicitDir.isEmpty())
        return explicitDir;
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
    void writerOutputIsValid();
};

void TestQmdocSchema::writerOutputIsValid()
{
    const QString validator = QStringLiteral(QM_SOURCE_DIR "/tools/schema-check/check.mjs");
    QVERIFY2(QFile::exists(validator), qPrintable("missing " + validator));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!node.isEmpty(), "node is not installed");
    QVERIFY2(QDir(pmDeps() + QStringLiteral("/node_modules")).exists(),
             qPrintable("run scripts/pm-deps.sh first: no packages in " + pmDeps()));

    QTemporaryDir out;
    QVERIFY(out.isValid());
    QStringList written;
    auto write = [&](const QString &name, const QJsonObject &tree) {
        const QString path = out.filePath(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(tree).toJson(QJsonDocument::Compact));
        written << path;
    };

    const QStringList files = DocTreeCheck::corpusFiles();
    QVERIFY(!files.isEmpty());
    for (const QString &name : files) {
        QFile f(DocTreeCheck::corpusDir() + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QTextDocument doc;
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
    int i = 0;
    for (const char *tree : edges) {
        QTextDocument doc;
        Qmdoc::toTextDocument(QJsonDocument::fromJson(tree).object(), &doc);
        write(QStringLiteral("edge-%1.json").arg(++i), Qmdoc::fromTextDocument(&doc));
    }

    QProcess proc;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QM_SCHEMA_DEPS"), pmDeps());
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(node, QStringList{validator} + written);
    QVERIFY(proc.waitForStarted());
    QVERIFY(proc.waitForFinished(120000));
    const QString output = QString::fromUtf8(proc.readAll());
    QVERIFY2(proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0, qPrintable(output));
    QCOMPARE(output.count(QStringLiteral("OK ")), written.size());
}

QTEST_MAIN(TestQmdocSchema)
#include "tst_qmdoc_schema.moc"
