/*
 * These tests print an Editor's document through DocumentPrinter into PDF files in a temporary
 * directory, then inspect the files with command-line tools: pdfinfo for the page count, pdftotext
 * for each page's text and pdftoppm for a grey bitmap. A fresh Editor is made before each test and
 * dropped after it. fillThreePages grows the text until a trial print gives exactly three pages.
 * The tests then print again with a header, a footer or progress settings and compare what the
 * tools read back.
 */
#include "DocumentPrinter.h"
#include "Editor.h"
#include "WidgetTestKit.h"

#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QtTest>

namespace {

// Underlines every word in red, as a spell checker draws: formats of the
// layout only, never of the document.
class RedUnderlines : public QSyntaxHighlighter
{
public:
    using QSyntaxHighlighter::QSyntaxHighlighter;

protected:
    void highlightBlock(const QString &text) override
    {
        QTextCharFormat red;
        red.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        red.setUnderlineColor(Qt::red);
        red.setForeground(Qt::red);
        // The range covers the whole block, so an empty block gets no format.
        setFormat(0, int(text.size()), red);
    }
};

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // Any failure gives an empty string: a run longer than 30000 ms, a crash or a nonzero exit
    // code. Callers' contains() checks then fail and print that empty text.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Printing to a PDF file, read back with poppler's tools.
class TestDocumentPrinter : public QObject
{
    Q_OBJECT

private:
    // One directory serves every test, and each test writes under its own file names.
    QTemporaryDir dir;
    std::unique_ptr<Editor> editor;

    // Lines "Line 1", "Line 2", ... until the text fills exactly three pages.
    bool fillThreePages(QPrinter &printer)
    {
        QTextCursor c(editor->document());
        for (int n = 1; n < 1000; ++n) {
            if (n > 1)
                c.insertBlock();
            c.insertText(QStringLiteral("Line %1").arg(n));
            // The page count is checked only after every tenth line, so the result holds a
            // multiple of ten lines. If ten more lines jump from two pages to four, the helper
            // returns false instead of trying fewer. The last check happens at 990 lines.
            if (n % 10)
                continue;
            // The trial printer has no header or footer, and each trial print writes the printer's
            // output file that the later print of the test replaces.
            DocumentPrinter pages(editor->document(), editor->font());
            if (!pages.print(&printer))
                return false;
            if (pages.pageCount() == 3)
                return true;
            if (pages.pageCount() > 3)
                return false;
        }
        return false;
    }

    void pdfPrinter(QPrinter &printer, const QString &file)
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(file));
        // A fixed A4 size keeps the page count independent of the system's default paper size.
        printer.setPageSize(QPageSize(QPageSize::A4));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            QSKIP("pdftotext and pdfinfo (poppler-utils) are needed");
        QVERIFY(dir.isValid());
    }
    void init() { editor = std::make_unique<Editor>(); }
    void cleanup() { editor.reset(); }

    // Three pages: each carries the header, the footer and its number, and
    // every line of the text is on exactly one of them.
    void threePages()
    {
        QPrinter printer(QPrinter::HighResolution);
        pdfPrinter(printer, QStringLiteral("three.pdf"));
        QVERIFY(fillThreePages(printer));
        const int lines = editor->document()->blockCount();

        DocumentPrinter pages(editor->document(), editor->font());
        pages.setHeader(QStringLiteral("Quarterly report"));
        pages.setFooter(QStringLiteral("Confidential"));
        QVERIFY(pages.print(&printer));
        QCOMPARE(pages.pageCount(), 3);

        const QString pdf = dir.filePath(QStringLiteral("three.pdf"));
        const QString info = run(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(info));
        const QString text = run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        // pdftotext ends each page with a form feed, so "a\fb\fc\f" splits into four pieces, the
        // last one empty, and that empty piece is dropped.
        QStringList perPage = text.split(QLatin1Char('\f'));
        if (perPage.size() > 3 && perPage.constLast().trimmed().isEmpty())
            perPage.removeLast();
        QCOMPARE(perPage.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QString &page = perPage.at(i);
            QVERIFY2(page.contains(QLatin1String("Quarterly report")), qPrintable(page));
            QVERIFY2(page.contains(QLatin1String("Confidential")), qPrintable(page));
            QVERIFY2(page.contains(QStringLiteral("Page %1 of 3").arg(i + 1)), qPrintable(page));
        }
        QVERIFY(perPage.at(0).contains(QRegularExpression(QStringLiteral("\\bLine 1\\b"))));
        QVERIFY(perPage.at(2).contains(QRegularExpression(QStringLiteral("\\bLine %1\\b").arg(lines))));
        for (int n = 1; n <= lines; ++n) {
            const QRegularExpression line(QStringLiteral("\\bLine %1\\b").arg(n));
            // Exactly one match per line means no line is lost or repeated across a page break.
            QCOMPARE(int(text.count(line)), 1);
        }
    }

    // What is only drawn on screen (a highlighter's underlines, the selection)
    // never reaches paper: the pages look the same with and without it.
    void screenOnlyDrawingIsNotPrinted()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            QSKIP("pdftoppm (poppler-utils) is needed");
        editor->setPlainText(QStringLiteral("Teh quick brown fox\nsecond line"));
        // Each call prints with a header into name.pdf and rasterises it at 40 dpi in grey.
        // Because of -singlefile, pdftoppm writes name.pgm with no page suffix. The call returns
        // the image's bytes, or nothing if printing fails or no image was written.
        const auto render = [&](const QString &name) {
            QPrinter printer(QPrinter::HighResolution);
            pdfPrinter(printer, name + QStringLiteral(".pdf"));
            DocumentPrinter pages(editor->document(), editor->font());
            pages.setHeader(QStringLiteral("H"));
            if (!pages.print(&printer))
                return QByteArray();
            run(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("40"), QStringLiteral("-gray"),
                                             QStringLiteral("-singlefile"), dir.filePath(name + QStringLiteral(".pdf")),
                                             dir.filePath(name)});
            QFile image(dir.filePath(name + QStringLiteral(".pgm")));
            return image.open(QIODevice::ReadOnly) ? image.readAll() : QByteArray();
        };
        const QByteArray plain = render(QStringLiteral("plain"));
        QVERIFY(!plain.isEmpty());
        auto *marks = new RedUnderlines(editor->document());
        // A selection is on screen as well, so byte-identical images show that neither the
        // highlighting nor the selection reaches the page.
        editor->selectAll();
        const QByteArray drawn = render(QStringLiteral("drawn"));
        QVERIFY(plain == drawn);
        // The highlighter did draw: the same formats made part of the text are printed.
        delete marks;
        QTextCharFormat red;
        red.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        red.setForeground(Qt::red);
        QTextCursor all(editor->document());
        all.select(QTextCursor::Document);
        // mergeCharFormat adds the underline and the colour to the stored text and keeps its other
        // properties.
        all.mergeCharFormat(red);
        // The bitmap does change for stored formats, so the equality above does not come from the
        // rendering ignoring formats.
        QVERIFY(render(QStringLiteral("stored")) != plain);
    }

    // A long print shows its progress; Cancel stops it.
    void cancel()
    {
        QPrinter printer(QPrinter::HighResolution);
        pdfPrinter(printer, QStringLiteral("cancelled.pdf"));
        // The three-page text is what makes the print long enough for the progress dialog that the
        // timer looks for.
        QVERIFY(fillThreePages(printer));
        DocumentPrinter pages(editor->document(), editor->font());
        pages.setProgressFrom(2);
        QString label;
        QTimer poll; // checks on every pass of the event loop the progress dialog runs
        connect(&poll, &QTimer::timeout, this, [&] {
            // The dialog is modal, so it is found as the active modal widget. Its label is
            // recorded before the dialog is cancelled.
            if (auto *d = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget())) {
                label = d->labelText();
                d->cancel();
            }
        });
        // An interval of 0 fires whenever the event loop is idle.
        poll.start(0);
        // A cancelled print returns false, and cancelled() tells it apart from other failures.
        QVERIFY(!pages.print(&printer));
        QVERIFY(pages.cancelled());
        // The label ends in a single ellipsis character, not three dots.
        QCOMPARE(label, QStringLiteral("Printing\u2026"));
    }
};

QM_TEST_MAIN_PRIVATE_HOME(TestDocumentPrinter)
#include "tst_documentprinter.moc"
