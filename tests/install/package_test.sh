#!/usr/bin/env bash
# The packages as a user meets them (run as root; scripts/test.sh calls it):
#   package_test.sh <POSIX build folder> <Windows build folder>
# The Debian package passes lintian, installs with dpkg, runs from PATH on a
# sample in a scratch folder, shows its manual page, and is removed without a
# trace. The Windows zip holds the program, LIESMICH.txt and the sample, and
# the unpacked program runs on the sample with its default files under Wine.
set -euo pipefail
posix=$(realpath "$1")
win=$(realpath "$2")
fail() { echo "package_test: $*" >&2; exit 1; }
scratch=$(mktemp -d /tmp/textwechsler-package.XXXXXX)
cleanup() {
  if dpkg-query -W -f='${Status}' textwechsler 2>/dev/null | grep -q 'ok installed'; then
    dpkg -r textwechsler >/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# A sample run's expected report line (the sample has 4 files, 2 without "Haus").
report='Von 4 Dateien wurden 2 nicht ge'

echo "== Debian package =="
rm -f "$posix"/textwechsler_*.deb
(cd "$posix" && cpack -G DEB >/dev/null)
debs=("$posix"/textwechsler_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "cpack made no single .deb"
deb=${debs[0]}
set +e
lint=$(lintian --fail-on error "$deb" 2>&1)
lint_status=$?
set -e
grep -v '^running with root privileges' <<<"$lint" || true
[[ $lint_status -eq 0 ]] || fail "lintian reports errors"

dpkg-query -W -f='${Status}' textwechsler 2>/dev/null | grep -q 'ok installed' &&
  fail "textwechsler is installed already; remove it first"
# Minimal images exclude manual pages and documents from every package.
dpkg --path-include='/usr/share/man/man1/textwechsler.1.gz' \
     --path-include='/usr/share/doc/textwechsler/*' -i "$deb" >/dev/null
mapfile -t files < <(dpkg -L textwechsler)
[[ $(command -v textwechsler) == /usr/bin/textwechsler ]] || fail "textwechsler is not on PATH"

# A sample in a scratch folder, its default files in the current folder.
cp -r /usr/share/doc/textwechsler/examples "$scratch/sample"
cd "$scratch/sample"
set +e
out=$(textwechsler 'Texte/*.txt' -V -S:Suchen.txt -E:Ersetzen.txt -L:textwechsler.log </dev/null)
status=$?
set -e
[[ $status -eq 0 ]] || fail "a good run ended with exit status $status: $out"
grep -qF "$report" <<<"$out" || fail "no report line in: $out"
grep -q 'Heim' Texte/Brief.txt && ! grep -qi 'Haus' Texte/Brief.txt || fail "Texte/Brief.txt was not changed"
grep -q 'Nicht ver' textwechsler.log || fail "no log file in the current folder"
[[ $(textwechsler --version) == $'textwechsler V1.11 (tw-cpp20)\r' ]] || fail "--version: $(textwechsler --version)"
cd /

[[ $(man -w textwechsler) == /usr/share/man/man1/textwechsler.1.gz ]] || fail "man finds no textwechsler page"
page=$(LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=80 man textwechsler 2>&1)
grep -q '^EXIT-STATUS' <<<"$page" && grep -q 'textwechsler - ersetzt' <<<"$page" ||
  fail "man textwechsler is not readable: $page"

dpkg -r textwechsler >/dev/null
dpkg-query -W -f='${Status}' textwechsler 2>/dev/null | grep -q 'ok installed' && fail "still installed after dpkg -r"
for f in "${files[@]}"; do
  [[ -d $f ]] || [[ ! -e $f ]] || fail "$f is left after dpkg -r"
done
[[ ! -e /usr/share/doc/textwechsler ]] || fail "/usr/share/doc/textwechsler is left after dpkg -r"
echo "Debian package: lintian, dpkg -i, run from PATH, man, dpkg -r: OK"

echo "== Windows zip =="
rm -f "$win"/Textwechsler-*-win64.zip
(cd "$win" && cpack -G ZIP >/dev/null)
zip=$(realpath "$win"/Textwechsler-*-win64.zip)
top=$(basename "$zip" .zip)
listing=$(cmake -E tar tf "$zip")
for entry in Textwechsler.exe LIESMICH.txt Suchen.txt Ersetzen.txt Beispiel/Texte/Brief.txt Beispiel/Texte/Archiv/Liste.txt; do
  grep -qx "$top/$entry" <<<"$listing" || fail "the zip lacks $entry: $listing"
done
mkdir "$scratch/zip"
cd "$scratch/zip"
cmake -E tar xf "$zip"
cd "$top"
grep -q $'^Textwechsler 1.11 f.*\r$' LIESMICH.txt || fail "LIESMICH.txt has no CR LF title line"
# The default files lie beside the program, as on Windows.
set +e
out=$(WINEDEBUG=-all wine ./Textwechsler.exe 'Beispiel\Texte\*.txt' /V </dev/null 2>/dev/null)
status=$?
set -e
[[ $status -eq 0 ]] || fail "the Windows program ended with $status: $out"
grep -qF "$report" <<<"$out" || fail "no report line from the Windows program: $out"
grep -q 'Heim' Beispiel/Texte/Brief.txt || fail "Beispiel/Texte/Brief.txt was not changed"
[[ -f Textwechsler.log ]] || fail "no Textwechsler.log beside the program"
echo "Windows zip: contents and a run of the unpacked program: OK"
