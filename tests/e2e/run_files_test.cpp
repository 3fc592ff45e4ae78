// What a run does to the bytes of the files it processes: each encoding
// written back as it was read, CR LF line ends, NUL characters kept, files
// without an occurrence untouched, hard links kept, and no temporary file
// left behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run_fixture.h"

namespace e2e {
namespace {

using namespace std::string_literals;

struct FileCase {
  const char* name;
  std::string before;
  std::string after;        // empty: unchanged
  std::string afterWindows;  // where the Windows build differs (empty: same)
};

class RunFiles : public RunTest {};

// One run over a folder of files in every encoding and line-end form. The
// replacement "Öl€" is stored in the ANSI code page of each build (UTF-8 on
// POSIX, Windows-1252 on Windows), so that both builds read the same text.
TEST_F(RunFiles, EncodingsLineEndsAndUnchangedFiles) {
  install("alt", b.redirected("Öl€"));
  const std::vector<FileCase> cases = {
      // No mark, not UTF-8: Windows-1252 on both builds.
      {"ansi.txt", "x alt \xE4\r\n", "x \xD6l\x80 \xE4\r\n", ""},
      // Lone CR and LF line ends, no final line end: CR LF throughout after a rewrite.
      {"cr.txt", "eins\ralt\rzwei", b.redirected("eins\r\nÖl€\r\nzwei\r\n"), ""},
      {"hart.txt", "alt\r\n", b.redirected("Öl€\r\n"), ""},
      {"leer.txt", "", "", ""},
      {"lf.txt", "eins\nalt\n\nzwei\n", b.redirected("eins\r\nÖl€\r\n\r\nzwei\r\n"), ""},
      {"lfcr.txt", "alt\n\rx", b.redirected("Öl€\r\n\r\nx\r\n"), ""},
      {"nullbyte.txt", "a\0alt\0b"s, b.redirected("a\0Öl€\0b\r\n"s), ""},
      {"ohne.txt", "kein Treffer\nzweite Zeile", "", ""},
      {"ohne16.txt", Utf16(u"kein Treffer\n", false), "", ""},
      // The five bytes that Windows-1252 leaves undefined survive.
      {"undef.txt", "alt \x81\x8D\x8F\x90\x9D\r\n", "\xD6l\x80 \x81\x8D\x8F\x90\x9D\r\n", ""},
      {"utf16be.txt", Utf16(u"x alt ä\n", true), Utf16(u"x Öl€ ä\r\n", true), ""},
      {"utf16le.txt", Utf16(u"x alt ä\n", false), Utf16(u"x Öl€ ä\r\n", false), ""},
      {"utf8bom.txt", "\xEF\xBB\xBF" "x alt ä\n", "\xEF\xBB\xBF" "x Öl€ ä\r\n", ""},
      // Without a mark: UTF-8 stays UTF-8 on POSIX; Windows reads and writes
      // its ANSI code page, which keeps the two bytes of "ä" as they were.
      {"utf8ohne.txt", "x alt ä\r\n", "x Öl€ ä\r\n", "x \xD6l\x80 \xC3\xA4\r\n"},
  };
  std::string lines;
  std::vector<std::string> left;
  for (const FileCase& c : cases) {
    const std::string path = tmp.write(std::string("d/") + c.name, c.before);
    lines += line(std::string("d/") + c.name, c.after.empty() ? "Belassen!" : "Verändert!");
    if (c.after.empty()) {
      left.push_back(std::string("d/") + c.name);
      SetOldTime(path);
    }
  }
  // A second name of hart.txt outside the mask: a file with two links is
  // written in place, so both names show the new content.
  ASSERT_EQ(::link((tmp / "d/hart.txt").c_str(), (tmp / "hart.dat").c_str()), 0);
  std::vector<std::string> before = Listing(tmp.path());

  const RunResult r = runProg({"{tmp}{/}d{/}*.txt"});

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + lines + closing("Von 14 Dateien wurden 3 nicht geändert!"));
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tmp / (std::string("d/") + c.name);
    if (c.after.empty()) {
      EXPECT_EQ(ReadBytes(path), c.before);
      EXPECT_TRUE(HasOldTime(path)) << "written although nothing changed";
    } else {
      EXPECT_EQ(ReadBytes(path), b.windows() && !c.afterWindows.empty() ? c.afterWindows : c.after);
    }
  }
  EXPECT_EQ(ReadBytes(tmp / "hart.dat"), b.redirected("Öl€\r\n"));
  EXPECT_EQ(Status(tmp / "hart.dat").st_nlink, 2u);
  EXPECT_EQ(ReadBytes(logFile()), logText(left));
  before.push_back(home(b.defaultNames(prog).log));
  std::sort(before.begin(), before.end());
  EXPECT_EQ(Listing(tmp.path()), before) << "a temporary file was left behind";
}

// Bytes of a text of code points below U+0100 and the euro sign: UTF-8 and
// Windows-1252.
std::string Utf8Of(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}
std::string Cp1252Of(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c == u'\u20AC' ? '\x80' : char(c);
  return out;
}

// Files of some MiB, read in many pieces, with lines longer than a piece and
// line ends of every form: each comes back exactly, in its own encoding.
TEST_F(RunFiles, LargeFilesAreRewrittenExactly) {
  install("alt", b.redirected("Öl€"));
  // The text and what it becomes, built side by side from the same pieces.
  std::u16string text, want;
  const auto add = [&](std::u16string_view before, std::u16string_view after) {
    text += before;
    want += after;
  };
  for (int i = 0; i < 60000; ++i) {
    add(u"Waldweg und Wiese ", u"Waldweg und Wiese ");
    if (i % 7 == 0) add(u"alt ", u"Öl€ ");
    if (i % 11 == 0) add(u"HALT", u"HÖl€");
    if (i % 13 == 0) add(u"äöü ", u"äöü ");
    // Lines of a few words, and one of about 600 000 characters.
    if (i % 5 == 0 && (i < 20000 || i > 50000)) add(i % 3 == 0 ? u"\n" : i % 3 == 1 ? u"\r" : u"\r\n", u"\r\n");
  }
  add(u"alt", u"Öl€\r\n");

  // In the order of the walk.
  const struct {
    const char* name;
    std::string before, after;
  } files[] = {
      {"ansi.txt", Cp1252Of(text), Cp1252Of(want)},
      {"utf16be.txt", Utf16(text, true), Utf16(want, true)},
      {"utf16le.txt", Utf16(text, false), Utf16(want, false)},
      {"utf8bom.txt", "\xEF\xBB\xBF" + Utf8Of(text), "\xEF\xBB\xBF" + Utf8Of(want)},
  };
  std::string lines;
  for (const auto& f : files) {
    tmp.write(std::string("d/") + f.name, f.before);
    lines += line(std::string("d/") + f.name, "Verändert!");
  }

  const RunResult r = runProg({"{tmp}{/}d{/}*.txt"});

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + lines + closing("Von 4 Dateien wurden 0 nicht geändert!"));
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string got = ReadBytes(tmp / (std::string("d/") + f.name));
    ASSERT_EQ(got.size(), f.after.size());
    EXPECT_TRUE(got == f.after) << "first difference at byte "
                                << std::mismatch(got.begin(), got.end(), f.after.begin()).first - got.begin();
  }
}

// A replacement that the code page of a file (Windows-1252 on both builds)
// cannot hold: that file is not changed and gets "Schreibfehler!", byte for
// byte as it was, never a "?" or a best fit; a UTF-8 file in the same run
// takes the text.
TEST_F(RunFiles, CharacterTheFileCodePageLacksIsAWriteFailure) {
  for (const std::string neu : {"Kővári", "→ Ω"}) {
    SCOPED_TRACE(neu);
    install("alt", "\xEF\xBB\xBF" + neu);
    const std::string ansi = tmp.write("d/ansi.txt", "x alt \xE4\r\n");
    const std::string utf8 = tmp.write("d/utf8.txt", "\xEF\xBB\xBFx alt\r\n");
    SetOldTime(ansi);
    const std::vector<std::string> before = Listing(tmp / "d");

    const RunResult r = runProg({"{tmp}{/}d{/}*.txt"});

    expectRun(r, opening(at("d/*.txt")) + "\r\n" + line("d/ansi.txt", "Schreibfehler! (Taste)...") +
                     line("d/utf8.txt", "Verändert!") + closing("Von 2 Dateien wurden 0 nicht geändert!"),
              2);
    EXPECT_EQ(ReadBytes(ansi), "x alt \xE4\r\n");
    EXPECT_TRUE(HasOldTime(ansi)) << "written although it was refused";
    // The replace file has a mark, so its text keeps the line end of its joined form.
    EXPECT_EQ(ReadBytes(utf8), "\xEF\xBB\xBFx " + neu + "\r\n\r\n");
    EXPECT_EQ(Listing(tmp / "d"), before) << "a temporary file was left behind";
    std::filesystem::remove_all(tmp / "d");
    std::filesystem::remove_all(tmp / "prog");
  }
}

// Files that a look at their bytes alone must not settle: a UTF-8 mark
// followed by bytes that are no UTF-8 stays a read failure although the
// search text is nowhere in it; an occurrence in Windows-1252 bytes beside
// a byte that is no UTF-8 is found; a search text cut by a line break is not.
TEST_F(RunFiles, WhatTheBytesCannotSettleIsDecoded) {
  install("alt", "neu");
  tmp.write("d/a.txt", "\xEF\xBB\xBF\xFF nichts\r\n");
  tmp.write("d/b.txt", "ALT\xFF");
  const std::string c = tmp.write("d/c.txt", "al\nt");

  const RunResult r = runProg({"{tmp}{/}d{/}*.txt"});

  expectRun(r, opening(at("d/*.txt")) + "\r\n" + line("d/a.txt", "Lesefehler! (Taste)...") +
                   line("d/b.txt", "Verändert!") + line("d/c.txt", "Belassen!") +
                   closing("Von 3 Dateien wurde 1 nicht geändert!"),
            2);
  EXPECT_EQ(ReadBytes(tmp / "d/a.txt"), "\xEF\xBB\xBF\xFF nichts\r\n");
  EXPECT_EQ(ReadBytes(tmp / "d/b.txt"), "neu\xFF\r\n");
  EXPECT_EQ(ReadBytes(c), "al\nt");
  EXPECT_EQ(ReadBytes(logFile()), logText({"d/c.txt"}));
}

}  // namespace
}  // namespace e2e
