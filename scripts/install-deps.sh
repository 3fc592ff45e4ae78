#!/usr/bin/env bash
# Installs the Debian packages that are missing (run as root).
#   install-deps.sh        everything that building and testing both builds need
#   install-deps.sh demo   only what building the POSIX program needs
set -euo pipefail
pkgs=(cmake g++ make)                                   # the POSIX program
if [[ ${1:-} != demo ]]; then
  pkgs+=(
    libgtest-dev                                        # unit and end-to-end tests of the POSIX build
    googletest                                          # GoogleTest source, built by mingw for the Windows build
    g++-mingw-w64-x86-64                                # the Windows build
    wine wine64                                         # runs the Windows build in tests
    unicode-data python3                                # tools/gen_upper_table.py, which regenerates the upper-case table
    clang-14 libclang-rt-14-dev                         # libFuzzer targets
    util-linux                                          # setpriv for unprivileged test runs
    acl                                                 # setfacl: ACLs that a rewrite must keep
    time                                                # /usr/bin/time: peak memory in the reliability long run
    dpkg-dev file                                       # cpack's Debian package (dpkg-shlibdeps, file)
    lintian                                             # checks the Debian package
    man-db mandoc                                       # checks the manual page (man, lexgrog, mandoc -T lint)
  )
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
