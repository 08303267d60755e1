#pragma once

#include "ApiClient.h"

#include <QEventLoop>
#include <QJsonValue>
#include <QObject>
#include <QPointer>

#include <memory>

// Waits in a local event loop for one ApiClient operation, for the places that
// must hold their caller until the service has answered (sign-in, the Vaultline
// dialog, sign-out). Pass one of the callbacks to the operation, then exec().
// The wait also ends when the client is destroyed (its callbacks then never
// run) or on cancel(). Lives on the stack of the waiting function.
class ApiWait : public QObject
{
public:
    explicit ApiWait(ApiClient *api);

    ApiClient::ObjectCb object();
    ApiClient::ArrayCb array();
    ApiClient::StringCb string();
    ApiClient::DoneCb done();

    // Runs the loop unless the callback has already run. True when it ran.
    bool exec(QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
    void cancel();

    bool arrived() const { return state->arrived; }
    // What the callback received: an object, array or string; Null for done().
    QJsonValue value() const { return state->value; }
    ApiOutcome outcome() const { return state->outcome; }

private:
    // Shared with the callbacks, which may outlive this wait inside the client.
    struct State
    {
        bool arrived = false;
        QJsonValue value;
        ApiOutcome outcome;
        QPointer<QEventLoop> loop;
    };

    static void arrive(const std::shared_ptr<State> &state, const QJsonValue &value, const ApiOutcome &outcome);

    std::shared_ptr<State> state = std::make_shared<State>();
    QEventLoop loop;
};
