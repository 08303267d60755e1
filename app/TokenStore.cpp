#include "TokenStore.h"

#include <QEventLoop>
#include <qt6keychain/keychain.h>

#include <memory>

namespace TokenStore {
namespace {

const QString kService = QStringLiteral("Quillmark Documents");
const QString kKey = QStringLiteral("token");

// Starts the job and waits for it in a local event loop. The job is owned
// here (no auto-delete) so its result can be read after finished.
QKeychain::Error runJob(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(kKey);
    // The connection below dies with loop, before the locals it writes.
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&loop, &done] {
        done = true;
        loop.quit();
    });
    job.start();
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return job.error();
}

Status statusOf(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return Status::Ok;
    case QKeychain::EntryNotFound:
        return Status::NotFound;
    default:
        // No backend, no bus, a locked keyring the user would not open:
        // for the client all of these mean the token cannot be kept.
        return Status::Unavailable;
    }
}

} // namespace

ReadResult read()
{
    QKeychain::ReadPasswordJob job(kService);
    const Status status = statusOf(runJob(job));
    ReadResult result;
    result.status = status;
    if (status == Status::Ok)
        result.token = job.textData();
    return result;
}

Status write(const QString &token)
{
    QKeychain::WritePasswordJob job(kService);
    job.setTextData(token);
    return statusOf(runJob(job));
}

Status remove()
{
    QKeychain::DeletePasswordJob job(kService);
    return statusOf(runJob(job));
}

} // namespace TokenStore
