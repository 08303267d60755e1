/*
 * A dialog listing the documents in the session's trash. The constructor asks the session to load
 * the trash, trashArrived refills the list through showTrash, and trashChanged triggers a fresh
 * load. Restore and Delete Forever send the current row's id to the session and disable both
 * buttons until the next reload.
 */
#include "TrashDialog.h"

#include "DocTools.h"
#include "DocumentSession.h"
#include "DocumentSync.h"

#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

TrashDialog::TrashDialog(DocumentSession *session, QWidget *parent) : QDialog(parent), session(session)
{
    setWindowTitle(tr("Trash"));
    resize(420, 400);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(tr("Deleted documents are kept here for 30 days."));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    list = new QListWidget;
    list->setObjectName(QStringLiteral("trashList"));
    layout->addWidget(list, 1);
    // Shows loading text until the first showTrash replaces or hides it.
    note = new QLabel(tr("Loading\u2026"));
    layout->addWidget(note);

    auto *buttons = new QDialogButtonBox;
    restoreButton = buttons->addButton(tr("Restore"), QDialogButtonBox::ActionRole);
    deleteButton = buttons->addButton(tr("Delete Forever"), QDialogButtonBox::ActionRole);
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // Enter on a row must not close the dialog.
    restoreButton->setAutoDefault(false);
    deleteButton->setAutoDefault(false);
    // Only the Close button emits rejected; the two ActionRole buttons leave the dialog open.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(restoreButton, &QPushButton::clicked, this, &TrashDialog::restoreSelected);
    connect(deleteButton, &QPushButton::clicked, this, &TrashDialog::deleteSelected);
    connect(list, &QListWidget::currentRowChanged, this, &TrashDialog::updateButtons);

    connect(session, &DocumentSession::trashArrived, this, &TrashDialog::showTrash);
    // Any change reloads the whole list from the session instead of editing rows locally.
    connect(session, &DocumentSession::trashChanged, this, [this] { this->session->loadTrash(); });
    // The list starts empty, so both buttons start disabled.
    updateButtons();
    session->loadTrash();
}

void TrashDialog::showTrash(const QJsonArray &docs, bool ok)
{
    // Clearing deletes the old items, and with them the selection, which is reset below.
    list->clear();
    for (const QJsonValue &v : docs) {
        const QJsonObject o = v.toObject();
        const QString title = o.value(QStringLiteral("title")).toString();
        auto *item = new QListWidgetItem(title.isEmpty() ? DocumentSync::untitled() : title, list);
        // This id is what restore and delete send to the session.
        item->setData(Qt::UserRole, o.value(QStringLiteral("id")).toString());
        const double deleted = o.value(QStringLiteral("deleted")).toDouble();
        // A missing or non-numeric value reads as 0, so no tooltip is set.
        if (deleted > 0)
            item->setToolTip(tr("Deleted %1").arg(DocTools::snapshotLabel(qint64(deleted))));
    }
    // A failed load shows the error; a successful empty load says the trash is empty; otherwise
    // the note is hidden.
    note->setText(!ok ? tr("Couldn't load the trash") : docs.isEmpty() ? tr("Trash is empty") : QString());
    note->setVisible(!note->text().isEmpty());
    if (list->count() > 0)
        list->setCurrentRow(0);
    updateButtons();
}

void TrashDialog::updateButtons()
{
    const bool chosen = list->currentItem() != nullptr;
    restoreButton->setEnabled(chosen);
    deleteButton->setEnabled(chosen);
}

void TrashDialog::restoreSelected()
{
    QListWidgetItem *item = list->currentItem();
    if (!item)
        return;
    session->restoreFromTrash(item->data(Qt::UserRole).toString());
    // Gone from here once the service answers (trashChanged reloads the list).
    restoreButton->setEnabled(false);
    deleteButton->setEnabled(false);
}

void TrashDialog::deleteSelected()
{
    QListWidgetItem *item = list->currentItem();
    if (!item)
        return;
    // The id is read before exec because a reload during the modal loop clears the list and
    // deletes item.
    const QString id = item->data(Qt::UserRole).toString();
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(tr("Trash"));
    box.setTextFormat(Qt::PlainText); // the title is the user's text
    box.setText(tr("Delete \u201C%1\u201D forever? This can't be undone.").arg(item->text()));
    QPushButton *confirm = box.addButton(tr("Delete Forever"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    // Enter and Escape both cancel, so only an explicit click deletes.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() != confirm)
        return;
    session->deleteForever(id);
    restoreButton->setEnabled(false);
    deleteButton->setEnabled(false);
}
