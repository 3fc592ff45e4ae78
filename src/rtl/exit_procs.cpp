/*
 * Keeps the registered procedure pointers in a function-local vector; RunExitProcs pops and calls
 * them newest first until the vector is empty, so a procedure added during the run is also run.
 */
#include "rtl/exit_procs.h"

#include <vector>

namespace tw {

namespace {

std::vector<void (*)()>& Procs() {
  static std::vector<void (*)()> procs;
  return procs;
}

}  // namespace

void AddExitProc(void (*proc)()) { Procs().push_back(proc); }

void RunExitProcs() {
  auto& procs = Procs();
  while (!procs.empty()) {
    auto p = procs.back();
    procs.pop_back();
    p();
  }
}

}  // namespace tw
