#!/usr/bin/env bash
# Checks a manual page: mandoc's lint and man's warnings find nothing, lexgrog
# reads its name line, and the formatted page names every switch.
set -euo pipefail
page=$1
fail() { echo "check_manpage: $*" >&2; exit 1; }

mandoc -T lint -W style "$page" || fail "mandoc -T lint reports the messages above"
lexgrog "$page" | grep -q ': "textwechsler - ' || fail "lexgrog finds no name line"

export LC_ALL=C.UTF-8 MANWIDTH=100
warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man warns: $warnings"
text=$(man -l "$page" 2>/dev/null)
for word in BEZEICHNUNG OPTIONEN EXIT-STATUS BEISPIELE \
            -E:Ersetzdatei -S:Suchdatei -L:Logdatei -G -V -? -H --help --version \
            Suchen.txt Ersetzen.txt textwechsler.log "CR LF" "Byte-Order-Mark"; do
  grep -qF -- "$word" <<<"$text" || fail "the formatted page lacks \"$word\""
done
