/*
 * Checks the five CR LF lines every run starts with and gives back the rest. Both SplitStartup
 * overloads cut those five lines off and pass them to CheckBanner. Only on success is `rest`
 * filled.
 */
#include "harness/transcript.h"

namespace e2e {

namespace {

::testing::AssertionResult CheckBanner(const Build& build, const std::vector<std::string>& head,
                                       std::string_view programFile) {
  // With no programFile given, the build's own program name is used; otherwise the file-name part
  // of the path.
  const std::string name =
      programFile.empty() ? build.programFileName() : Build::FileNameOf(programFile);
  const std::string first = name + " V1.11 (";
  if (!head[0].empty()) return ::testing::AssertionFailure() << "no empty line before the banner, got: " << head[0];
  if (head[1].rfind(first, 0) != 0 || head[1].size() <= first.size() + 1 || head[1].back() != ')')
    return ::testing::AssertionFailure() << "banner line 1 is not \"" << first << "<tag>)\": " << head[1];
  if (head[2].empty()) return ::testing::AssertionFailure() << "banner line 2 (maker) is empty";
  const std::string mail = "    E-Mail: ";
  const size_t internet = head[3].find(", Internet: ");
  if (head[3].rfind(mail, 0) != 0 || internet == std::string::npos || internet == mail.size() ||
      internet + 12 >= head[3].size())
    return ::testing::AssertionFailure() << "banner line 3 is not \"" << mail
                                         << "<mail>, Internet: <web>\": " << head[3];
  if (!head[4].empty()) return ::testing::AssertionFailure() << "no empty line after the banner, got: " << head[4];
  return ::testing::AssertionSuccess();
}

}  // namespace

// Always gives at least one element. A trailing CR LF yields an empty last element: "a\r\nb\r\n"
// gives {"a", "b", ""}. A lone LF does not split.
std::vector<std::string> SplitCrLf(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + 2;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

::testing::AssertionResult SplitStartup(const Build& build, std::string_view out, std::string& rest,
                                        std::string_view programFile) {
  std::vector<std::string> head;
  size_t pos = 0;
  // Each of the five lines must end in CR LF; output that stops earlier fails.
  for (int i = 0; i < 5; ++i) {
    const size_t end = out.find("\r\n", pos);
    if (end == std::string_view::npos)
      return ::testing::AssertionFailure() << "output ends inside the start-up transcript: \""
                                           << std::string(out) << "\"";
    head.emplace_back(out.substr(pos, end - pos));
    pos = end + 2;
  }
  auto result = CheckBanner(build, head, programFile);
  if (result) rest = std::string(out.substr(pos));
  // The whole output is added to the result, to help diagnose a failure.
  return result << "\nwhole output: \"" << std::string(out) << "\"";
}

::testing::AssertionResult SplitStartup(const Build& build, const std::vector<std::string>& lines,
                                        std::vector<std::string>& rest, std::string_view programFile) {
  // Fewer than five rendered lines cannot hold the banner.
  if (lines.size() < 5)
    return ::testing::AssertionFailure() << "only " << lines.size() << " lines on the terminal";
  auto result = CheckBanner(build, {lines.begin(), lines.begin() + 5}, programFile);
  if (result) rest.assign(lines.begin() + 5, lines.end());
  return result;
}

}  // namespace e2e
