/*
 * Runs one document end to end against a live ReferenceService: the service supplies the base URL,
 * passed on through QUILLMARK_API, and the credentials that a ModalAnswerer types into
 * LoginDialog. The login must succeed before any MainWindow is built, because the windows then run
 * on the token it leaves in Session::token. A first window creates the account's only document,
 * formats and titles it, and waits for the autosave to settle. A second window, built after the
 * first is destroyed, must show the same id, title and content tree with nothing left unsaved.
 */
#include "ApiClient.h"
#include "LoginDialog.h"
#include "ReferenceService.h"
#include "Session.h"
#include "WorkflowTestKit.h"

#include <QComboBox>

using namespace WorkflowTestKit;

// The whole road of a document against the real reference service: sign in,
// an empty account gets its first document, typing is saved by the autosave,
// and a fresh window shows exactly what the first one had.
class TestWorkflowService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedDocumentSurvivesReopening()
    {
        ReferenceService svc;
        // On failure the service's own log becomes the message, so a failed start explains itself.
        QVERIFY2(svc.start(), svc.log().constData());
        qputenv("QUILLMARK_API", svc.baseUrl().toUtf8());
        // With the token cleared, only the login below can make it non-empty, which is what the
        // check after exec() relies on.
        Session::token.clear();

        {
            // The credentials are set before exec() because exec() blocks until the modal dialog
            // is answered.
            ModalAnswerer answerer;
            answerer.email = svc.email();
            answerer.password = svc.password();
            LoginDialog login;
            QCOMPARE(login.exec(), int(QDialog::Accepted));
            QVERIFY(!Session::token.isEmpty());
        }

        QJsonObject typedTree;
        QString docId;
        {
            MainWindow w;
            w.show();
            QTRY_VERIFY_WITH_TIMEOUT(!w.currentId().isEmpty(), 10000); // created: the account was empty
            docId = w.currentId();
            QTRY_COMPARE_WITH_TIMEOUT(w.docList->count(), 1, 5000);

            QTest::keyClicks(w.editor, QStringLiteral("Plans"));
            // The Return between the two heading changes starts a new block, so only the first
            // block ("Plans") becomes a heading, which the content[0] check relies on.
            QTest::keyClick(w.headingBox, Qt::Key_Down); // "Heading 1"
            QTest::keyClick(w.editor, Qt::Key_Return);
            QTest::keyClick(w.headingBox, Qt::Key_Up); // "Normal text"
            QTest::keyClicks(w.editor, QStringLiteral("Ship the window first."));
            // The old title is selected first so the typing replaces it rather than appending to
            // it.
            w.titleEdit->selectAll();
            QTest::keyClicks(w.titleEdit, QStringLiteral("Roadmap"));

            // Both the debounce timer and the in-flight requests must be idle, otherwise the
            // snapshot below could differ from what the service stored.
            QTRY_VERIFY_WITH_TIMEOUT(!w.hasPendingSaves() && !w.saveTimer->isActive(), 10000);
            QCOMPARE(w.statusLabel->text(), kAllSaved);
            typedTree = editorTree(w);
            QCOMPARE(typedTree[QLatin1String("content")][0][QLatin1String("type")].toString(), QStringLiteral("heading"));
            QTRY_COMPARE(w.docList->item(0)->text(), QStringLiteral("Roadmap"));
            QVERIFY(w.close());
        }

        // A dirty() of false here means that loading the stored document does not count as an
        // edit.
        MainWindow fresh;
        fresh.show();
        QTRY_COMPARE_WITH_TIMEOUT(fresh.currentId(), docId, 10000);
        QCOMPARE(fresh.titleEdit->text(), QStringLiteral("Roadmap"));
        QCOMPARE(editorTree(fresh), typedTree);
        QVERIFY(fresh.editor->toPlainText().contains(QStringLiteral("Ship the window first.")));
        QVERIFY(!fresh.dirty());
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowService)
#include "tst_workflow_service.moc"
