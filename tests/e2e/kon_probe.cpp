// Test probe for the console layer: starts it like the program does, then runs
// the steps named by its arguments in order, each printing one result line:
//   readkey      "readkey=<code>"      KonReadKey
//   esc          "esc=<0|1>"           KonEscPressed once
//   escwait      "escwait=<0|1>"       KonEscPressed until true (gives up after 10 s)
//   pending      "pending=<0|1>"       KonKeyPressed
//   window       "window=<KonKeinFenster> <KonHoehe>"
//   sleep:<ms>   (nothing)             pauses, so that sent keys are queued before the next step
//   say:<text>   "<text>"              a marker the harness waits for
//   inject:<r,..> "inject=<0|1>"       Windows: puts console input records in its own queue
//   queue        "queue=<n> <r>..."    Windows: the records still queued, not consumed
// Records: X+ X- a+ a- Shift+ Shift- Esc+ Esc- (Esc with character 27), Esc0+ Esc0-
// (character 0, as Wine reports it), mouse.
#include <chrono>
#include <string>
#include <thread>

#include "TwKonsole/TwKonsole.h"
#include "kon_probe_queue.h"
#include "platform/console.h"
#include "rtl/text.h"

namespace {

void Say(const std::string& line) { tw::KonWriteLn(tw::U(line)); }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int Step(const std::string& step) {
  using std::chrono::steady_clock;
  if (step == "readkey") {
    Say("readkey=" + std::to_string(int(tw::KonReadKey())));
  } else if (step == "esc") {
    Say(std::string("esc=") + (tw::KonEscPressed() ? "1" : "0"));
  } else if (step == "escwait") {
    const auto end = steady_clock::now() + std::chrono::seconds(10);
    bool seen = false;
    while (!seen && steady_clock::now() < end) {
      seen = tw::KonEscPressed();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Say(std::string("escwait=") + (seen ? "1" : "0"));
  } else if (step == "pending") {
    Say(std::string("pending=") + (tw::KonKeyPressed() ? "1" : "0"));
  } else if (step == "window") {
    Say("window=" + std::to_string(int(tw::KonKeinFenster)) + " " + std::to_string(tw::KonHoehe));
  } else if (StartsWith(step, "sleep:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.substr(6))));
  } else if (StartsWith(step, "say:")) {
    Say(step.substr(4));
  } else if (StartsWith(step, "inject:")) {
    Say(std::string("inject=") + (probe::InjectRecords(step.substr(7)) ? "1" : "0"));
  } else if (step == "queue") {
    Say("queue=" + probe::DescribeQueue());
  } else {
    Say("unknown step " + step);
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tw::KonStart();
  int rc = 0;
  for (int i = 1; i < argc && rc == 0; ++i) rc = Step(argv[i]);
  tw::platform::FlushOutput();
  return rc;
}
