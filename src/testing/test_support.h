// Shared helpers of the unit tests: the build's platform, a scoped temporary
// folder with byte-exact file access, and capture of console output.
// Header-only: the test executable is made of the *_test.cpp files alone.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "TwKonsole/TwKonsole.h"
#include "platform/files.h"
#include "platform/system.h"
#include "rtl/encoding.h"
#include "rtl/text.h"

namespace tw {

// Readable names in test failures.
inline void PrintTo(Encoding e, std::ostream* os) {
  switch (e) {
    case Encoding::Ansi: *os << "Ansi"; return;
    case Encoding::Utf8: *os << "Utf8"; return;
    case Encoding::Utf8Bom: *os << "Utf8Bom"; return;
    case Encoding::Utf16LE: *os << "Utf16LE"; return;
    case Encoding::Utf16BE: *os << "Utf16BE"; return;
  }
  *os << "Encoding(" << int(e) << ")";
}

}  // namespace tw

namespace tw::testing {

#ifdef _WIN32
inline constexpr bool kWindowsBuild = true;
#else
inline constexpr bool kWindowsBuild = false;
#endif
inline constexpr bool kPosixBuild = !kWindowsBuild;

// Whether files without a mark that are not read as UTF-8 are read in
// Windows-1252: always on POSIX; on Windows when GetACP() says so.
inline bool AnsiIsWindows1252() {
  Text probe;
  platform::DecodeWithoutMark("\x80\xE4\x9D", probe);
  return probe == u"\u20AC\u00E4\u009D";
}

// Program text -> file-system path, by the platform's own file-name rule
// (POSIX names are bytes, carried through UTF-16 with escaped bytes).
inline std::filesystem::path FsPath(TextView path) {
  if constexpr (kWindowsBuild)
    return std::filesystem::path(std::u16string(path));
  else
    return std::filesystem::path(ToUtf8Escaped(path));
}

inline Text FromFsPath(const std::filesystem::path& path) {
  if constexpr (kWindowsBuild)
    return path.u16string();
  else
    return FromUtf8Escaped(path.string());
}

// A fresh folder under the system's temporary folder, removed with all its
// content (read-only entries included) when the object goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0;; ++attempt) {
      auto p = base / ("tw_unit_" + std::to_string(rd()) + "_" + std::to_string(counter++));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        fs_ = p;
        path_ = FromFsPath(p);
        return;
      }
      if (attempt > 100) throw std::runtime_error("no temporary folder: " + ec.message());
    }
  }

  ~TempDir() {
    std::error_code ec;
    // Windows refuses to delete read-only files.
    for (auto it = std::filesystem::recursive_directory_iterator(fs_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(fs_, ec);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, without a delimiter at its end.
  const Text& Path() const { return path_; }

  // The folder, the platform's delimiter and the name.
  Text File(TextView name) const {
    Text r = path_;
    r.push_back(platform::PathDelimiter());
    r.append(name);
    return r;
  }

  // Creates or overwrites the file with exactly these bytes; returns its path.
  Text Write(TextView name, std::string_view bytes) const {
    Text p = File(name);
    std::ofstream out(FsPath(p), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write the test file";
    return p;
  }

  // Every byte of the file at the path.
  static std::string ReadPath(TextView path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read the test file";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Read(TextView name) const { return ReadPath(File(name)); }

  Text MakeFolder(TextView name) const {
    Text p = File(name);
    std::filesystem::create_directories(FsPath(p));
    return p;
  }

 private:
  std::filesystem::path fs_;
  Text path_;
};

// Sends everything the console layer writes into memory while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() {
    Writes().clear();
    previous_ = KonSetzeAusgabeZiel(&Record);
  }
  ~ConsoleCapture() { KonSetzeAusgabeZiel(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  // All writes, concatenated.
  Text Output() const {
    Text all;
    for (const Text& w : Writes()) all += w;
    return all;
  }
  // Each write as it was made.
  static std::vector<Text>& Writes() {
    static std::vector<Text> writes;
    return writes;
  }

 private:
  static void Record(TextView text) { Writes().emplace_back(text); }
  KonAusgabeZiel previous_;
};

// Splits text at CR LF; a final CR LF ends the last line and adds none.
inline std::vector<Text> SplitCrLf(TextView text) {
  std::vector<Text> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(u"\r\n", i);
    if (j == TextView::npos) {
      lines.emplace_back(text.substr(i));
      break;
    }
    lines.emplace_back(text.substr(i, j - i));
    i = j + 2;
  }
  return lines;
}

}  // namespace tw::testing
