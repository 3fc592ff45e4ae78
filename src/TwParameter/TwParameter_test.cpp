/*
 * Checks how TParamClass sorts arguments into files and switches under both switch rules, with and
 * without upper-casing. It also checks how the 1-based getters answer out of range, and how
 * ParameterTrennen and ParameterVerbinden cut and join bar-separated lines. Case tables feed
 * ExpectSplit, which builds one TParamClass per case and compares both lists read back through the
 * getters. The fixture at the end sets the process arguments on POSIX so that the constructor's
 * empty-array path can be tested.
 */
#include "TwParameter/TwParameter.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "platform/system.h"
#include "testing/test_support.h"

namespace tw {
namespace {

using tw::testing::kPosixBuild;

// Builds a switch set from the given characters; every character the tests pass is below 256.
TCharSet Zeichen(std::u16string_view chars) {
  TCharSet set;
  for (char16_t c : chars) set.set(c);
  return set;
}

struct SplitCase {
  const char* name;
  std::vector<Text> args;
  std::vector<Text> dateien, parameter;
};

// Reads entries back through the public getters, from index 1 up to the count, so the tests also
// exercise the 1-based index translation.
std::vector<Text> Dateien(const TParamClass& p) {
  std::vector<Text> r;
  for (int i = 1; i <= p.DateienCount(); ++i) r.push_back(p.Dateien(i));
  return r;
}
std::vector<Text> Parameter(const TParamClass& p) {
  std::vector<Text> r;
  for (int i = 1; i <= p.ParameterCount(); ++i) r.push_back(p.Parameter(i));
  return r;
}

// SCOPED_TRACE names the case in any failure, since all rows of a table run inside one test.
void ExpectSplit(const SplitCase& c, const TCharSet& set, bool gbs, SchalterPosition pos) {
  SCOPED_TRACE(c.name);
  const TParamClass p(c.args, set, gbs, pos);
  EXPECT_EQ(Dateien(p), c.dateien);
  EXPECT_EQ(Parameter(p), c.parameter);
}

// Windows rule: a switch character starts a switch anywhere in an element.
TEST(TParamClass, SwitchAnywhereInAnElement) {
  const SplitCase cases[] = {
      {"file and two switches",
       {u"x:\\test\\*.txt", u"/L:Belassene.txt", u"/g"},
       {u"x:\\test\\*.txt"},
       {u"/L:Belassene.txt", u"/G"}},
      {"quoted blanks trimmed", {u"  abc  "}, {u"abc"}, {}},
      {"blank only", {u"   ", u"\t\r\n"}, {}, {}},
      {"file then switch", {u"abc/v"}, {u"abc"}, {u"/V"}},
      {"two switches in one element", {u"/v/g"}, {}, {u"/V", u"/G"}},
      {"blank inside a switch stays", {u"/e: Neu.txt"}, {}, {u"/E: Neu.txt"}},
      {"lone switch character", {u"/"}, {}, {u"/"}},
      {"two lone switch characters", {u"//"}, {}, {u"/", u"/"}},
      {"umlaut upper-cased", {u"/\u00E4"}, {}, {u"/\u00C4"}},
      {"question mark", {u"/?"}, {}, {u"/?"}},
      {"only the second character", {u"/ex"}, {}, {u"/Ex"}},
      {"switch trimmed", {u"  /v  "}, {}, {u"/V"}},
      {"text after a switch is part of it", {u"a /v b"}, {u"a"}, {u"/V b"}},
      {"dash is no switch here", {u"my-file.txt"}, {u"my-file.txt"}, {}},
      {"no split at | in a given array", {u"a|b"}, {u"a|b"}, {}},
      {"order kept", {u"/x", u"a", u"/y", u"b"}, {u"a", u"b"}, {u"/X", u"/Y"}},
      // Character 0x12F has 0x2F ("/") as its low byte but is above 255.
      {"code above 255 is never a switch", {u"a\u012Fb"}, {u"a\u012Fb"}, {}},
  };
  // All rows here use "/" as the switch character, with upper-casing and the anywhere rule.
  for (const SplitCase& c : cases) ExpectSplit(c, Zeichen(u"/"), true, SchalterPosition::Ueberall);
}

TEST(TParamClass, SeveralSwitchCharactersAndNoUpperCasing) {
  ExpectSplit({"two characters", {u"a-b/c"}, {u"a"}, {u"-B", u"/C"}}, Zeichen(u"/-"), true,
              SchalterPosition::Ueberall);
  ExpectSplit({"case kept", {u"/g", u"/\u00E4x"}, {}, {u"/g", u"/\u00E4x"}}, Zeichen(u"/"), false,
              SchalterPosition::Ueberall);
  // With an empty set nothing is a switch, so every element becomes a file.
  ExpectSplit({"empty set", {u"/g", u"-v"}, {u"/g", u"-v"}, {}}, TCharSet(), true,
              SchalterPosition::Ueberall);
}

// POSIX rule: "-" starts a switch only at the start of an element.
TEST(TParamClass, SwitchOnlyAtTheStartOfAnElement) {
  const SplitCase cases[] = {
      {"file name with a dash", {u"my-file.txt"}, {u"my-file.txt"}, {}},
      {"switches", {u"-g", u"-v"}, {}, {u"-G", u"-V"}},
      {"value with a dash", {u"-e:neu-datei.txt"}, {}, {u"-E:neu-datei.txt"}},
      {"blank inside stays", {u"-e: Neu.txt"}, {}, {u"-E: Neu.txt"}},
      {"one switch per element", {u"-v-g"}, {}, {u"-V-g"}},
      {"trimmed first", {u"  -v  "}, {}, {u"-V"}},
      {"dash after text", {u"a -v"}, {u"a -v"}, {}},
      {"lone dash", {u"-"}, {}, {u"-"}},
      {"long help", {u"--help"}, {}, {u"--help"}},
      {"umlaut upper-cased", {u"-\u00E4"}, {}, {u"-\u00C4"}},
      {"slash is a folder delimiter", {u"/tmp/a.txt"}, {u"/tmp/a.txt"}, {}},
      {"blank only", {u"  "}, {}, {}},
      {"no split at | in a given array", {u"a|b"}, {u"a|b"}, {}},
      {"order kept",
       {u"-s:such.txt", u"ordner/*.txt", u"-g"},
       {u"ordner/*.txt"},
       {u"-S:such.txt", u"-G"}},
  };
  // These rows use "-" with upper-casing and the start-only rule; the case-kept row after them
  // checks the same rule without upper-casing.
  for (const SplitCase& c : cases)
    ExpectSplit(c, Zeichen(u"-"), true, SchalterPosition::NurAmAnfang);
  ExpectSplit({"case kept", {u"-g"}, {}, {u"-g"}}, Zeichen(u"-"), false,
              SchalterPosition::NurAmAnfang);
}

TEST(TParamClass, GettersOutOfRangeGiveTheEmptyText) {
  const TParamClass p({u"a", u"b", u"/x"}, Zeichen(u"/"), true);
  ASSERT_EQ(p.DateienCount(), 2);
  ASSERT_EQ(p.ParameterCount(), 1);
  // Index 0 and the negative values fall below the lower bound of 1, while count plus one and
  // INT_MAX lie above the count; each one yields the empty text.
  for (int i : {0, -1, 3, INT_MIN, INT_MAX}) EXPECT_EQ(p.Dateien(i), u"") << i;
  for (int i : {0, -1, 2, INT_MIN, INT_MAX}) EXPECT_EQ(p.Parameter(i), u"") << i;
  EXPECT_EQ(p.Dateien(1), u"a");
  EXPECT_EQ(p.Dateien(2), u"b");
  EXPECT_EQ(p.Parameter(1), u"/X");
}

TEST(ParameterTrennen, FieldsBetweenBarsWithoutEmptyOnesOrTrimming) {
  const struct {
    Text zeile;
    std::vector<Text> teile;
  } cases[] = {
      {u"a|b", {u"a", u"b"}},
      {u"a|b|", {u"a", u"b"}},
      {u"|", {}},
      {u"|||", {}},
      {u"||a||b||", {u"a", u"b"}},
      {u" a | b ", {u" a ", u" b "}},
      {u"/v|abc", {u"/v", u"abc"}},
  };
  for (const auto& c : cases) {
    // The non-empty starting vector checks that ParameterTrennen clears its output before filling
    // it.
    std::vector<Text> teile = {u"alt"};
    ParameterTrennen(c.zeile, teile);
    EXPECT_EQ(teile, c.teile) << ::testing::PrintToString(c.zeile);
  }
  // A non-empty line is returned unchanged, bars included.
  EXPECT_EQ(ParameterVerbinden(u"a|b"), u"a|b");
}

TEST(ParameterTrennen, SplitLineDividesIntoFilesAndSwitches) {
  const struct {
    Text zeile;
    std::vector<Text> dateien, parameter;
  } cases[] = {
      {u"a|b", {u"a", u"b"}, {}},
      {u"/v|abc", {u"abc"}, {u"/V"}},  // the bar ends the switch
      {u"abc/g|x", {u"abc", u"x"}, {u"/G"}},
  };
  for (const auto& c : cases) {
    std::vector<Text> teile;
    ParameterTrennen(c.zeile, teile);
    // The fields from ParameterTrennen are split again at switch characters inside each field, so
    // "abc/g" gives both a file and a switch.
    const TParamClass p(teile, Zeichen(u"/"), true);
    EXPECT_EQ(Dateien(p), c.dateien) << ::testing::PrintToString(c.zeile);
    EXPECT_EQ(Parameter(p), c.parameter) << ::testing::PrintToString(c.zeile);
  }
}

// The process's own arguments: each trimmed, the non-empty ones joined with
// "|" and split there again. POSIX takes them from argv, so a test can set
// them; Windows reads its real command line.
class ProzessArgumente : public ::testing::Test {
 protected:
  void SetUp() override {
    // On Windows the arguments come from the real command line, which a test cannot set.
    if (!kPosixBuild) GTEST_SKIP() << "arguments come from the real command line";
  }
  // Resetting to the program name alone keeps the arguments set here out of later tests.
  void TearDown() override { Setze({}); }

  static void Setze(std::vector<std::string> args) {
    // The program name goes first as argv[0], and the array ends with a null pointer, as argv
    // does.
    args.insert(args.begin(), "textwechsler");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    platform::InitArguments(int(args.size()), argv.data());
  }
};

TEST_F(ProzessArgumente, AreJoinedTrimmedAndSplitAtBars) {
  const struct {
    std::vector<std::string> args;
    Text verbunden;
    std::vector<Text> dateien, parameter;
  } cases[] = {
      {{}, u"", {}, {}},
      {{"  a ", "", "b|c", "  "}, u"a|b|c|", {u"a", u"b", u"c"}, {}},
      {{"a", "b|"}, u"a|b|", {u"a", u"b"}, {}},
      {{"|"}, u"|", {}, {}},
      {{"-v|abc"}, u"-v|abc", {u"abc"}, {u"-V"}},
      {{"my-file.txt", "-e: Neu.txt"}, u"my-file.txt|-e: Neu.txt", {u"my-file.txt"},
       {u"-E: Neu.txt"}},
  };
  for (const auto& c : cases) {
    Setze(c.args);
    EXPECT_EQ(ParameterVerbinden(u""), c.verbunden);
    // An empty array makes the constructor read the process arguments that were set just before.
    const TParamClass p({}, Zeichen(u"-"), true, SchalterPosition::NurAmAnfang);
    EXPECT_EQ(Dateien(p), c.dateien) << ::testing::PrintToString(c.verbunden);
    EXPECT_EQ(Parameter(p), c.parameter) << ::testing::PrintToString(c.verbunden);
    // Dateien(1) on an empty file list must give the empty text.
    EXPECT_EQ(p.Dateien(1), c.dateien.empty() ? Text() : c.dateien[0]);
  }
}

}  // namespace
}  // namespace tw
