#include "Editor.h"
#include "Links.h"
#include "ModalAnswerer.h"
#include "Qmdoc.h"
#include "RibbonCommands.h"
#include "WidgetTestKit.h"

#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

namespace {

// "see [docs](https://q.example) now": a paragraph whose bracketed words link
// to the address after them, as a saved tree.
QJsonObject treeOf(const QString &markup)
{
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]*)\\]\\(([^)]*)\\)"));
    QJsonArray runs;
    // Index just past the previous match, so the text between matches goes out as plain runs.
    int at = 0;
    // Empty pieces are skipped, so a link at the start or end of the markup, or two links back to
    // back, add no empty text runs.
    const auto plain = [&runs](const QString &t) {
        if (!t.isEmpty())
            runs.append(QJsonObject{{"type", "text"}, {"text", t}});
    };
    for (auto it = link.globalMatch(markup); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The text between the previous match and this one, e.g. "see " before the first link.
        plain(markup.mid(at, m.capturedStart() - at));
        runs.append(QJsonObject{{"type", "text"},
                                {"text", m.captured(1)},
                                {"marks", QJsonArray{QJsonObject{{"type", "link"},
                                                                 {"attrs", QJsonObject{{"href", m.captured(2)}}}}}}});
        // In the example this is 29, so the trailing " now" is added after the loop.
        at = int(m.capturedEnd());
    }
    plain(markup.mid(at));
    QJsonObject p{{"type", "paragraph"}};
    // An empty markup gives a paragraph with no content key rather than an empty array.
    if (!runs.isEmpty())
        p.insert("content", runs);
    return QJsonObject{{"type", "doc"}, {"content", QJsonArray{p}}};
}

// The markup of the first paragraph of a saved tree; marks other than links
// show as {mark}.
QString markupOf(const QJsonObject &tree)
{
    QString out;
    // Only the first block is read; a tree without content yields an empty array here and so an
    // empty string.
    for (const QJsonValue &run : tree["content"][0]["content"].toArray()) {
        QString href;
        QStringList others;
        // If a run has several link marks, the last href wins.
        for (const QJsonValue &m : run["marks"].toArray()) {
            if (m["type"].toString() == QLatin1String("link"))
                href = m["attrs"]["href"].toString();
            else
                others << m["type"].toString();
        }
        QString text = run["text"].toString();
        if (!others.isEmpty())
            text = QStringLiteral("{%1}").arg(others.join(',')) + text;
        // Neighbouring runs with the same link stay separate, so a link split by an edit shows as
        // two bracketed pieces, as the "selection in a link" rows expect.
        out += href.isEmpty() ? text : QStringLiteral("[%1](%2)").arg(text, href);
    }
    return out;
}

} // namespace

// Making, changing, removing and following links in the editor.
class TestLinks : public QObject
{
    Q_OBJECT

private:
    // Created in init and destroyed in cleanup, so no state carries over between test functions or
    // data rows.
    std::unique_ptr<Editor> editor;

    // Anchor and position are document offsets, which equal offsets in the paragraph's text
    // because the fixture has only one paragraph. Setting the anchor first and moving with
    // KeepAnchor lets position < anchor make a backwards selection.
    void load(const QString &markup, int anchor, int position)
    {
        editor->load(treeOf(markup));
        QTextCursor c(editor->document());
        c.setPosition(anchor);
        c.setPosition(position, QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
    }
    // Rebuilds the tree from the editor's current document, so comparisons see what a save would
    // write.
    QString saved() const { return markupOf(Qmdoc::fromTextDocument(editor->document())); }

private Q_SLOTS:
    void init()
    {
        editor = std::make_unique<Editor>();
        editor->resize(600, 300);
        editor->show();
        // Exposure is needed before the click tests rely on cursorRect and anchorAt geometry.
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }
    void cleanup() { editor.reset(); }

    void addresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");

        QTest::newRow("host and path") << "example.org/x" << "https://example.org/x";
        QTest::newRow("www") << "www.q.example" << "https://www.q.example";
        QTest::newRow("www, any case, query") << "WWW.Q.example?a=1" << "https://WWW.Q.example?a=1";
        QTest::newRow("host with port") << "example.org:8080/x" << "https://example.org:8080/x";
        QTest::newRow("localhost") << "localhost:8080" << "https://localhost:8080";
        QTest::newRow("IPv4") << "192.168.1.2/admin" << "https://192.168.1.2/admin";
        QTest::newRow("no scheme, slashes") << "//q.example/a" << "https://q.example/a";
        QTest::newRow("spaces around") << "  q.example  " << "https://q.example";
        QTest::newRow("e-mail") << "ada@q.example" << "mailto:ada@q.example";
        QTest::newRow("https kept") << "https://q.example/x" << "https://q.example/x";
        QTest::newRow("http kept") << "HTTP://Q.example" << "HTTP://Q.example";
        QTest::newRow("mailto kept") << "mailto:ada@q.example" << "mailto:ada@q.example";
        QTest::newRow("other scheme kept") << "ftp://q.example" << "ftp://q.example";
        QTest::newRow("fragment") << "#part" << "#part";
        QTest::newRow("absolute path") << "/docs/a" << "/docs/a";
        QTest::newRow("relative path") << "../a" << "../a";
        QTest::newRow("a word") << "notes" << "notes";
        QTest::newRow("empty") << "   " << "";
    }
    void addresses()
    {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        QCOMPARE(Links::normalizedAddress(typed), kept);
    }

    // Ctrl+K on a fixture: what the prompt offered, and the paragraph saved
    // afterwards. Positions count characters of the paragraph's text.
    void ctrlK_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("answer"); // "<cancel>" closes the prompt
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("after");

        // Both fixtures read "see the docs now" as text, so an offset means the same character in
        // each; "the docs" spans 4 to 12 and "docs" 8 to 12.
        const QString plain = QStringLiteral("see the docs now");
        const QString linked = QStringLiteral("see [the docs](https://old.example) now");
        QTest::newRow("selected words become the link") << plain << 8 << 12 << "example.org/x" << "https://"
                                                         << "see the [docs](https://example.org/x) now";
        QTest::newRow("selected backwards") << plain << 12 << 4 << "https://q.example" << "https://"
                                            << "see [the docs](https://q.example) now";
        QTest::newRow("selection, empty address") << plain << 8 << 12 << "" << "https://" << plain;
        QTest::newRow("selection, cancelled") << plain << 8 << 12 << "<cancel>" << "https://" << plain;
        // An empty cursor at offset 16, the end of the text, inserts the normalized address as
        // both the text and the href.
        QTest::newRow("nothing selected inserts the address") << plain << 16 << 16 << "www.q.example" << "https://"
                                                               << "see the docs now[www.q.example](https://www.q.example)";
        QTest::newRow("on a link: change it") << linked << 6 << 6 << "https://new.example" << "https://old.example"
                                              << "see [the docs](https://new.example) now";
        // Offsets 4 and 12 are the link's edges; both count as being on the link, so the old
        // address is offered.
        QTest::newRow("at a link's start") << linked << 4 << 4 << "q.example" << "https://old.example"
                                           << "see [the docs](https://q.example) now";
        QTest::newRow("at a link's end") << linked << 12 << 12 << "q.example" << "https://old.example"
                                         << "see [the docs](https://q.example) now";
        QTest::newRow("on a link: empty removes it, the text stays")
            << linked << 6 << 6 << "" << "https://old.example" << plain;
        QTest::newRow("on a link: cancelled") << linked << 6 << 6 << "<cancel>" << "https://old.example" << linked;
        // Selecting part of a link splits it: "the " keeps the old href and "docs" takes the new
        // one, or loses its link on an empty answer.
        QTest::newRow("selection in a link: only it changes")
            << linked << 8 << 12 << "https://new.example" << "https://old.example"
            << "see [the ](https://old.example)[docs](https://new.example) now";
        QTest::newRow("selection in a link: empty unlinks it")
            << linked << 8 << 12 << "" << "https://old.example" << "see [the ](https://old.example)docs now";
    }
    void ctrlK()
    {
        QFETCH(QString, markup);
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(QString, answer);
        QFETCH(QString, offered);
        QFETCH(QString, after);

        load(markup, anchor, position);
        // Kept so the selection can be compared after the command.
        const QString selected = editor->textCursor().selectedText();
        QString shown;
        // A failing QVERIFY or QCOMPARE in this lambda returns only from the lambda, so the checks
        // after the command also compare what it recorded.
        QmTest::ModalAnswerer prompt({[&](QWidget *w) {
            auto *d = qobject_cast<QInputDialog *>(w);
            QVERIFY(d);
            shown = d->textValue();
            QCOMPARE(d->labelText(), QStringLiteral("URL:"));
            // "<cancel>" rejects the dialog, as closing it would.
            if (answer == QLatin1String("<cancel>")) {
                d->reject();
                return;
            }
            d->setTextValue(answer);
            d->accept();
        }});
        RibbonCommands::insertLink(editor.get(), editor.get());
        QCOMPARE(prompt.answered(), 1);
        QCOMPARE(shown, offered);
        QCOMPARE(saved(), after);
        // The words stay as they were.
        QCOMPARE(editor->toPlainText().left(16), QStringLiteral("see the docs now"));
        // Only a non-empty selection is expected to come back unchanged.
        if (anchor != position)
            QCOMPARE(editor->textCursor().selectedText(), selected);
        // The link's look goes with the link.
        QVERIFY(!saved().contains(QLatin1String("{underline}")));
    }

    // Typing right after a link is plain text; inside it, it is the link's.
    void typingAtALink_data()
    {
        QTest::addColumn<QString>("markup");
        QTest::addColumn<int>("at");
        QTest::addColumn<QString>("after");

        // Offset 8 is the link's end, 6 lies inside "docs" between "do" and "cs", and 0 is just
        // before a link that opens the paragraph.
        QTest::newRow("at the end of the line") << "see [docs](https://q.example)" << 8
                                                << "see [docs](https://q.example) more";
        QTest::newRow("before other text") << "see [docs](https://q.example), now" << 8
                                           << "see [docs](https://q.example) more, now";
        QTest::newRow("inside the link") << "see [docs](https://q.example)" << 6
                                         << "see [do morecs](https://q.example)";
        QTest::newRow("before the link") << "[docs](https://q.example)" << 0
                                         << " more[docs](https://q.example)";
    }
    void typingAtALink()
    {
        QFETCH(QString, markup);
        QFETCH(int, at);
        QFETCH(QString, after);
        load(markup, at, at);
        QTest::keyClicks(editor.get(), QStringLiteral(" more"));
        const QString got = saved();
        QCOMPARE(got, after);
        QVERIFY(!got.contains(QLatin1String("{underline}")));
    }

    // Ctrl+click and the context menu's "Open Link" ask for the link's
    // address; a plain click only places the cursor.
    void openLink_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("opened");
        QTest::newRow("Ctrl+click") << "ctrl" << "https://q.example/a?b=1";
        QTest::newRow("plain click") << "click" << "";
        QTest::newRow("Open Link") << "menu" << "https://q.example/a?b=1";
    }
    void openLink()
    {
        QFETCH(QString, how);
        QFETCH(QString, opened);
        // The cursor starts at 0, away from the link, so a plain click visibly has something to
        // move.
        load(QStringLiteral("see [docs](https://q.example/a?b=1) now"), 0, 0);
        // The URL is the first argument of the first emission, read below with toUrl().
        QSignalSpy spy(editor.get(), &Editor::openLinkRequested);
        QTextCursor inLink(editor->document());
        inLink.setPosition(6);
        // Position 6 is the gap before the "c" of "docs"; nudging 2 pixels right puts the point on
        // that character.
        const QPoint at = editor->cursorRect(inLink).center() + QPoint(2, 0);
        // Precondition: the point really lies over the link.
        QCOMPARE(editor->anchorAt(at), QStringLiteral("https://q.example/a?b=1"));
        if (how == QLatin1String("menu")) {
            QStringList items;
            // sendEvent below does not return until the context menu closes. This timer fires
            // every 5 ms while the menu is open, until the popup appears; it then records the item
            // texts, closes the menu and triggers the action with object name "openLink".
            QTimer poll;
            poll.setInterval(5);
            connect(&poll, &QTimer::timeout, this, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                poll.stop();
                for (QAction *a : menu->actions())
                    if (!a->isSeparator())
                        items << a->text();
                QAction *open = menu->findChild<QAction *>(QStringLiteral("openLink"));
                // Closing the menu lets sendEvent return.
                menu->close();
                if (open)
                    open->trigger();
            });
            poll.start();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, editor->viewport()->mapToGlobal(at));
            QApplication::sendEvent(editor->viewport(), &event);
            // Filled during sendEvent by the timer above; empty means the menu never appeared.
            QVERIFY(!items.isEmpty());
            QCOMPARE(items.constFirst(), QStringLiteral("Open Link"));
        } else {
            QTest::mouseClick(editor->viewport(), Qt::LeftButton,
                              how == QLatin1String("ctrl") ? Qt::ControlModifier : Qt::NoModifier, at);
        }
        // A plain click must not emit; the other ways emit once.
        QCOMPARE(spy.size(), opened.isEmpty() ? 0 : 1);
        if (!opened.isEmpty())
            QCOMPARE(spy.constFirst().constFirst().toUrl(), QUrl(opened));
        // Nothing in the text changed.
        QCOMPARE(saved(), QStringLiteral("see [docs](https://q.example/a?b=1) now"));
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestLinks)
#include "tst_links.moc"
