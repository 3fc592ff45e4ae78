// The start-up transcript every run begins with: an empty line, the three
// banner lines, an empty line. The banner's maker text is the program's own
// choice, so it is checked by its form; what follows is returned for an
// exact comparison.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "harness/build.h"

namespace e2e {

// Checks the start of redirected output (bytes, CR LF line ends) and gives
// the bytes after it in `rest`.
::testing::AssertionResult SplitStartup(const Build& build, std::string_view out,
                                        std::string& rest, std::string_view programFile = {});

// The same for the rendered lines of a terminal session.
::testing::AssertionResult SplitStartup(const Build& build, const std::vector<std::string>& lines,
                                        std::vector<std::string>& rest,
                                        std::string_view programFile = {});

// Text split at CR LF: a help text of three lines gives three lines.
std::vector<std::string> SplitCrLf(std::string_view text);

}  // namespace e2e
