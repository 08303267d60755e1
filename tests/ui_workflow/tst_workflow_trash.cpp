// Deleting is undoable, against the real reference service: the window's
// Undo and the Trash dialog bring a document back with its history, and
// "Delete Forever" removes it for good.

#include "ApiClient.h"
#include "ApiWait.h"
#include "DocumentSession.h"
#include "ReferenceService.h"
#include "Session.h"
#include "TrashDialog.h"
#include "WorkflowTestKit.h"

#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace WorkflowTestKit;

namespace {

using QmTest::chooseFromListMenu;

// Starts the call with ApiWait's array callback and waits for it. On failure it returns an array
// holding one string, so a failed call never compares equal to an empty or real list.
QJsonArray waitArray(ApiClient &api, const std::function<void(ApiClient::ArrayCb)> &call)
{
    ApiWait wait(&api);
    call(wait.array());
    wait.exec();
    return wait.outcome().ok ? wait.value().toArray() : QJsonArray{{QStringLiteral("failed")}};
}

// Row texts in list order.
QStringList titlesOf(const QListWidget *list)
{
    QStringList titles;
    for (int i = 0; i < list->count(); ++i)
        titles << list->item(i)->text();
    return titles;
}

} // namespace

class TestWorkflowTrash : public QObject
{
    Q_OBJECT

    std::unique_ptr<ReferenceService> svc;
    // Made in init for each test and destroyed in cleanup before the service.
    std::unique_ptr<MainWindow> w;

    // A document titled title holding text, typed in the window; its id.
    QString typeDocument(const QString &title, const QString &text)
    {
        // The count and current id from before let the wait below tell the new document apart from
        // the one already open.
        const int before = w->docList->count();
        const QString previous = w->currentId();
        w->newDoc();
        // The list shows the new document before it opens.
        const bool created = QTest::qWaitFor([&] { return w->docList->count() == before + 1 && w->currentId() != previous
                                                        && !w->editor->isReadOnly()
                                                        && w->titleEdit->text() == DocumentSync::untitled(); }, 10000);
        // An empty id tells the caller the document was not seen opening within 10 seconds.
        if (!created)
            return QString();
        // Selecting the whole title first makes the typed title replace the untitled one.
        w->titleEdit->selectAll();
        QTest::keyClicks(w->titleEdit, title);
        QTest::keyClicks(w->editor, text);
        // The id is returned only once nothing is pending or scheduled, so the service then holds
        // the typed title and text.
        if (!QTest::qWaitFor([&] { return !w->hasPendingSaves() && !w->saveTimer->isActive(); }, 10000))
            return QString();
        return w->currentId();
    }

private Q_SLOTS:
    void init()
    {
        // A fresh service per test, so every test starts with an empty account.
        svc = std::make_unique<ReferenceService>();
        // The service's log is the failure message when it doesn't start.
        QVERIFY2(svc->start(), svc->log().constData());
        // Set before the window below is made.
        qputenv("QUILLMARK_API", svc->baseUrl().toUtf8());
        Session::token = svc->signIn();
        QVERIFY(!Session::token.isEmpty());
        w = std::make_unique<MainWindow>();
        w->show();
        // The empty account gets its first document.
        QTRY_VERIFY_WITH_TIMEOUT(!w->currentId().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->docList->count(), 1, 10000);
    }
    void cleanup()
    {
        // The window goes before the service it talks to.
        w.reset();
        svc.reset();
    }

    void deleteThenUndoBringsItBackWithItsHistory()
    {
        // A second document means the list still has more than the first document after the
        // delete.
        const QString id = typeDocument(QStringLiteral("Field notes"), QStringLiteral("Seen at dawn."));
        QVERIFY(!id.isEmpty());
        QVERIFY(!typeDocument(QStringLiteral("Other"), QStringLiteral("Unrelated.")).isEmpty());
        QTRY_COMPARE(titlesOf(w->docList).count(QStringLiteral("Field notes")), 1);
        ApiClient api;
        // The version history, fetched before the delete, is compared with the one after the
        // restore.
        const QJsonArray history = waitArray(api, [&](ApiClient::ArrayCb cb) { api.versions(id, std::move(cb)); });
        QVERIFY(!history.isEmpty());
        // A string first element would be the failure marker from waitArray.
        QVERIFY(!history.first().isString());
        // The listing's timestamp is part of the expected confirmation question.
        const qint64 updated = qint64(w->session()->listedDocument(id).value(QStringLiteral("updated")).toDouble());
        QVERIFY(updated > 0);

        ModalAnswerer answerer;
        // The confirmation is answered with its Delete button.
        answerer.buttons = {QStringLiteral("Delete")};
        chooseFromListMenu(w->docList, int(titlesOf(w->docList).indexOf(QStringLiteral("Field notes"))),
                           QStringLiteral("Delete\u2026"));
        // Exactly one modal question, with the text deleteQuestion builds for this title and time.
        QCOMPARE(answerer.texts, QStringList{MainWindow::deleteQuestion(QStringLiteral("Field notes"), updated)});
        // Two rows are left: the account's first document and "Other".
        QTRY_COMPARE_WITH_TIMEOUT(w->docList->count(), 2, 10000);
        QVERIFY(!titlesOf(w->docList).contains(QStringLiteral("Field notes")));
        QVERIFY(w->undoBar->isVisible());
        QCOMPARE(w->undoLabel->text(), QStringLiteral("Deleted \u201CField notes\u201D."));
        // Deleted documents sit in the trash; only this one is there.
        const QJsonArray trashed = waitArray(api, [&](ApiClient::ArrayCb cb) { api.trash(std::move(cb)); });
        QCOMPARE(trashed.size(), 1);
        QCOMPARE(trashed.at(0).toObject().value(QStringLiteral("id")).toString(), id);

        // Undo must reopen the document, put it back in the list with its text, leave its history
        // unchanged and empty the trash.
        QTest::mouseClick(w->undoButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), id, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(w->docList->count(), 3, 10000);
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Field notes"));
        QVERIFY(w->editor->toPlainText().contains(QStringLiteral("Seen at dawn.")));
        QCOMPARE(waitArray(api, [&](ApiClient::ArrayCb cb) { api.versions(id, std::move(cb)); }), history);
        QVERIFY(waitArray(api, [&](ApiClient::ArrayCb cb) { api.trash(std::move(cb)); }).isEmpty());
    }

    void trashDialogRestoresAndDeletesForever()
    {
        const QString keep = typeDocument(QStringLiteral("Keep me"), QStringLiteral("Wanted."));
        const QString drop = typeDocument(QStringLiteral("Drop me"), QStringLiteral("Unwanted."));
        QVERIFY(!keep.isEmpty() && !drop.isEmpty());
        // Deleted through the session one at a time, each waiting for its deleted signal, so the
        // second delete doesn't start before the first is done.
        for (const QString &id : {keep, drop}) {
            QSignalSpy deleted(w->session(), &DocumentSession::deleted);
            w->session()->deleteDocument(id);
            QVERIFY(deleted.wait(10000));
        }
        // Only the account's first document is left in the list.
        QTRY_COMPARE_WITH_TIMEOUT(w->docList->count(), 1, 10000);

        bool ran = false;
        QStringList shown;
        QStringList asked;
        // The handler runs once the modal TrashDialog is up. The click on Trash below returns
        // after the handler closes the dialog, so ran and shown are set by then.
        QmTest::whenModalUp<TrashDialog>([&](TrashDialog *dialog) {
            // Closed also when a check below fails, so that the test goes on to report it.
            const auto close = qScopeGuard([dialog] { dialog->reject(); });
            // The trash is loaded asynchronously; its two rows may come later.
            QTRY_COMPARE_WITH_TIMEOUT(dialog->list->count(), 2, 10000);
            shown = titlesOf(dialog->list);
            // Restore "Keep me".
            dialog->list->setCurrentRow(int(shown.indexOf(QStringLiteral("Keep me"))));
            QTest::mouseClick(dialog->restoreButton, Qt::LeftButton);
            // Restoring takes "Keep me" off the trash list.
            QTRY_COMPARE_WITH_TIMEOUT(titlesOf(dialog->list), QStringList{QStringLiteral("Drop me")}, 10000);
            // Delete "Drop me" forever, confirmed.
            QmTest::whenModalUp<QMessageBox>([&](QMessageBox *box) {
                asked << box->text();
                QTest::mouseClick(QmTest::buttonByText(box, QStringLiteral("Delete Forever")), Qt::LeftButton);
            });
            // "Drop me" is then the only row, at 0.
            dialog->list->setCurrentRow(0);
            QTest::mouseClick(dialog->deleteButton, Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(dialog->list->count(), 0, 10000);
            QCOMPARE(dialog->note->text(), QStringLiteral("Trash is empty"));
            ran = true;
        });
        QTest::mouseClick(QmTest::buttonByText(w.get(), QStringLiteral("Trash")), Qt::LeftButton);
        // False if the dialog never came up.
        QVERIFY(ran);
        QCOMPARE(shown.size(), 2);
        QCOMPARE(asked, QStringList{QStringLiteral("Delete \u201CDrop me\u201D forever? This can't be undone.")});

        // The restored document becomes the current one in the window.
        QTRY_COMPARE_WITH_TIMEOUT(w->currentId(), keep, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(titlesOf(w->docList).contains(QStringLiteral("Keep me")), true, 10000);
        QVERIFY(!titlesOf(w->docList).contains(QStringLiteral("Drop me")));
        ApiClient api;
        QVERIFY(waitArray(api, [&](ApiClient::ArrayCb cb) { api.trash(std::move(cb)); }).isEmpty());
        ApiWait gone(&api);
        api.get(drop, gone.object());
        gone.exec();
        // Deleted forever: the service no longer has the document at all.
        QCOMPARE(gone.outcome().httpStatus, 404);
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowTrash)
#include "tst_workflow_trash.moc"
