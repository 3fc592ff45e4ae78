/*
 * POSIX stubs: injection always fails and the queue reports "unsupported".
 */
#include "kon_probe_queue.h"

namespace probe {

bool InjectRecords(const std::string&) { return false; }
std::string DescribeQueue() { return "unsupported"; }

}  // namespace probe
