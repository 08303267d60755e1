// The header bar's features of the main window: version history, header and
// footer, export, word count, table of contents and footnotes.

#include "MainWindow.h"

#include "ApiClient.h"
#include "DocTools.h"
#include "DocumentSync.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

const char *const kOpenFirst = QT_TRANSLATE_NOOP("MainWindow", "Open a document first");
const char *const kChangedElsewhere = QT_TRANSLATE_NOOP("MainWindow", "This document was changed elsewhere \u2014 try again");
// Set on the window while a history request is out, so that clicking again
// before it answers does not queue a second dialog.
const char *const kHistoryPending = "qmHistoryPending";
// Set while an export waits for its save: a second click opens no second tab.
const char *const kExportPending = "qmExportPending";
const char *const kExportFailed = QT_TRANSLATE_NOOP("MainWindow", "Couldn't export the document");

// Runs next once the edits of document id are stored: at once when there are
// none. Other documents' saves neither hold it up nor cancel it.
void afterOwnEditsSaved(MainWindow *w, const QString &id, std::function<void(bool ok)> next)
{
    w->sync->flush(id, std::move(next));
}

} // namespace

void MainWindow::exportAs(const QString &fmt)
{
    if (currentId().isEmpty())
        return;
    if (property(kExportPending).toBool())
        return;
    setProperty(kExportPending, true);
    const QUrl url(api->exportUrl(currentId(), fmt), QUrl::TolerantMode);
    // The service exports what it has stored, so the edits on screen go first.
    afterOwnEditsSaved(this, currentId(), [this, url, fmt](bool ok) {
        setProperty(kExportPending, false);
        if (!ok)
            statusLabel->setText(tr("Couldn't save \u2014 export cancelled"));
        else if (!urlOpener(url))
            downloadExport(url, fmt, titleEdit->text());
    });
}

// Without a browser to hand the address to, the export comes down here.
void MainWindow::downloadExport(const QUrl &url, const QString &fmt, const QString &title)
{
    if (property(kExportPending).toBool())
        return;
    setProperty(kExportPending, true);
    api->fetch(url.toString(), [this, fmt, title](const QByteArray &bytes, const ApiOutcome &r) {
        setProperty(kExportPending, false);
        if (!r.ok) {
            statusLabel->setText(tr(kExportFailed));
            return;
        }
        // A title is no path: separators in it would point into other folders.
        QString name = title.trimmed().isEmpty() ? DocumentSync::untitled() : title.trimmed();
        name.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
        const QString suffix = fmt == QLatin1String("docx") ? QStringLiteral(".docx") : QStringLiteral(".pdf");
        const QString filter = fmt == QLatin1String("docx") ? tr("Word document (*.docx)")
                                                            : tr("PDF document (*.pdf)");
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The dialog runs its own event loop, in which the window may go.
        QPointer<MainWindow> self(this);
        const QString path = QFileDialog::getSaveFileName(this, tr("Export"),
                                                          QDir(folder).filePath(name + suffix), filter);
        if (!self || path.isEmpty())
            return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            statusLabel->setText(tr(kExportFailed));
            return;
        }
        statusLabel->setText(tr("Exported to %1").arg(QFileInfo(path).fileName()));
    });
}

void MainWindow::showHistory()
{
    if (currentId().isEmpty()) {
        statusLabel->setText(tr(kOpenFirst));
        return;
    }
    if (property(kHistoryPending).toBool())
        return;
    setProperty(kHistoryPending, true);
    const QString id = currentId();
    api->versions(id, [this, id](const QJsonArray &snapshots, const ApiOutcome &outcome) {
        setProperty(kHistoryPending, false);
        // Another document was opened meanwhile: this history is no longer wanted.
        if (currentId() != id)
            return;
        if (!outcome.ok) {
            statusLabel->setText(tr("Couldn't load the version history"));
            return;
        }

        // Built and run here; destroyed when this callback returns.
        QDialog dlg(this);
        dlg.setWindowTitle(tr("Version history"));
        dlg.resize(340, 400);
        auto *layout = new QVBoxLayout(&dlg);

        QListWidget *rows = nullptr;
        if (snapshots.isEmpty()) {
            layout->addWidget(new QLabel(
                tr("No snapshots yet - versions are captured automatically as you edit "
                   "(about every 5 minutes)."),
                &dlg));
        } else {
            rows = new QListWidget(&dlg);
            for (const QJsonValue &snap : snapshots) {
                const qint64 secs = DocTools::snapshotSeconds(snap.toObject().value(QStringLiteral("ts")));
                auto *item = new QListWidgetItem(DocTools::snapshotLabel(secs), rows);
                item->setData(Qt::UserRole, double(secs));
            }
            layout->addWidget(rows, 1);
        }

        auto *buttons = new QDialogButtonBox(&dlg);
        QPushButton *restoreButton =
            buttons->addButton(tr("Restore selected"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QDialogButtonBox::Close);
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);

        connect(restoreButton, &QPushButton::clicked, &dlg, [this, id, rows, &dlg] {
            const QListWidgetItem *item = rows ? rows->currentItem() : nullptr;
            if (!item)
                return;
            const auto ts = static_cast<long long>(item->data(Qt::UserRole).toDouble());
            QMessageBox ask(QMessageBox::Question, tr("Version history"),
                            tr("Restore the version of %1? The current text stays in the history.")
                                .arg(item->text()),
                            QMessageBox::NoButton, &dlg);
            QPushButton *restore = ask.addButton(tr("Restore"), QMessageBox::AcceptRole);
            QPushButton *cancel = ask.addButton(tr("Cancel"), QMessageBox::RejectRole);
            ask.setDefaultButton(cancel);
            ask.setEscapeButton(cancel);
            ask.exec();
            if (ask.clickedButton() != restore)
                return;
            dlg.accept();
            // Read-only until the restored text is in: anything typed now would
            // be saved over the restored version.
            docSession->setRestoring(true);
            // Edits still waiting to be saved would otherwise be saved by the
            // reload and overwrite the restored content, so they go first.
            afterOwnEditsSaved(this, id, [this, id, ts](bool saved) {
                if (!saved) {
                    docSession->setRestoring(false);
                    statusLabel->setText(tr("Couldn't restore that version"));
                    return;
                }
                const qint64 base = sync->revision(id);
                api->restore(id, ts, base, [this, id, base](const ApiOutcome &restored) {
                    if (restored.httpStatus == 412) {
                        const quint64 reload = docSession->reloadWithStatus(id, tr(kChangedElsewhere));
                        docSession->setRestoring(reload != 0, reload);
                        return;
                    }
                    sync->noteRevision(id, base, restored);
                    if (!restored.ok) {
                        docSession->setRestoring(false);
                        statusLabel->setText(tr("Couldn't restore that version"));
                        return;
                    }
                    // Reloading another document would take the user back to it.
                    if (currentId() == id)
                        docSession->setRestoring(true, sync->open(id));
                    else
                        docSession->setRestoring(false);
                    statusLabel->setText(tr("Version restored"));
                });
            });
        });

        dlg.exec();
    });
}

void MainWindow::editHeaderFooter()
{
    if (currentId().isEmpty()) {
        statusLabel->setText(tr(kOpenFirst));
        return;
    }
    const QString title = tr("Header & footer");
    bool ok = false;
    const QString header = QInputDialog::getText(
        this, title, tr("Header text (shown on every exported page \u2014 blank for none):"),
        QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    const QString footer = QInputDialog::getText(this, title, tr("Footer text:"),
                                                 QLineEdit::Normal, QString(), &ok);
    if (!ok)
        return;
    // Sent on the revision the open edits rest on, so they are stored first.
    const QString id = currentId();
    afterOwnEditsSaved(this, id, [this, id, header, footer](bool) {
        const qint64 base = sync->revision(id);
        api->setMeta(id, header.trimmed(), footer.trimmed(), base, [this, id, base](const ApiOutcome &outcome) {
            if (outcome.httpStatus == 412) {
                docSession->reloadWithStatus(id, tr(kChangedElsewhere));
                return;
            }
            sync->noteRevision(id, base, outcome);
            statusLabel->setText(outcome.ok
                                     ? tr("Header & footer saved \u2014 applied on PDF/Word export")
                                     : tr("Couldn't save header & footer"));
        });
    });
}

void MainWindow::showWordCountStatus()
{
    statusLabel->setText(DocTools::wordCountStatus(editor->toPlainText()));
}

void MainWindow::insertTableOfContents()
{
    if (DocTools::insertTableOfContents(editor->textCursor()))
        statusLabel->setText(tr("Table of contents inserted"));
    else
        statusLabel->setText(tr("Add headings first (Heading 1-3)"));
}

void MainWindow::insertFootnote()
{
    bool ok = false;
    const QString note = QInputDialog::getText(this, tr("Insert footnote"),
                                               tr("Footnote text:"), QLineEdit::Normal,
                                               QString(), &ok)
                             .trimmed();
    if (!ok || note.isEmpty())
        return;
    const int number = DocTools::insertFootnote(editor->textCursor(), note);
    statusLabel->setText(tr("Footnote %1 added").arg(number));
}
