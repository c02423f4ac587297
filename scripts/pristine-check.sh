#!/usr/bin/env bash
# Proves the README's two set-up commands on a Debian 12 that has nothing yet.
#
#   scripts/pristine-check.sh        (as root; installs debootstrap where missing)
#
# It makes a minimal Debian 12 root with debootstrap in a folder of its own,
# copies this working tree into it as an archive would bring it (no build
# output, no .git, no executable bits), and runs the first code block of the
# README there as root, with nothing but the base system installed:
#
#   the first command  (the program's) must install and build everything and
#                      get as far as the panel's own message that there is no
#                      display: the root has no screen;
#   the second command (the tests')    must pass.
#
# They run in the README's order, in the same root, as someone following it on
# a fresh machine would: the second finds what the first installed and built.
#
# Everything runs in mount and PID namespaces of their own, so that no mount
# made for the root is ever seen outside it and no process outlives it, even
# when this script is killed; a trap removes the folder on every way out.
#
# Environment:
#   PRISTINE_TMPDIR   where the root is made (default /var/tmp); a root takes
#                     about 2 GB while it exists
#   PRISTINE_CACHE    folder for the base system's packages as debootstrap
#                     downloads them, refreshed after a week (default
#                     /var/cache/blinds-pristine); "none" downloads every time.
#                     Only the base system is kept: every package the project
#                     needs is downloaded and installed by the README's own
#                     commands in every run.
#   PRISTINE_TIMEOUT  seconds each command may take (default 2400)
set -euo pipefail

self=$(readlink -f "${BASH_SOURCE[0]}")
src=$(cd "$(dirname "$self")/.." && pwd)
suite=bookworm
apt_get=(apt-get -o DPkg::Lock::Timeout=600)
# The message the panel gives where there is no display at all.
no_display_message='blinds-panel: cannot start: no display'

say() { printf '== pristine-check: %s\n' "$*"; }
fail() {
  printf '== pristine-check: FAILED: %s\n' "$*" >&2
  exit 1
}
mb() { echo "$(( ($1 + 524288) / 1048576 )) MB"; }
elapsed() {
  local s=$(($(date +%s) - $1))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

# Mount points at or below $1 as this process sees them.
mounts_under() {
  awk -v d="$1" '{
    p = $2; gsub(/\\040/, " ", p); gsub(/\\011/, "\t", p); gsub(/\\134/, "\\", p)
    if (p == d || index(p, d "/") == 1) print p
  }' /proc/mounts
}

# Removes a work folder, but never through a mount: whatever is still mounted
# below it is detached first, and the folder is left alone if that fails.
remove_work() {
  local dir=$1 left
  [ -d "$dir" ] || return 0
  if [ -n "$(mounts_under "$dir")" ]; then
    mounts_under "$dir" | sort -r | while read -r m; do umount -R -l "$m" 2>/dev/null || true; done
  fi
  left=$(mounts_under "$dir")
  if [ -n "$left" ]; then
    echo "pristine-check: still mounted below $dir, not removing it:" >&2
    echo "$left" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

# Waits (up to a minute) until no process has its root or working folder at
# or below $1: the kernel ends the namespace's processes one by one.
wait_for_processes_in() {
  local dir=$1 p l busy
  for _ in $(seq 120); do
    busy=0
    for p in /proc/[0-9]*; do
      for l in root cwd; do
        case $(readlink "$p/$l" 2>/dev/null) in "$dir" | "$dir"/*) busy=1 ;; esac
      done
    done
    [ "$busy" = 1 ] || return 0
    sleep 0.5
  done
  echo "pristine-check: processes still run in $dir" >&2
}

# ---------------------------------------------------------------------------
# Inside the namespaces: make the root, run the two commands. Pid 1 here; when
# it ends, the kernel ends every process left in the namespace and drops its
# mounts.
inside() {
  local work=$PRISTINE_WORK root=$PRISTINE_WORK/root mirror=$PRISTINE_MIRROR
  local t

  t=$(date +%s)
  if [ -n "$PRISTINE_BASE_TARBALL" ]; then
    debootstrap --variant=minbase --unpack-tarball="$PRISTINE_BASE_TARBALL" \
      "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -n 30 "$work/debootstrap.log"; fail "debootstrap from $PRISTINE_BASE_TARBALL"; }
  else
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -n 30 "$work/debootstrap.log"; fail "debootstrap from $mirror"; }
  fi
  say "base system ready in $(elapsed "$t")"
  # A fresh installation keeps no downloaded packages; from here on the
  # archive counts what the commands download.
  rm -f "$root"/var/cache/apt/archives/*.deb

  # The package sources of a Debian 12 installation, on this machine's mirrors.
  rm -f "$root/etc/apt/sources.list"
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' "$mirror" "$suite" "$suite"
    printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    if [ -n "$PRISTINE_SECURITY_MIRROR" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\n' "$PRISTINE_SECURITY_MIRROR" "$suite"
      printf 'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n'
    fi
  } >"$root/etc/apt/sources.list.d/debian.sources"

  # debootstrap leaves out the hosts file that an installed system has;
  # this is the installer's, so that localhost resolves as it does there.
  printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"

  mkdir -p "$root/root/blinds-panel"
  tar -xf "$work/tree.tar" -C "$root/root/blinds-panel"
  find "$root/root/blinds-panel" -type f -exec chmod a-x {} +

  # What a running system has: its own /proc, pseudo-terminals for the
  # simulated bus, shared memory for the X server.
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"

  local exe
  run_step run "first command, as root, no display" "$PRISTINE_RUN_CMD"
  grep -F "$no_display_message" "$work/run.log" ||
    failed_with run "the first command did not get as far as the panel's message '$no_display_message'"
  [ "$step_status" != 0 ] || failed_with run "the first command reported success where the panel could not start"
  for exe in blinds-panel blinds-sim blindsctl; do
    [ -x "$root/root/blinds-panel/build/bin/$exe" ] || failed_with run "the first command did not build $exe"
  done

  run_step test "second command, as root" "$PRISTINE_TEST_CMD"
  [ "$step_status" = 0 ] || failed_with test "the second command failed with status $step_status"
  grep -E 'tests passed|tests failed out of' "$work/test.log" || true
}

# Runs a command in the root with its output in NAME.log (shown as it comes
# with PRISTINE_VERBOSE=1), its exit status in step_status.
run_step() { # NAME TITLE COMMAND
  local t
  say "$2: $3"
  t=$(date +%s)
  step_status=0
  if [ "${PRISTINE_VERBOSE:-0}" = 1 ]; then
    in_root "$3" 2>&1 | tee "$PRISTINE_WORK/$1.log" || step_status=$?
  else
    in_root "$3" >"$PRISTINE_WORK/$1.log" 2>&1 || step_status=$?
  fi
  say "ended with status $step_status after $(elapsed "$t"); $(mb "$(downloaded "$PRISTINE_WORK/root")") downloaded into the root so far"
  [ "$step_status" != 124 ] && [ "$step_status" != 137 ] ||
    failed_with "$1" "'$3' did not end within ${PRISTINE_TIMEOUT}s"
}

# Fails with the whole output of a command: the folder and its logs go with
# the cleanup.
failed_with() { # NAME MESSAGE
  if [ "${PRISTINE_VERBOSE:-0}" != 1 ]; then
    echo "---- output"
    cat "$PRISTINE_WORK/$1.log"
    echo "---- end of output"
  fi
  fail "$2"
}

# Runs one command in the root as root does after logging in, without a
# display, from the top of the unpacked tree.
in_root() {
  timeout --kill-after=30 "$PRISTINE_TIMEOUT" \
    chroot "$PRISTINE_WORK/root" /usr/bin/env -i \
    HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/sh -c "cd /root/blinds-panel && $1" </dev/null
}

downloaded() {
  local total=0 f s
  for f in "$1"/var/cache/apt/archives/*.deb; do
    [ -e "$f" ] || continue
    s=$(stat -c %s "$f")
    total=$((total + s))
  done
  echo "$total"
}

if [ "${1:-}" = --inside ]; then
  inside
  exit 0
fi

# ---------------------------------------------------------------------------
# Outside: read what to run, prepare, start the namespaces, clean up.

[ "$(id -u)" = 0 ] || fail "run it as root: it makes a root file system and changes into it"

# The README's first code block: exactly two commands, the program's and the tests'.
mapfile -t commands < <(awk '
  /^```/ { if (inblock) exit; inblock = 1; next }
  inblock { sub(/[ \t]+#.*$/, ""); sub(/^[ \t]+/, ""); sub(/[ \t]+$/, ""); if ($0 != "") print }
' "$src/README.md")
[ "${#commands[@]}" = 2 ] ||
  fail "the README's first code block should hold exactly two commands, it holds ${#commands[@]}"
export PRISTINE_RUN_CMD=${commands[0]} PRISTINE_TEST_CMD=${commands[1]}
export PRISTINE_TIMEOUT=${PRISTINE_TIMEOUT:-2400}

# This machine's Debian mirrors: the one that serves the release itself, and
# the one for security updates.
read_mirror() { # $1: suite
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk -v want="$1" '
      function flush() { if (types ~ /(^|[ \t])deb([ \t]|$)/ && (" " suites " ") ~ (" " want " ") && uri != "" && !found) { print uri; found = 1 } types = suites = uri = "" }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]*#/ { next }
      tolower($1) == "types:" { types = $0 }
      tolower($1) == "suites:" { suites = $0; sub(/^[^:]*:[ \t]*/, "", suites) }
      tolower($1) == "uris:" { uri = $2 }
      END { flush() }
    ' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v want="$1" '
      $1 == "deb" { i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ } if ($(i + 1) == want) { print $i; exit } }
    ' /etc/apt/sources.list)
  fi
  echo "${uri%/}"
}
mirror=$(read_mirror "$suite")
# The machine's own configuration is the only authority on where packages
# come from; a mirror guessed here could be one this network never reaches.
[ -n "$mirror" ] ||
  fail "no '$suite' source in this machine's apt sources (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list)"
export PRISTINE_MIRROR=$mirror
export PRISTINE_SECURITY_MIRROR=$(read_mirror "$suite-security")

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  "${apt_get[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq --no-install-recommends debootstrap
fi
for tool in unshare setpriv chroot timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing"
done

tmpbase=${PRISTINE_TMPDIR:-/var/tmp}
started=$(date +%s)

# Folders left by a check that was killed outright (no trap runs then): the
# process named in their owner file is gone.
for old in "$tmpbase"/blinds-pristine.*; do
  [ -f "$old/owner" ] || continue
  read -r pid start <"$old/owner" || continue
  if [ -r "/proc/$pid/stat" ] && [ "$(awk '{ print $22 }' "/proc/$pid/stat")" = "$start" ]; then
    continue
  fi
  say "removing $old, left by a check that was killed"
  wait_for_processes_in "$old"
  remove_work "$old" || true
done

work=$(mktemp -d "$tmpbase/blinds-pristine.XXXXXX")
echo "$$ $(awk '{ print $22 }' /proc/$$/stat)" >"$work/owner"
inner=""
cleanup() {
  local status=$?
  trap - EXIT
  trap '' INT TERM HUP
  # unshare ignores SIGTERM while it waits; killed, it takes the namespace
  # with it.
  if [ -n "$inner" ] && kill -0 "$inner" 2>/dev/null; then
    kill -KILL "$inner" 2>/dev/null || true
    wait "$inner" 2>/dev/null || true
  fi
  wait_for_processes_in "$work"
  if remove_work "$work"; then
    say "removed $work"
  else
    status=1
  fi
  if [ "$status" = 0 ]; then
    say "PASSED in $(elapsed "$started"), cleanup included"
  else
    say "failed with status $status after $(elapsed "$started"), cleanup included"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The working tree as an archive of it would hold it: what git tracks or would
# track, without build output; all files where git is not at hand.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
    done |
    tar --null --no-recursion -T - -cf "$work/tree.tar")
else
  tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./demo \
    -cf "$work/tree.tar" .
fi

export PRISTINE_BASE_TARBALL=""
cache=${PRISTINE_CACHE:-/var/cache/blinds-pristine}
if [ "$cache" != none ]; then
  mkdir -p "$cache"
  key=$(printf '%s %s %s' "$suite" "$(dpkg --print-architecture)" "$mirror" | sha256sum | cut -c1-16)
  base="$cache/$suite-minbase-$key.tgz"
  if [ ! -f "$base" ] || [ -n "$(find "$base" -mtime +6)" ]; then
    say "downloading the base system's packages into $base"
    t=$(date +%s)
    debootstrap --variant=minbase --make-tarball="$work/base.tgz" "$suite" "$work/base" "$mirror" \
      >"$work/make-tarball.log" 2>&1 || { tail -n 30 "$work/make-tarball.log"; fail "debootstrap from $mirror"; }
    # Whole or not at all, also when /var/tmp is another file system.
    cp "$work/base.tgz" "$base.$$.part"
    mv -f "$base.$$.part" "$base"
    say "$(mb "$(stat -c %s "$base")") downloaded in $(elapsed "$t")"
  fi
  PRISTINE_BASE_TARBALL=$base
fi

say "Debian 12 from $mirror${PRISTINE_SECURITY_MIRROR:+ (security: $PRISTINE_SECURITY_MIRROR)}, in $work"
export PRISTINE_WORK=$work
# The namespaces end with this script: setpriv has the kernel kill unshare when
# this shell dies, and unshare has it kill the namespace's first process.
setpriv --pdeathsig KILL -- \
  unshare --mount --propagation private --pid --fork --kill-child -- \
  "$BASH" "$self" --inside </dev/null &
inner=$!
wait "$inner"
