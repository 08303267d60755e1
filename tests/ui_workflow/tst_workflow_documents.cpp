// The document list of the window: which document is open, what a row tells,
// and deleting from it with the chance to take the delete back.

#include "DocumentSession.h"
#include "WorkflowTestKit.h"

#include <QMenu>
#include <QSignalSpy>

#include <algorithm>

using namespace WorkflowTestKit;

namespace {

using QmTest::chooseFromListMenu;

// Ids of the bold rows in row order; bold marks the open document, so expecting a single id checks
// both which row is marked and that no other is.
QStringList boldRows(const QListWidget *list)
{
    QStringList ids;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->font().bold())
            ids << list->item(i)->data(Qt::UserRole).toString();
    }
    return ids;
}

// Finds a row by id, or -1, for use after a reorder when fixed row indexes no longer hold.
int rowOf(const QListWidget *list, const QString &id)
{
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->data(Qt::UserRole).toString() == id)
            return i;
    }
    return -1;
}

// 14 Dec 2026, 02:12 here.
qint64 lateNight()
{
    // A QDateTime built without a time zone is local time, so converting to epoch seconds and
    // formatting again in the window gives the same wall-clock text on any machine.
    return QDateTime(QDate(2026, 12, 14), QTime(2, 12)).toSecsSinceEpoch();
}

} // namespace

// Runs the window against FakeDocService: marking the open document, row tooltips, row order while
// typing, and deleting with confirmation, undo and refusal.
class TestWorkflowDocuments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openDocumentIsMarkedAcrossRefreshes()
    {
        auto svc = threeDocuments();
        // Only d2 gets an edit time, so its tooltip has a second line while d1 shows the title
        // alone.
        svc->docs[QStringLiteral("d2")].updated = lateNight();
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->docList->count(), 3);
        QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d1")});
        QCOMPARE(w->docList->item(1)->toolTip(), QStringLiteral("Doc two\nEdited 14 Dec 2026, 02:12"));
        QCOMPARE(w->docList->item(0)->toolTip(), QStringLiteral("Doc one")); // no time listed

        // Row 2 is d3 in the initial order.
        clickRow(*w, 2);
        QTRY_COMPARE(w->currentId(), QStringLiteral("d3"));
        QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d3")});

        // A refill empties the selection; the mark stays on the open document.
        QSignalSpy lists(w->session(), &DocumentSession::listArrived);
        // The refill moves rows, so the mark has to follow the id, not the row position.
        svc->order = {QStringLiteral("d2"), QStringLiteral("d3"), QStringLiteral("d1")};
        w->session()->refreshList(false);
        QVERIFY(lists.wait());
        // A current row of -1 shows the selection was cleared, while bold and OpenRole still point
        // at d3.
        QCOMPARE(w->docList->currentRow(), -1);
        QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d3")});
        QVERIFY(w->docList->item(rowOf(w->docList, QStringLiteral("d3")))->data(MainWindow::OpenRole).toBool());
    }

    // Typing saves the open document, which the service moves to the top;
    // the rows stay where they are until another document is opened.
    void listKeepsItsOrderWhileTyping()
    {
        auto svc = threeDocuments();
        // Returning nullopt lets each request through unchanged; a PUT also moves the saved id to
        // the front of the service order.
        svc->fault = [&svc](const Request &r) -> std::optional<Response> {
            if (r.method == "PUT") {
                const QString id = FakeDocService::docId(r.path);
                svc->order.removeAll(id);
                svc->order.prepend(id);
            }
            return std::nullopt;
        };
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->docList->count(), 3);
        clickRow(*w, 2);
        QTRY_COMPARE(w->currentId(), QStringLiteral("d3"));
        QTRY_VERIFY(!w->editor->isReadOnly());

        QSignalSpy lists(w->session(), &DocumentSession::listArrived);
        const QStringList shown{QStringLiteral("d1"), QStringLiteral("d2"), QStringLiteral("d3")};
        // Two rounds check that a second save, and its list refresh, also leaves the rows in
        // place.
        for (const QString &typed : {QStringLiteral(" more"), QStringLiteral(" and more")}) {
            const int before = int(lists.count());
            QTest::keyClicks(w->editor, typed);
            // The save's own refresh of the list (one per save the typing made).
            QTRY_VERIFY_WITH_TIMEOUT(lists.count() > before && !w->hasPendingSaves() && !w->saveTimer->isActive(), 10000);
            // The service now lists d3 first, yet the window keeps the shown order d1, d2, d3 with
            // d3 still on row 2.
            QCOMPARE(svc->order.constFirst(), QStringLiteral("d3"));
            QCOMPARE(w->session()->listedIds(), shown);
            QCOMPARE(w->docList->item(2)->data(Qt::UserRole).toString(), QStringLiteral("d3"));
            QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d3")});
        }

        // Opening another document lets the list take the service order d3, d1, d2, and the bold
        // mark moves to d1 on row 1.
        clickRow(*w, 0);
        QTRY_COMPARE(w->currentId(), QStringLiteral("d1"));
        QTRY_COMPARE(w->session()->listedIds(), (QStringList{QStringLiteral("d3"), QStringLiteral("d1"), QStringLiteral("d2")}));
        QCOMPARE(w->docList->item(0)->data(Qt::UserRole).toString(), QStringLiteral("d3"));
        QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d1")});
    }

    // The question names the document and its last edit; after the delete
    // Undo puts it back and opens it.
    void deleteAsksThenOffersUndo()
    {
        auto svc = threeDocuments();
        svc->docs[QStringLiteral("d2")].updated = lateNight();
        // kept holds d2 as it was when deleted; the fake restore endpoint puts it back at the top
        // of the order and answers 200 with its id.
        FakeDocService::Doc kept;
        svc->fault = [&](const Request &r) -> std::optional<Response> {
            if (r.method == "DELETE" && r.path == QLatin1String("/api/documents/d2"))
                kept = svc->docs.value(QStringLiteral("d2"));
            if (r.method == "POST" && r.path == QLatin1String("/api/trash/d2/restore")) {
                svc->docs.insert(QStringLiteral("d2"), kept);
                svc->order.prepend(QStringLiteral("d2"));
                return FakeDocService::json(200, QJsonObject{{QStringLiteral("id"), QStringLiteral("d2")}});
            }
            return std::nullopt;
        };
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->docList->count(), 3);

        ModalAnswerer answerer;
        answerer.buttons = {QStringLiteral("Delete")};
        chooseFromListMenu(w->docList, 1, QStringLiteral("Delete\u2026"));
        // d2 has an edit time, so the question includes it; in undoOfferEnds d3 has none and that
        // sentence is left out.
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("Delete \u201CDoc two\u201D? Last edited 14 Dec 2026, 02:12. "
                                            "You can restore it from Trash for 30 days.")});
        QTRY_COMPARE(w->docList->count(), 2);
        QVERIFY(!svc->docs.contains(QStringLiteral("d2")));
        // Deleting a row other than the open one leaves d1 open.
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
        QVERIFY(w->undoBar->isVisible());
        QCOMPARE(w->undoLabel->text(), QStringLiteral("Deleted \u201CDoc two\u201D."));
        QVERIFY(w->undoTimer->isActive());
        QCOMPARE(w->undoTimer->interval(), 10000);

        // The spy is connected before the click so the statusText the restore emits is caught.
        QSignalSpy texts(w->session(), &DocumentSession::statusText);
        QTest::mouseClick(w->undoButton, Qt::LeftButton);
        QVERIFY(!w->undoBar->isVisible());
        QTRY_COMPARE(w->currentId(), QStringLiteral("d2"));
        QTRY_COMPARE(w->docList->count(), 3);
        QCOMPARE(w->titleEdit->text(), QStringLiteral("Doc two"));
        // Other status texts can be emitted too, so every emission is searched rather than only
        // the last.
        QTRY_VERIFY(std::any_of(texts.cbegin(), texts.cend(), [](const QList<QVariant> &t) {
            return t.constFirst().toString() == QStringLiteral("Restored \u201CDoc two\u201D");
        }));
        QCOMPARE(boldRows(w->docList), QStringList{QStringLiteral("d2")});
    }

    // The undo offer goes by itself.
    void undoOfferEnds()
    {
        auto svc = threeDocuments();
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->docList->count(), 3);
        ModalAnswerer answerer;
        answerer.buttons = {QStringLiteral("Delete")};
        chooseFromListMenu(w->docList, 2, QStringLiteral("Delete\u2026"));
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("Delete \u201CDoc three\u201D? You can restore it from Trash for 30 days.")});
        QTRY_VERIFY(w->undoBar->isVisible());
        // Restarting the timer at 1 ms makes it fire at once instead of after the 10 s interval.
        w->undoTimer->start(1); // its time is up
        QTRY_VERIFY(!w->undoBar->isVisible());
    }

    // A document changed on another device since the list showed it is not deleted.
    void deleteOfAChangedDocumentIsRefused()
    {
        auto svc = threeDocuments();
        // With revisions on, storeElsewhere changes d2 after the list loaded; the delete then
        // carries the listed revision in If-Match and the service refuses it.
        svc->revisions = true;
        auto w = openFirst(*svc);
        QVERIFY(w);
        QTRY_COMPARE(w->docList->count(), 3);
        svc->storeElsewhere(QStringLiteral("d2"), QStringLiteral("Doc two"), FakeDocService::paragraphs({QStringLiteral("theirs")}));

        ModalAnswerer answerer;
        answerer.buttons = {QStringLiteral("Delete")};
        chooseFromListMenu(w->docList, 1, QStringLiteral("Delete\u2026"));
        QTRY_COMPARE(w->statusLabel->text(),
                     QStringLiteral("\u201CDoc two\u201D was changed on another device \u2014 nothing was deleted"));
        QCOMPARE(svc->http.requests("DELETE", QStringLiteral("/api/documents/d2")).constFirst().header("If-Match"),
                 QByteArray("\"r1\""));
        QVERIFY(svc->docs.contains(QStringLiteral("d2")));
        // After the refusal there is no undo offer, the list still has three rows and d1 stays
        // open.
        QVERIFY(!w->undoBar->isVisible());
        QCOMPARE(w->docList->count(), 3);
        QCOMPARE(w->currentId(), QStringLiteral("d1"));
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestWorkflowDocuments)
#include "tst_workflow_documents.moc"
