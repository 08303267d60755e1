#include "WorkLimits.h"

namespace {
thread_local QDeadlineTimer current(QDeadlineTimer::Forever);
}

void WorkLimits::setDeadline(const QDeadlineTimer &deadline)
{
    current = deadline;
}

bool WorkLimits::deadlinePassed()
{
    return current.hasExpired();
}
