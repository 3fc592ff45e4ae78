#!/usr/bin/env bash
# Prepares the Wine prefix once (wineboot takes some seconds on the first run)
# and keeps a wineserver running so that every test start is quick.
set -euo pipefail
export WINEDEBUG=-all
if [ ! -f "${WINEPREFIX:-$HOME/.wine}/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
wineserver -p >/dev/null 2>&1 || true
