// Printing and print preview of the main window's open document.

#include "MainWindow.h"

#include "ApiClient.h"
#include "DocumentPrinter.h"

#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

namespace {

// Set on the window while the header and footer are asked for, so that a
// second Ctrl+P before the answer opens no second dialog.
const char *const kPrintPending = "qmPrintPending";

} // namespace

void MainWindow::printDocument(bool preview)
{
    if (currentId().isEmpty()) {
        statusLabel->setText(tr("Open a document first"));
        return;
    }
    if (property(kPrintPending).toBool())
        return;
    setProperty(kPrintPending, true);
    const QString id = currentId();
    // The pages carry the header and footer as the service's export does; it
    // keeps them, so they are read afresh. Without an answer the text is
    // printed without them.
    api->meta(id, [this, id, preview](const QJsonObject &meta, const ApiOutcome &outcome) {
        setProperty(kPrintPending, false);
        if (currentId() != id)
            return;
        DocumentPrinter pages(editor->document(), editor->font());
        if (outcome.ok) {
            pages.setHeader(meta.value(QStringLiteral("header")).toString());
            pages.setFooter(meta.value(QStringLiteral("footer")).toString());
        }
        QPrinter printer(QPrinter::HighResolution);
        printer.setDocName(titleEdit->text().isEmpty() ? DocumentSync::untitled() : titleEdit->text());
        if (preview) {
            QPrintPreviewDialog dialog(&printer, this);
            connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                    [&pages, &dialog](QPrinter *target) { pages.print(target, &dialog); });
            dialog.exec();
        } else {
            QPrintDialog dialog(&printer, this);
            dialog.setWindowTitle(tr("Print"));
            if (dialog.exec() == QDialog::Accepted && !pages.print(&printer, this))
                statusLabel->setText(pages.cancelled() ? tr("Printing cancelled") : tr("Couldn't print the document"));
        }
        // As after any other command, the keyboard is back in the text.
        editor->setFocus(Qt::OtherFocusReason);
    });
}
