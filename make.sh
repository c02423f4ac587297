#!/bin/sh
# `make` for a machine that has nothing yet: a fresh Debian 12 without make, a
# compiler, git or sudo, the source unpacked from an archive. It installs make
# where it is missing, then hands every argument to it, so
#
#   sh ./make.sh test              is  make test
#   sh ./make.sh test PRESET=asan  is  make test PRESET=asan
#
# and the Makefile installs the rest. Call it through sh: an archive may not
# keep the executable bit.
set -eu

cd "$(dirname "$0")"

if ! command -v make >/dev/null 2>&1; then
  if [ "$(id -u)" = 0 ]; then
    sudo=
  elif command -v sudo >/dev/null 2>&1; then
    sudo=sudo
  else
    echo "make.sh: make is missing, and installing it needs root: run this as root, or install sudo first" >&2
    exit 1
  fi
  echo "Installing: make"
  # A fresh system may have no package lists yet.
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends make
fi

exec make "$@"
