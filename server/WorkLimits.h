#pragma once

#include <QDeadlineTimer>

// Bounds of one export or import job, for the code that does the work: the
// job's deadline is set on the thread that runs it, and long loops look at it.
namespace WorkLimits {

// Elements nested deeper than this in an imported file refuse the import.
constexpr int kMaxNesting = 256;

void setDeadline(const QDeadlineTimer &deadline);
// True once the deadline of the job on this thread has passed.
bool deadlinePassed();

} // namespace WorkLimits
