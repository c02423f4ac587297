#!/bin/bash
# Builds a minimal Qt for 64-bit Windows (shared DLLs, mingw-w64 with posix
# threads) from Debian's own qt6-base source, so that the Windows build uses
# the very Qt version, with the very patches, that the Linux build uses.
#
#   scripts/windows/build-qt.sh            build once, then print the prefix
#   scripts/windows/build-qt.sh --force    build again even if the cache is good
#   scripts/windows/build-qt.sh --check    print the prefix if the cache is good,
#                                        else fail; never installs or builds
#   scripts/windows/build-qt.sh --archive  print the prebuilt archive that a
#                                        build would unpack, else fail
#   scripts/windows/build-qt.sh --help
#
# The prefix is the only thing written to stdout, so
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH="$(scripts/windows/build-qt.sh)" ...
# works on the first run (20 to 35 minutes on two cores) and on every later
# one (which is instant).
#
# Environment:
#   QT_MINGW_PREFIX   install folder
#                     (default ${XDG_CACHE_HOME:-$HOME/.cache}/blinds-panel/qt-6.4.2-mingw64)
#   QT_MINGW_WORKDIR  source and build tree, removed after a good install
#                     (default: the install folder with ".work" appended)
#   QT_MINGW_JOBS     parallel compile jobs (default 2)
#   QT_MINGW_ARCHIVE  a prefix this script built before, packed as
#                     qt-6.4.2-mingw64/ with its stamp in a .tar.xz (default
#                     ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the
#                     checkout). A build unpacks it instead of building when
#                     its sha256 is the one below and its stamp carries this
#                     script's fingerprint; otherwise it builds as usual.
#
# The build runs at the lowest CPU and I/O priority: it is meant to go on
# beside other work. The full configure and build log stays in the work
# folder when something fails; an interrupted build resumes where it stopped.

set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
checkout=$(cd "$here/../.." && pwd)
toolchain="$checkout/cmake/mingw-w64-x86_64.cmake"

qt_upstream=6.4.2
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/blinds-panel
prefix=${QT_MINGW_PREFIX:-$cache_root/qt-$qt_upstream-mingw64}
workdir=${QT_MINGW_WORKDIR:-$prefix.work}
jobs=${QT_MINGW_JOBS:-2}
archive=${QT_MINGW_ARCHIVE:-$checkout/../shared/windows/qt-$qt_upstream-mingw64.tar.xz}
# The archive's checksum is kept here, not read from beside it: the archive
# is only trusted as far as this checkout vouches for it. A new archive (the
# fingerprint changed) comes with a new line here.
archive_sha256=b73754483fea98e9a6eacea16179e143195bd8deff40257ff850e5ccd80024b9
force=0
check=0
want_archive=0

for arg in "$@"; do
    case $arg in
    --force) force=1 ;;
    --check) check=1 ;;
    --archive) want_archive=1 ;;
    -h | --help)
        sed -n '2,/^$/{s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
        exit 0
        ;;
    *)
        echo "build-qt.sh: unknown argument '$arg' (try --help)" >&2
        exit 2
        ;;
    esac
done

say() { echo "build-qt.sh: $*" >&2; }
die() {
    say "$*"
    exit 1
}

sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

# What the build runs: the cross compiler, the build tools, Debian's host Qt
# (moc, rcc, uic and its CMake packages) and dpkg-source for `apt-get source`.
packages=(
    g++-mingw-w64-x86-64-posix
    cmake ninja-build perl xz-utils dpkg-dev
    qt6-base-dev qt6-base-dev-tools
)

# The configuration. Everything the programs do not use is off: fewer DLLs to
# ship, a shorter build and fewer third-party copies to keep up to date.
features=(
    # No system libraries exist for the target; pkg-config would only find
    # the Linux host's, so Qt's bundled zlib, pcre2, libpng, harfbuzz and
    # double-conversion are used.
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF
    -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_png=OFF
    -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_zstd=OFF
    # Modules nobody links to.
    -DFEATURE_network=OFF
    -DFEATURE_sql=OFF
    -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF
    -DFEATURE_xml=OFF
    -DFEATURE_concurrent=OFF
    # Widgets paint with the raster engine; no OpenGL, Vulkan or Direct2D.
    -DINPUT_opengl=no
    -DFEATURE_opengl=OFF
    -DFEATURE_vulkan=OFF
    -DFEATURE_direct2d=OFF
    # The DirectWrite 3 font database is only compiled together with
    # Direct2D, yet the windows plugin refers to it whenever this feature is
    # on, and fails to link. Text still goes through the GDI font database
    # with DirectWrite rendering, which is the default on Windows anyway.
    -DFEATURE_directwrite3=OFF
    # Debian removed the wintab headers from its source, and the panel has
    # no use for pen tablets.
    -DFEATURE_tabletevent=OFF
    # Windows renders fonts with DirectWrite/GDI; FreeType is not needed.
    -DFEATURE_freetype=OFF
    -DFEATURE_fontconfig=OFF
    # Image formats and text formats nobody reads or writes (PNG, ICO, BMP
    # and XPM stay: icons and the styles' own pixmaps use them).
    -DFEATURE_jpeg=OFF
    -DFEATURE_gif=OFF
    -DFEATURE_textodfwriter=OFF
    -DFEATURE_textmarkdownreader=OFF
    -DFEATURE_textmarkdownwriter=OFF
    # Debian's patch lets this host tool be built when cross-compiling;
    # it is of no use here.
    -DFEATURE_androiddeployqt=OFF
    # No ICU for the target: Windows code pages do the legacy encodings.
    -DFEATURE_icu=OFF
)

options=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_HOST_PATH=/usr
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF
    -DQT_BUILD_TESTS=OFF
    -DQT_BUILD_BENCHMARKS=OFF
    "${features[@]}"
)

install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing ${missing[*]}"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 \
        install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# `apt-get source` needs deb-src lines; add them beside the binary mirror,
# in a file of our own, with the same mirrors, suites and keys.
src_list=/etc/apt/sources.list.d/blinds-panel-deb-src.sources
ensure_deb_src() {
    local debian_list=/etc/apt/sources.list.d/debian.sources wanted
    if [ -n "$(apt-cache showsrc qt6-base 2>/dev/null)" ]; then
        return 0
    fi
    [ -r "$debian_list" ] ||
        die "no deb-src entry for qt6-base and no $debian_list to derive one from"
    wanted=$(sed 's/^Types:.*/Types: deb-src/' "$debian_list")
    if [ ! -f "$src_list" ] || [ "$(cat "$src_list")" != "$wanted" ]; then
        say "adding $src_list"
        printf '%s\n' "$wanted" | $sudo tee "$src_list" >/dev/null
    fi
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    [ -n "$(apt-cache showsrc qt6-base 2>/dev/null)" ] ||
        die "apt still serves no source for qt6-base after adding $src_list"
}

if [ $want_archive = 1 ]; then
    [ -f "$archive" ] || exit 1
    echo "$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")"
    exit 0
fi

[ $check = 1 ] || install_missing "${packages[@]}"

# The target Qt must match the host tools exactly.
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
    { [ $check = 1 ] && exit 1; }
case $host_version in
"$qt_upstream"+*) ;;
*) die "qt6-base-dev-tools is $host_version, expected Qt $qt_upstream" ;;
esac

# Raise when what the script puts into the prefix changes, so that older
# caches are built again.
cache_format=2

# Where the checkout lives does not count: every clone shares the cache.
fingerprint=$(
    {
        echo "$cache_format $host_version"
        printf '%s\n' "${options[@]}" | sed "s|^-DCMAKE_TOOLCHAIN_FILE=.*|-DCMAKE_TOOLCHAIN_FILE|"
        grep -v "^[[:space:]]*#" "$toolchain"
        x86_64-w64-mingw32-g++-posix --version | head -n1
    } | sha256sum | cut -d' ' -f1
)
stamp="$prefix/.blinds-panel-stamp"

# The prefix and the work folder are removed wholesale, so refuse any that
# this script did not make (say, a prefix set by mistake to a folder of one's
# own).
ours() {
    local dir=$1 mark
    shift
    [ ! -e "$dir" ] || [ -z "$(ls -A "$dir")" ] && return 0
    for mark; do [ -e "$dir/$mark" ] && return 0; done
    return 1
}

# prefix_good [FOLDER]: a whole prefix of this very configuration.
prefix_good() {
    local dir=${1:-$prefix}
    [ -f "$dir/.blinds-panel-stamp" ] &&
        [ "$(head -n1 "$dir/.blinds-panel-stamp")" = "$fingerprint" ] &&
        [ -f "$dir/bin/Qt6Core.dll" ] &&
        [ -f "$dir/plugins/platforms/qwindows.dll" ] &&
        [ -f "$dir/lib/cmake/Qt6/Qt6Config.cmake" ]
}
cache_good() { prefix_good "$prefix"; }

# Unpacks the prebuilt archive into the cache when it is the one this script
# knows and was built with this configuration; fails, saying why, otherwise.
unpack_archive() {
    [ -f "$archive" ] || return 1
    local sum unpacked
    sum=$(sha256sum "$archive" | cut -d' ' -f1)
    if [ "$sum" != "$archive_sha256" ]; then
        say "not using $archive: its sha256 is $sum, expected $archive_sha256"
        return 1
    fi
    unpacked=$(mktemp -d "$prefix.unpack.XXXXXX")
    if ! tar -xJf "$archive" -C "$unpacked" ||
        ! prefix_good "$unpacked/qt-$qt_upstream-mingw64"; then
        say "not using $archive: it holds no prefix of this configuration" \
            "(fingerprint $fingerprint)"
        rm -rf "$unpacked"
        return 1
    fi
    echo "unpacked from $(basename "$archive") (sha256 $sum)" \
        >>"$unpacked/qt-$qt_upstream-mingw64/.blinds-panel-stamp"
    rm -rf "$prefix"
    mv "$unpacked/qt-$qt_upstream-mingw64" "$prefix"
    rm -rf "$unpacked"
    say "Qt $host_version for Windows unpacked from $archive"
}

if [ $check = 1 ]; then
    cache_good || exit 1
    echo "$prefix"
    exit 0
fi

# One build at a time per prefix; whoever waited finds the cache ready.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
if ! flock -n 9; then
    say "waiting for another build of $prefix to finish"
    flock 9
fi

if [ $force = 0 ] && cache_good; then
    say "Qt $host_version for Windows is ready"
    echo "$prefix"
    exit 0
fi

if [ $force = 0 ] && ours "$prefix" .blinds-panel-prefix .blinds-panel-stamp &&
    unpack_archive; then
    echo "$prefix"
    exit 0
fi

lowprio=(nice -n 19)
command -v ionice >/dev/null && ionice -c3 true 2>/dev/null && lowprio+=(ionice -c3)

log="$workdir/build.log"
srcdir="$workdir/qt6-base-$qt_upstream+dfsg"
builddir="$workdir/build"
started=$(date +%s)

# A work folder of the same Debian source is resumed: an interrupted build
# goes on where it stopped, and a changed configuration only recompiles what
# it changes. A folder of any other source is stale.
ours "$workdir" .source || die "$workdir is not a work folder of this script"
ours "$prefix" .blinds-panel-prefix .blinds-panel-stamp ||
    die "$prefix is not a Qt installed by this script"

if [ -d "$workdir" ] && { [ $force = 1 ] ||
    [ "$(cat "$workdir/.source" 2>/dev/null)" != "$host_version" ]; }; then
    say "removing $workdir"
    rm -rf "$workdir"
fi
mkdir -p "$workdir"
echo "$host_version" >"$workdir/.source"

if [ ! -f "$srcdir/.blinds-panel-unpacked" ]; then
    ensure_deb_src
    rm -rf "$srcdir"
    say "fetching Debian's qt6-base $host_version source"
    (cd "$workdir" && apt-get source -qq "qt6-base=$host_version") >>"$log" 2>&1 ||
        die "apt-get source failed; see $log"
    # Only the unpacked tree is needed.
    rm -f "$workdir"/qt6-base_*
    touch "$srcdir/.blinds-panel-unpacked"
fi

if [ ! -f "$builddir/build.ninja" ] ||
    [ "$(cat "$builddir/.blinds-panel-config" 2>/dev/null)" != "$fingerprint" ]; then
    say "configuring (log: $log)"
    rm -f "$builddir/.blinds-panel-config"
    fresh=()
    [ -f "$builddir/CMakeCache.txt" ] && fresh=(--fresh)
    "${lowprio[@]}" cmake "${fresh[@]}" -S "$srcdir" -B "$builddir" "${options[@]}" >>"$log" 2>&1 ||
        die "configure failed; see $log"
    echo "$fingerprint" >"$builddir/.blinds-panel-config"
fi

say "building with $jobs jobs at low priority (log: $log)"
"${lowprio[@]}" cmake --build "$builddir" --parallel "$jobs" >>"$log" 2>&1 ||
    die "build failed; see $log (run again to resume)"

say "installing into $prefix"
rm -rf "$prefix"
mkdir -p "$prefix"
touch "$prefix/.blinds-panel-prefix"
# Stripped: the symbols of a release build are of no use to a debugger
# without debug information, and they would triple the installer's size.
cmake --install "$builddir" --strip >>"$log" 2>&1 || die "install failed; see $log"

# The mingw runtime beside Qt's DLLs, so that one folder on WINEPATH (or one
# copy step when packaging) serves every program built against this Qt.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
for dll in "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
    /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll; do
    [ -f "$dll" ] || die "missing mingw runtime $dll"
    cp "$dll" "$prefix/bin/"
    x86_64-w64-mingw32-strip --strip-unneeded "$prefix/bin/$(basename "$dll")"
done

# What was built, for whoever wonders whether a feature is in.
mkdir -p "$prefix/share/blinds-panel"
# (The log grows with every resumed run; the last summary is the one built.)
awk '/^-- Configure summary:/ { summary = "" } { summary = summary $0 "\n" }
     /^Qt is now configured/ { last = summary } END { printf "%s", last }' "$log" \
    >"$prefix/share/blinds-panel/configure-summary.txt"

elapsed=$(($(date +%s) - started))
{
    echo "$fingerprint"
    echo "qt6-base $host_version"
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ) in ${elapsed}s with $jobs jobs"
} >"$stamp"

rm -rf "$workdir"
say "built in $((elapsed / 3600))h$((elapsed % 3600 / 60))m$((elapsed % 60))s;" \
    "$(du -sh "$prefix" | cut -f1) in $prefix"
echo "$prefix"
