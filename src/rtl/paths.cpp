/*
 * Splits a path at the last delimiter or drive colon that NameStart finds. The folder and the name
 * are the two halves, and ChangeFileExt looks for a dot only inside the name.
 */
#include "rtl/paths.h"

#include "platform/files.h"

namespace tw {

namespace {

// 0-based index just after the last delimiter or drive colon; 0 when none.
size_t NameStart(TextView path) {
  // Scans from the end and returns the index just past the delimiter: "C:prog.exe" gives 2.
  for (size_t i = path.size(); i > 0; --i) {
    char16_t c = path[i - 1];
    if (platform::IsPathDelimiter(c) || platform::IsDriveDelimiter(c)) return i;
  }
  return 0;
}

}  // namespace

Text ExtractFilePath(TextView path) { return Text(path.substr(0, NameStart(path))); }

Text ExtractFileName(TextView path) { return Text(path.substr(NameStart(path))); }

Text ChangeFileExt(TextView path, TextView ext) {
  size_t start = NameStart(path);
  size_t dot = path.rfind(u'.');
  Text r;
  // A dot inside the folder part, as in "/w.d/prog", is ignored. A dot at the name's start counts,
  // so "/A/.profile" becomes "/A/.log".
  if (dot != TextView::npos && dot >= start)
    r = Text(path.substr(0, dot));
  else
    r = Text(path);
  r.append(ext);
  return r;
}

Text IncludeTrailingPathDelimiter(TextView path) {
  Text r(path);
  if (r.empty() || !platform::IsPathDelimiter(r.back())) r.push_back(platform::PathDelimiter());
  return r;
}

}  // namespace tw
