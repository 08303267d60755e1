#pragma once

#include <QString>

#include <functional>

class QWidget;

// The Vaultline dialog: open a stored file as a new document, or store the open one.
class DriveDialog
{
public:
    DriveDialog() = delete;

    // What a run of the dialog did.
    enum class Result { Closed, Imported, ImportFailed, Saved, SaveFailed };

    // Loads the listing, runs the modal dialog and performs the chosen action,
    // all before returning; a busy cursor shows while the service is awaited.
    // onImported receives the new document's id after a successful import.
    // A call while another run is under way does nothing and returns Closed.
    // beforeSave, when given, runs before the save request and must call its
    // argument once, with false to abandon the save (SaveFailed); the run waits
    // for it like for the service.
    using BeforeSave = std::function<void(std::function<void(bool ok)> done)>;
    static Result run(QWidget *parent, const QString &app, const QString &docId, const QString &title,
                      std::function<void(QString)> onImported, BeforeSave beforeSave = {});
    // run() for callers that report nothing.
    static void show(QWidget *parent, const QString &app, const QString &docId, const QString &title,
                     std::function<void(QString)> onImported);

    // The status-line text for a result; empty when there is nothing to say.
    static QString statusText(Result result);
};
