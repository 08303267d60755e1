/*
 * Lets a caller block until one ApiClient callback fires. Each callback captures the shared State,
 * stores the answer in it, and quits the loop that exec() runs.
 */
#include "ApiWait.h"

ApiWait::ApiWait(ApiClient *api)
{
    // State holds only a guarded pointer to the loop, so a callback that runs after this wait is
    // gone just stores its result.
    state->loop = &loop;
    connect(api, &QObject::destroyed, &loop, &QEventLoop::quit);
}

void ApiWait::arrive(const std::shared_ptr<State> &state, const QJsonValue &value, const ApiOutcome &outcome)
{
    state->arrived = true;
    state->value = value;
    state->outcome = outcome;
    if (state->loop)
        state->loop->quit();
}

ApiClient::ObjectCb ApiWait::object()
{
    return [s = state](const QJsonObject &v, const ApiOutcome &o) { arrive(s, v, o); };
}

ApiClient::ArrayCb ApiWait::array()
{
    return [s = state](const QJsonArray &v, const ApiOutcome &o) { arrive(s, v, o); };
}

ApiClient::StringCb ApiWait::string()
{
    return [s = state](const QString &v, const ApiOutcome &o) { arrive(s, v, o); };
}

ApiClient::DoneCb ApiWait::done()
{
    return [s = state](const ApiOutcome &o) { arrive(s, QJsonValue(), o); };
}

bool ApiWait::exec(QEventLoop::ProcessEventsFlags flags)
{
    // If the callback already ran, the loop is not entered, so exec() does not wait for a quit
    // that has already happened.
    if (!state->arrived)
        loop.exec(flags);
    return state->arrived;
}

void ApiWait::cancel()
{
    loop.quit();
}
