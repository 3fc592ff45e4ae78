// The probe's direct access to its own console input queue (Windows only:
// a POSIX terminal has no records to inject or inspect).
#pragma once

#include <string>

namespace probe {

// Appends the comma-separated records to the console input; false when the
// platform cannot or a record name is unknown.
bool InjectRecords(const std::string& records);
// "<count>" followed by " <record>" for each queued record, without removing them.
std::string DescribeQueue();

}  // namespace probe
