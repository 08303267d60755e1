#pragma once

#include <QCoreApplication>
#include <QFont>
#include <QString>

class QPrinter;
class QTextDocument;
class QWidget;

// Prints an editor's document as the service's PDF export lays out its
// pages: A4-like margins (20 mm at the sides, 25 mm above and below), the
// document's header above the text, its footer and "Page i of n" below it.
// The text is printed from a copy of the document, so nothing that is only
// drawn on screen (spell-check underlines, the selection, the cursor) reaches
// paper. Reads the document only while print() runs.
class DocumentPrinter
{
    Q_DECLARE_TR_FUNCTIONS(DocumentPrinter)
public:
    // font is the editor's: the text's default and, smaller, the page texts'.
    DocumentPrinter(const QTextDocument *document, const QFont &font);

    void setHeader(const QString &text) { header = text; }
    void setFooter(const QString &text) { footer = text; }
    // From this many pages on, printing shows a progress dialog with Cancel
    // (over parent). 101 unless changed.
    void setProgressFrom(int pages) { progressFrom = pages; }

    // Prints every page to printer (its page size and resolution; the margins
    // are the export's). False when the user cancelled or the printer failed.
    bool print(QPrinter *printer, QWidget *parent = nullptr);
    // The pages of the last print.
    int pageCount() const { return pages; }
    // The last print ended because the user chose Cancel.
    bool cancelled() const { return wasCancelled; }

private:
    const QTextDocument *source;
    QFont font;
    QString header;
    QString footer;
    int progressFrom = 101;
    int pages = 0;
    bool wasCancelled = false;
};
