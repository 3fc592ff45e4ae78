#!/usr/bin/env bash
# Builds the POSIX program and runs it on a fresh copy of the sample in
# examples/: some files change, some are left, then the log and the report.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" >/dev/null
scratch=$(mktemp -d /tmp/textwechsler-demo.XXXXXX)
cp -r examples/. "$scratch"
cd "$scratch"
# A write-protected file is rewritten and write-protected again afterwards.
chmod a-w Texte/Archiv/Liste.txt
echo "Beispiel in $scratch:"
echo "\$ textwechsler 'Texte/*.txt' -V -S:Suchen.txt -E:Ersetzen.txt -L:Belassene.log"
"$OLDPWD/build/demo/textwechsler" 'Texte/*.txt' -V -S:Suchen.txt -E:Ersetzen.txt -L:Belassene.log
echo
echo "--- Belassene.log ---"
cat Belassene.log
echo "--- Texte/Brief.txt (vorher/nachher) ---"
diff "$OLDPWD/examples/Texte/Brief.txt" Texte/Brief.txt || true
echo "--- Texte/Archiv/Liste.txt (LF-Zeilenenden werden zu CR LF) ---"
ls -l Texte/Archiv/Liste.txt
cat -A Texte/Archiv/Liste.txt
