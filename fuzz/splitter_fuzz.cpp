// TParamClass over arbitrary argument arrays and process arguments, against a
// model written from the splitting rules, plus invariants of its output.
//
// Input: a flag byte (bit 0: switches only at the start of an argument; bit 1:
// upper-case the switch letter; bit 2: divide the process's arguments; bits
// 3-4: the switch characters: "/", "-", both, or a count byte and that many
// codes), then the elements (texts as fuzz::Input reads them).
#include <string>
#include <vector>

#include "TwParameter/TwParameter.h"
#include "fuzz_support.h"
#include "platform/system.h"

namespace {

using fuzz::Fail;
using fuzz::Text;
using fuzz::TextView;
using tw::SchalterPosition;
using tw::TCharSet;

struct Split {
  std::vector<Text> dateien, parameter;
};

bool Blank(char16_t c) { return c <= 32; }

Text ModelTrim(TextView s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return Text(s);
}

bool Member(char16_t c, const TCharSet& set) { return c < 256 && set[c]; }

void File(Split& out, TextView raw, bool isSwitch, bool upper) {
  Text piece = ModelTrim(raw);
  if (piece.empty()) return;
  if (!isSwitch) {
    out.dateien.push_back(piece);
    return;
  }
  if (upper && piece.size() >= 2) piece[1] = tw::AnsiUpperCase(piece.substr(1, 1))[0];
  out.parameter.push_back(piece);
}

// Windows rule: the text before the first switch character is a file
// argument; each switch character starts a switch argument that runs to the
// next one.
void SplitAnywhere(Split& out, TextView element, const TCharSet& set, bool upper) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < element.size(); ++i)
    if (Member(element[i], set)) starts.push_back(i);
  size_t first = starts.empty() ? element.size() : starts[0];
  File(out, element.substr(0, first), false, upper);
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : element.size();
    File(out, element.substr(starts[k], end - starts[k]), true, upper);
  }
}

// POSIX rule: the trimmed element is one argument, a switch when it begins
// with a switch character.
void SplitAtStart(Split& out, TextView element, const TCharSet& set, bool upper) {
  Text t = ModelTrim(element);
  File(out, t, !t.empty() && Member(t[0], set), upper);
}

Split Model(const std::vector<Text>& elements, const TCharSet& set, bool upper, SchalterPosition pos) {
  Split out;
  for (const Text& e : elements) {
    if (pos == SchalterPosition::Ueberall)
      SplitAnywhere(out, e, set, upper);
    else
      SplitAtStart(out, e, set, upper);
  }
  return out;
}

// The process's arguments: each trimmed, the non-empty ones joined with "|"
// (one after every non-empty argument but the last argument), then divided at
// every "|" into the non-empty fields.
std::vector<Text> ModelProcessElements(const std::vector<Text>& args) {
  Text joined;
  for (size_t i = 0; i < args.size(); ++i) {
    Text a = ModelTrim(args[i]);
    if (a.empty()) continue;
    joined += a;
    if (i + 1 < args.size()) joined += u'|';
  }
  std::vector<Text> fields;
  Text field;
  for (char16_t c : joined) {
    if (c == u'|') {
      if (!field.empty()) fields.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// The entries occur in the elements in order, without overlapping; only the
// upper-cased switch letter may differ from the command line.
void CheckOrder(const std::vector<Text>& entries, const std::vector<Text>& elements, bool isSwitch) {
  size_t el = 0, off = 0;
  for (const Text& e : entries) {
    bool found = false;
    for (; el < elements.size() && !found; ++el, off = 0) {
      const Text& s = elements[el];
      for (size_t at = off; at + e.size() <= s.size(); ++at) {
        bool same = true;
        for (size_t i = 0; i < e.size() && same; ++i)
          same = e[i] == s[at + i] || (isSwitch && i == 1 && e[i] == tw::UpperUnit(s[at + i]));
        if (same) {
          off = at + e.size();
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (!found) {
      fuzz::Print("entry", e);
      Fail("an entry is not found in order in the command line");
    }
  }
}

void CheckInvariants(const Split& got, const std::vector<Text>& elements, const TCharSet& set,
                     SchalterPosition pos) {
  bool blankSwitchChar = false;
  for (int c = 0; c <= 32; ++c) blankSwitchChar |= set[size_t(c)];
  for (const std::vector<Text>* list : {&got.dateien, &got.parameter}) {
    for (const Text& e : *list) {
      if (e.empty()) Fail("empty entry");
      if (Blank(e.front()) || Blank(e.back())) Fail("entry not trimmed");
    }
  }
  // A blank switch character is trimmed away, so these hold only without one.
  if (!blankSwitchChar) {
    for (const Text& e : got.parameter)
      if (!Member(e[0], set)) Fail("switch argument without a leading switch character");
    if (pos == SchalterPosition::Ueberall)
      for (const Text& e : got.dateien)
        for (char16_t c : e)
          if (Member(c, set)) Fail("file argument holding a switch character");
  }
  CheckOrder(got.dateien, elements, false);
  CheckOrder(got.parameter, elements, true);
}

Split Read(const tw::TParamClass& p) {
  Split s;
  for (int i = 1; i <= p.DateienCount(); ++i) s.dateien.push_back(p.Dateien(i));
  for (int i = 1; i <= p.ParameterCount(); ++i) s.parameter.push_back(p.Parameter(i));
  // Out of range reads give the empty text.
  for (int i : {-1, 0, p.DateienCount() + 1})
    if (!p.Dateien(i).empty()) Fail("Dateien out of range not empty");
  for (int i : {-1, 0, p.ParameterCount() + 1})
    if (!p.Parameter(i).empty()) Fail("Parameter out of range not empty");
  return s;
}

void Compare(const char* what, const std::vector<Text>& got, const std::vector<Text>& want) {
  if (got == want) return;
  for (const Text& t : got) fuzz::Print("got ", t);
  for (const Text& t : want) fuzz::Print("want", t);
  Fail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const SchalterPosition pos = (flags & 1) ? SchalterPosition::NurAmAnfang : SchalterPosition::Ueberall;
  const bool upper = flags & 2;
  const bool processArgs = flags & 4;
  TCharSet set;
  switch ((flags >> 3) & 3) {
    case 0: set.set('/'); break;
    case 1: set.set('-'); break;
    case 2: set.set('/'); set.set('-'); break;
    default:
      for (int n = in.Byte() % 5; n > 0; --n) set.set(in.Byte());
  }
  std::vector<Text> elements;
  while (!in.Empty() && elements.size() < 32) elements.push_back(in.ReadText());

  std::vector<Text> divided;  // what the splitter divides, for the invariants
  Split want;
  if (processArgs) {
    // argv holds bytes without NUL; the platform reads them as UTF-8 with
    // invalid bytes escaped.
    std::vector<std::string> bytes;
    std::vector<Text> args;
    for (const Text& e : elements) {
      std::string b = tw::ToUtf8Escaped(e);
      std::erase(b, '\0');
      bytes.push_back(b);
      args.push_back(tw::FromUtf8Escaped(b));
    }
    std::vector<char*> argv{const_cast<char*>("textwechsler")};
    for (std::string& b : bytes) argv.push_back(b.data());
    tw::platform::InitArguments(int(argv.size()), argv.data());
    divided = ModelProcessElements(args);
    want = Model(divided, set, upper, pos);
    elements.clear();
  } else {
    // An empty array divides the process's arguments: make those empty.
    char* argv0[] = {const_cast<char*>("textwechsler")};
    tw::platform::InitArguments(1, argv0);
    divided = elements;
    want = Model(elements, set, upper, pos);
  }

  const tw::TParamClass p(elements, set, upper, pos);
  const Split got = Read(p);
  Compare("file arguments differ from the model", got.dateien, want.dateien);
  Compare("switch arguments differ from the model", got.parameter, want.parameter);
  CheckInvariants(got, divided, set, pos);
  return 0;
}
