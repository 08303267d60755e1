/*
 * Runs a seeded random sequence of typing, deletions, paragraph breaks, title edits and document
 * switches in a window over a FakeDocService, while the service's fault hook answers requests with
 * random failures. A single-shot timer drives the steps one at a time with random gaps between
 * them. After each step that touched the text or the title, the test records the title and editor
 * tree then on screen, keyed by the current document id. Once every step has run, faults are
 * switched off and requests still held are dropped. When no save is pending or scheduled, each
 * recorded document must match what the service stored.
 */
#include "ApiClient.h"
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QRandomGenerator>

using namespace WorkflowTestKit;

// Random edits, title changes and document switches against a service that
// fails, hangs and drops at random. Once the faults stop and the window has
// settled, every document the user touched must hold exactly what the user
// last saw in it. QM_SOAK_STEPS and QM_SOAK_SEED run it longer or differently.
class TestWorkflowSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noEditIsLost()
    {
        // Each value comes from the environment when set; otherwise the run is 300 steps with a
        // fixed default seed, so the same run repeats.
        const int steps = qEnvironmentVariableIsSet("QM_SOAK_STEPS") ? qEnvironmentVariableIntValue("QM_SOAK_STEPS") : 300;
        const quint32 seed = qEnvironmentVariableIsSet("QM_SOAK_SEED") ? quint32(qEnvironmentVariableIntValue("QM_SOAK_SEED"))
                                                                        : 20261213u;
        QRandomGenerator rng(seed);
        // A second generator, seeded apart from the first, feeds the faults. How many requests the
        // window makes then does not change which actions the first generator picks for a given
        // seed.
        QRandomGenerator faultRng(seed ^ 0x5eedu);
        Session::token = QStringLiteral("tok");

        FakeDocService svc;
        svc.add(QStringLiteral("d1"), QStringLiteral("One"), QStringLiteral("alpha"));
        svc.add(QStringLiteral("d2"), QStringLiteral("Two"), QStringLiteral("beta"));
        svc.add(QStringLiteral("d3"), QStringLiteral("Three"), QStringLiteral("gamma"));

        int faults = 0;
        bool faulting = false;
        // Returning nullopt lets the service answer as usual. A value replaces the answer, and
        // faults counts only the requests where flakyAnswer gave one.
        svc.fault = [&](const Request &r) -> std::optional<Response> {
            if (!faulting)
                return std::nullopt;
            std::optional<Response> failure = svc.flakyAnswer(r, faultRng);
            faults += failure.has_value();
            return failure;
        };

        auto w = makeWindow(svc);
        // A short transfer timeout and short retry delays let hung and failed requests time out
        // and retry within the run's few seconds of steps.
        w->api->setTransferTimeout(300);
        w->setRetryDelays(20, 150);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), QStringLiteral("d1"), 10000);
        // Faults begin only after d1 is open, so the first load is outside the soak.
        faulting = true;

        struct Seen
        {
            QString title;
            QJsonObject tree;
        };
        // One entry per document id. A later edit in the same document overwrites what an earlier
        // one recorded, so only the last seen state is compared.
        QHash<QString, Seen> expected;
        const QStringList words = {QStringLiteral("lorem"), QStringLiteral("ipsum"), QStringLiteral("dolor"),
                                   QStringLiteral("sit"), QStringLiteral("amet"), QStringLiteral("Quill")};
        int done = 0;
        int edits = 0;
        QTimer stepper;
        stepper.setSingleShot(true);
        connect(&stepper, &QTimer::timeout, w.get(), [&] {
            // Bands of 0..99: under 45 types a word at a random place, 45–54 Backspace, 55–61
            // Return, 62–71 a title edit, 72–81 a switch to a random row when the list is not
            // empty, and the rest do nothing.
            const int action = int(rng.bounded(100));
            bool edited = true;
            if (action < 45) {
                QTextCursor c = w->editor->textCursor();
                // characterCount includes the final paragraph separator, so bounded gives
                // 0..count-1, each a valid cursor position. For "alpha" the count is 6 and the
                // positions are 0..5.
                c.setPosition(int(rng.bounded(w->editor->document()->characterCount())));
                w->editor->setTextCursor(c);
                QTest::keyClicks(w->editor, words[int(rng.bounded(words.size()))] + QLatin1Char(' '));
            } else if (action < 55) {
                QTest::keyClick(w->editor, Qt::Key_Backspace);
            } else if (action < 62) {
                QTest::keyClick(w->editor, Qt::Key_Return);
            } else if (action < 72) {
                // One title step in three deletes a character; the others append a word with no
                // space.
                if (rng.bounded(3) == 0)
                    QTest::keyClick(w->titleEdit, Qt::Key_Backspace);
                else
                    QTest::keyClicks(w->titleEdit, words[int(rng.bounded(words.size()))]);
            } else if (action < 82 && w->docList->count() > 0) {
                clickRow(*w, int(rng.bounded(w->docList->count())));
                edited = false;
            } else {
                edited = false;
            }
            if (edited) {
                ++edits;
                const QString title = w->titleEdit->text();
                // An empty title field is expected to be stored as "Untitled document".
                expected[w->currentId()] = {title.isEmpty() ? QStringLiteral("Untitled document") : title,
                                          editorTree(*w)};
            }
            // Most gaps are 0–99 ms; about 3 steps in 100 wait 950 ms instead, so some steps come
            // after a longer pause.
            if (++done < steps)
                stepper.start(rng.bounded(100) < 3 ? 950 : int(rng.bounded(100)));
        });
        stepper.start(0);
        // One second per step is allowed before the run counts as stuck.
        QTRY_COMPARE_WITH_TIMEOUT(done, steps, steps * 1000);

        faulting = false;
        // With faults now off, a retry of a dropped request gets a normal answer.
        svc.http.dropAll();
        // Settled means no save in flight and the save timer stopped, so nothing is left to send.
        QTRY_VERIFY_WITH_TIMEOUT(!w->hasPendingSaves() && !w->saveTimer->isActive(), 30000);

        int lost = 0;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const FakeDocService::Doc stored = svc.docs.value(it.key());
            // value() gives a default Doc for an id the service does not hold, so a missing
            // document counts as lost.
            if (stored.title != it->title || stored.content != it->tree) {
                ++lost;
                qWarning() << "document" << it.key() << "lost edits: stored title" << stored.title << "expected"
                           << it->title;
            }
        }
        qInfo("soak: seed %u, %d steps, %d edits over %lld documents, %d faults survived, %lld updates stored, "
              "%d documents with lost edits",
              seed, steps, edits, qlonglong(expected.size()), faults, qlonglong(svc.puts.size()), lost);
        QCOMPARE(lost, 0);
        // After settling, the window must not consider the current document changed.
        QVERIFY(!w->dirty());
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowSoak)
#include "tst_workflow_soak.moc"
