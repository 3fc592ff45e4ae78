#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "Textwechsler/Textwechsler.h"
#include "platform/system.h"
#include "rtl/errors.h"
#include "rtl/paths.h"
#include "testing/test_support.h"

namespace tw {
namespace {

using tw::testing::ConsoleCapture;
using tw::testing::SplitCrLf;

// What the steps of a driven frame saw and did.
struct Spur {
  int parameterAufrufe = 0;
  int ausfuehrenAufrufe = 0;
  uint32_t modusImLauf = 0;
};
Spur spur;

uint32_t AktuellerModus() {
  const uint32_t m = platform::SetErrorMode(0);
  platform::SetErrorMode(m);
  return m;
}

bool ParameterJa() {
  ++spur.parameterAufrufe;
  spur.modusImLauf = AktuellerModus();
  return true;
}
bool ParameterNein() {
  ++spur.parameterAufrufe;
  KonWriteLn(u"Hilfe");
  return false;
}
bool ParameterEA() {
  ++spur.parameterAufrufe;
  throw EInOutError(5, u"Zugriff verweigert");
}
void AusfuehrenOk() {
  ++spur.ausfuehrenAufrufe;
  KonWriteLn(u"Lauf");
}
void AusfuehrenOeffnen() {
  ++spur.ausfuehrenAufrufe;
  KonWrite(u"Suche Dateien...");
  throw EFOpenError(u"Datei nicht gefunden");
}
void AusfuehrenSpeicher() {
  ++spur.ausfuehrenAufrufe;
  throw std::bad_alloc();
}
// A file failure and then Esc at its pause: both outcomes apply.
void AusfuehrenFehlerUndAbbruch() {
  ++spur.ausfuehrenAufrufe;
  AusgangMelden(Ausgang::Dateifehler);
  Abgebrochen = true;
  KonWriteLn(u"Lauf");
}
void AusfuehrenDateifehler() {
  ++spur.ausfuehrenAufrufe;
  AusgangMelden(Ausgang::Dateifehler);
  KonWriteLn(u"Lauf");
}
// A failure escapes after a file failed: the higher outcome stays.
void AusfuehrenDateifehlerDannBericht() {
  ++spur.ausfuehrenAufrufe;
  AusgangMelden(Ausgang::Dateifehler);
  throw EFOpenError(u"Datei nicht gefunden");
}
bool ParameterAbgelehnt() {
  ++spur.parameterAufrufe;
  AusgangMelden(Ausgang::NichtBegonnen);
  return false;
}

class Programmrahmen : public ::testing::Test {
 protected:
  void SetUp() override {
    spur = Spur{};
    // A mode that differs from the frame's, to see it restored.
    platform::SetErrorMode(kFremderModus);
  }
  void TearDown() override { platform::SetErrorMode(0); }

  static constexpr uint32_t kFremderModus = 0x8002;
};

// The banner's first line: the program's file name, the version and a tag.
void ExpectStartTranscript(const std::vector<Text>& lines) {
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], u"");
  const Text start = ExtractFileName(platform::ProgramPath()) + u" V1.11 (";
  EXPECT_EQ(lines[1].substr(0, start.size()), start) << ::testing::PrintToString(lines[1]);
  EXPECT_GT(lines[1].size(), start.size() + 1);
  EXPECT_EQ(lines[1].back(), u')');
  EXPECT_FALSE(lines[2].empty());
  EXPECT_FALSE(lines[3].empty());
  EXPECT_EQ(lines[4], u"");
}

// The exit code is the worst outcome of the run on POSIX (0 success, 1 not
// begun, 2 a file failed, 3 cancelled), and 0 on Windows.
TEST_F(Programmrahmen, ReportsAnEscapingErrorInOneLineAndEndsWithTheRunsOutcome) {
  const struct {
    const char* name;
    Hauptablauf ablauf;
    int ausfuehrenAufrufe;
    std::vector<Text> rest;  // the lines after the start-up transcript
    int posixExitCode;
  } cases[] = {
      {"error while reading the command line", {&ParameterEA, &AusfuehrenOk}, 0,
       {u"", u"EInOutError: Zugriff verweigert"}, 1},
      // The empty line of the report ends the line the run had begun.
      {"error in the middle of the run", {&ParameterJa, &AusfuehrenOeffnen}, 1,
       {u"Suche Dateien...", u"EFOpenError: Datei nicht gefunden"}, 1},
      {"memory exhausted", {&ParameterJa, &AusfuehrenSpeicher}, 1,
       {u"", u"EOutOfMemory: Zu wenig Arbeitsspeicher"}, 1},
      {"help asked for", {&ParameterNein, &AusfuehrenOk}, 0, {u"Hilfe"}, 0},
      {"command line refused", {&ParameterAbgelehnt, &AusfuehrenOk}, 0, {}, 1},
      {"whole run", {&ParameterJa, &AusfuehrenOk}, 1, {u"Lauf"}, 0},
      {"a file failed", {&ParameterJa, &AusfuehrenDateifehler}, 1, {u"Lauf"}, 2},
      {"a file failed, then cancelled", {&ParameterJa, &AusfuehrenFehlerUndAbbruch}, 1, {u"Lauf"}, 3},
      {"a file failed, then the failure report", {&ParameterJa, &AusfuehrenDateifehlerDannBericht}, 1,
       {u"", u"EFOpenError: Datei nicht gefunden"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spur = Spur{};
    platform::SetErrorMode(kFremderModus);
    ConsoleCapture console;
    EXPECT_EQ(Hauptprogramm(c.ablauf), tw::testing::kPosixBuild ? c.posixExitCode : 0);
    const Text output = console.Output();
    ASSERT_GE(output.size(), 2u);
    EXPECT_EQ(output.substr(output.size() - 2), u"\r\n");
    const std::vector<Text> lines = SplitCrLf(output);
    ExpectStartTranscript(lines);
    EXPECT_EQ(std::vector<Text>(lines.begin() + std::min<size_t>(5, lines.size()), lines.end()),
              c.rest);
    EXPECT_EQ(spur.parameterAufrufe, 1);
    EXPECT_EQ(spur.ausfuehrenAufrufe, c.ausfuehrenAufrufe);
    // The exit procedure put the old mode back.
    EXPECT_EQ(AktuellerModus(), kFremderModus);
  }
}

// Standard output that cannot be written: the banner already fails, so the
// run never begins; the failure report cannot be written either, and the
// frame still restores the error mode and ends with "not begun".
TEST_F(Programmrahmen, ConsoleThatCannotBeWrittenEndsBeforeTheRun) {
  const KonAusgabeZiel alt = KonSetzeAusgabeZiel([](TextView) { throw EInOutError(28, u"Kein Platz"); });
  const int code = Hauptprogramm({&ParameterJa, &AusfuehrenOk});
  KonSetzeAusgabeZiel(alt);
  EXPECT_EQ(code, tw::testing::kPosixBuild ? 1 : 0);
  EXPECT_EQ(spur.parameterAufrufe, 0);
  EXPECT_EQ(spur.ausfuehrenAufrufe, 0);
  EXPECT_EQ(AktuellerModus(), kFremderModus);
}

TEST_F(Programmrahmen, MainSequenceRunsUnderFailCriticalErrors) {
  ConsoleCapture console;
  Hauptprogramm({&ParameterJa, &AusfuehrenOk});
  EXPECT_EQ(spur.modusImLauf, platform::kSemFailCriticalErrors);
  EXPECT_EQ(AlterFehlermodus, kFremderModus);
  EXPECT_EQ(AktuellerModus(), kFremderModus);
}

TEST_F(Programmrahmen, StandardwerteSetzenResetsEverySettingAndWritesTheTranscript) {
  Abgebrochen = true;
  Unterverzeichnisse = true;
  GrossKlein = true;
  Bearbeitet = 7;
  Belassen = 3;
  Indatei = u"x";
  Suchdatei = Ersetzdatei = Logdatei = u"y";
  Suchtext = Ersetztext = u"z";
  Laufausgang = Ausgang::Abbruch;
  ConsoleCapture console;
  StandardwerteSetzen();

  EXPECT_EQ(Laufausgang, Ausgang::Erfolgreich);

  EXPECT_FALSE(Abgebrochen);
  EXPECT_FALSE(Unterverzeichnisse);
  EXPECT_FALSE(GrossKlein);
  EXPECT_EQ(Bearbeitet, 0);
  EXPECT_EQ(Belassen, 0);
  EXPECT_EQ(Indatei, u"");
  EXPECT_EQ(Suchtext, u"");
  EXPECT_EQ(Ersetztext, u"");

  // The three files lie beside the program on Windows and in the current
  // folder on POSIX; the log file is the program's own name with ".log" in
  // place of its extension.
  const Text programm = platform::ProgramPath();
  ASSERT_FALSE(programm.empty());
  const size_t trenner = programm.find_last_of(platform::PathDelimiter());
  ASSERT_NE(trenner, Text::npos);
  Text ordner = programm.substr(0, trenner + 1);
  if (tw::testing::kPosixBuild) {
    ordner = FromUtf8Escaped(std::filesystem::current_path().string());
    if (ordner.back() != u'/') ordner += u'/';
  }
  Text name = programm.substr(trenner + 1);
  EXPECT_EQ(Suchdatei, ordner + u"Suchen.txt");
  EXPECT_EQ(Ersetzdatei, ordner + u"Ersetzen.txt");
  if (name.size() > 4 && name.substr(name.size() - 4) == u".exe") name.resize(name.size() - 4);
  EXPECT_EQ(name, u"tw_unit_tests");
  EXPECT_EQ(Logdatei, ordner + u"tw_unit_tests.log");

  const std::vector<Text> lines = SplitCrLf(console.Output());
  ExpectStartTranscript(lines);
  EXPECT_EQ(lines.size(), 5u);
}

}  // namespace
}  // namespace tw
