#!/usr/bin/env bash
# Prepares the Wine prefix once (wineboot takes some seconds on the first run)
# and starts a persistent wineserver with Wine's services. They are started
# here with their streams away from any pipe: processes that Wine starts on
# first use would otherwise hold the test runner's output pipe open for ever.
set -euo pipefail
export WINEDEBUG=-all
wineserver -p </dev/null >/dev/null 2>&1 || true
wineboot -i </dev/null >/dev/null 2>&1 || true
