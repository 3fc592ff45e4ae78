#!/usr/bin/env bash
# Installs every Debian package that building and testing need (run as root).
set -euo pipefail
pkgs=(
  cmake g++ make googletest libgtest-dev libgmock-dev   # native build and unit tests
  g++-mingw-w64-x86-64                                  # the Windows build
  wine wine64                                           # runs the Windows build in tests
  unicode-data                                          # input of the upper-case table generator
  python3                                               # the table generator
  clang-14 libclang-rt-14-dev                           # libFuzzer targets
  util-linux                                            # setpriv for unprivileged test runs
  acl                                                   # setfacl: ACLs that a rewrite must keep
  time                                                  # /usr/bin/time: peak memory in the reliability long run
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
