// Header and footer through the main window against the real service, down to
// the pages of the PDF that the export address yields.

#include "MainWindow.h"
#include "ReferenceService.h"
#include "Session.h"
#include "UrlCatcher.h"
#include "WidgetTestKit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using QmTest::buttonByText;

namespace {

// What the export address yields once the browser is signed in; the test
// presents the token instead of signing in there.
QByteArray fetchExport(const QUrl &url)
{
    // Presents the bearer token from Session::token, waits up to 60 s, and returns an empty array
    // on timeout or any network error, so the callers' prefix checks fail instead of hanging.
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setRawHeader("Authorization", "Bearer " + Session::token.toUtf8());
    req.setTransferTimeout(60000);
    // Declared after the manager, the reply is destroyed before it.
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    // A reply that has already finished emits nothing more, so waiting on the spy is skipped in
    // that case.
    if (!reply->isFinished() && !finished.wait(60000))
        return {};
    return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
}

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // Failing to finish within 60 s, a crash or a non-zero exit each gives an empty string, which
    // the later page and XML checks then reject.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

class TstFeaturesE2E : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void headerAndFooterOnEveryExportedPage();
};

void TstFeaturesE2E::headerAndFooterOnEveryExportedPage()
{
    ReferenceService service;
    QVERIFY2(service.start(), service.log().constData());
    Session::token = service.signIn();
    QVERIFY(!Session::token.isEmpty());
    // Set before the MainWindow is constructed, so the window talks to this service.
    qputenv("QUILLMARK_API", service.baseUrl().toUtf8());

    // Catches the URLs the window asks the desktop to open, so exports are recorded instead of
    // launched.
    QmTest::UrlCatcher browser;

    // An empty account: the window creates the first document and opens it.
    MainWindow w;
    w.show();
    QTRY_VERIFY_WITH_TIMEOUT(!w.currentId().isEmpty(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel->text(), u"All changes saved"_s, 15000);

    // Long enough for several pages.
    QStringList paragraphs;
    // 160 paragraphs fill several PDF pages, so the header and footer are checked beyond the
    // first.
    for (int i = 1; i <= 160; ++i)
        paragraphs << u"Paragraph %1 of the quarterly figures."_s.arg(i);
    w.editor->setPlainText(paragraphs.join(u'\n'));
    QTRY_VERIFY_WITH_TIMEOUT(!w.hasPendingSaves() && w.statusLabel->text() == u"All changes saved"_s, 15000);

    const QString header = u"Northwind Quarterly Header"_s;
    const QString footer = u"Confidential Footer Line"_s;
    // Answered in order, header then footer; the spaces around the header are there to be trimmed.
    QStringList answers{u"  "_s + header + u" "_s, footer};
    QPointer<QDialog> seen;
    QTimer answerer;
    // Polls for the modal QInputDialog; seen keeps one dialog from being answered twice while it
    // is still closing.
    connect(&answerer, &QTimer::timeout, this, [&answers, &seen] {
        auto *input = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!input || input == seen || answers.isEmpty())
            return;
        seen = input;
        input->setTextValue(answers.takeFirst());
        input->accept();
    });
    answerer.start(10);
    QVERIFY(QmTest::clickHeaderCommand(&w, u"Header/Footer"_s));
    QTRY_COMPARE_WITH_TIMEOUT(w.statusLabel->text(), u"Header & footer saved \u2014 applied on PDF/Word export"_s,
                              15000);

    // Typed just before the export: the export waits for its save.
    w.editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(w.editor, u" Closing words"_s);
    // The keystrokes are not yet saved, so the export must wait for that save before opening.
    QVERIFY(w.dirty());
    w.findChild<QToolButton *>(u"exportPdf"_s)->click();
    QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 15000);

    const QByteArray pdf = fetchExport(browser.opened.first());
    QVERIFY(pdf.startsWith("%PDF"));
    QTemporaryDir dir;
    const QString path = dir.filePath(u"export.pdf"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pdf);
    file.close();

    // Compatibility forms undo the typesetter's ligatures ("fi" as one glyph).
    QStringList pages = run(u"pdftotext"_s, {u"-layout"_s, path, u"-"_s})
                            .normalized(QString::NormalizationForm_KC)
                            .split(u'\f');
    // pdftotext ends each page with a form feed, so the split leaves an empty last piece, which is
    // dropped here.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    // At least two pages, so that the check on every page covers more than the first.
    QVERIFY2(pages.size() >= 2, qPrintable(QString::number(pages.size())));
    for (int i = 0; i < pages.size(); ++i) {
        QVERIFY2(pages[i].contains(header), qPrintable(u"page %1"_s.arg(i + 1)));
        QVERIFY2(pages[i].contains(footer), qPrintable(u"page %1"_s.arg(i + 1)));
    }
    QVERIFY(pages.first().contains(u"Paragraph 1 of the quarterly figures."_s));
    QVERIFY(pages.last().contains(u"Paragraph 160 of the quarterly figures. Closing words"_s));

    // Word: one section whose default header and footer hold the texts, so
    // every page shows them.
    w.findChild<QToolButton *>(u"exportWord"_s)->click();
    // The document is clean by now, so the Word export opens at once and no wait is needed.
    QCOMPARE(browser.opened.size(), 2);
    QCOMPARE(browser.opened.last().query(), u"fmt=docx"_s);
    const QByteArray docx = fetchExport(browser.opened.last());
    QVERIFY(docx.startsWith("PK"));
    const QString docxPath = dir.filePath(u"export.docx"_s);
    QFile docxFile(docxPath);
    QVERIFY(docxFile.open(QIODevice::WriteOnly));
    docxFile.write(docx);
    docxFile.close();
    const QString body = run(u"unzip"_s, {u"-p"_s, docxPath, u"word/document.xml"_s});
    // One section and no titlePg mean the default header and footer also apply to the first page.
    QCOMPARE(body.count(u"<w:sectPr"_s), 1);
    QVERIFY(body.contains(u"w:headerReference w:type=\"default\""_s));
    QVERIFY(body.contains(u"w:footerReference w:type=\"default\""_s));
    QVERIFY(!body.contains(u"w:titlePg"_s));
    QVERIFY(run(u"unzip"_s, {u"-p"_s, docxPath, u"word/header1.xml"_s}).contains(header));
    QVERIFY(run(u"unzip"_s, {u"-p"_s, docxPath, u"word/footer1.xml"_s}).contains(footer));
}

QM_TEST_MAIN_PRIVATE_HOME(TstFeaturesE2E)

#include "tst_features_e2e.moc"
