#!/usr/bin/env bash
# Builds the Windows installer of Kivora Finance on Debian 12, by cross-compiling:
#   kivora-finance-<version>-setup.exe  in  ${KIVORA_WINDOWS_OUT:-build-windows}/
#
#   1. installs the Debian packages it needs (MinGW-w64, NSIS, Go, ...) and a deb-src entry,
#   2. fetches the Debian sources of Qt, the MongoDB C driver, Botan, libharu, libzip and zlib,
#   3. cross-builds each of them with only what the program needs, into a prefix of its own under
#      the cache; a prefix is kept between runs and rebuilt only when its source version or its
#      build options change,
#   4. cross-builds the program, its Windows launcher and the bundled database server,
#   5. gathers the program, its DLLs, Qt plugins and pictures and makes the NSIS installer.
#
# The first run builds Qt and takes about an hour on two cores; later runs only the steps 4 and 5.
#
# Usage: scripts/build-windows.sh [stage...]      (no stage: all of them)
#   stages: packages sources zlib libharu libzip botan mongo-c-driver qtbase qtimageformats app installer
#
# Environment:
#   KIVORA_WINDOWS_CACHE  sources and built libraries (default: ~/.cache/kivora-windows)
#   KIVORA_WINDOWS_OUT    build folder of the program and the installer (default: build-windows)
#   KIVORA_WINDOWS_JOBS   parallel compile jobs (default: the number of cores)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

if [[ -z ${HOME:-} ]]; then
    HOME="$(getent passwd "$(id -u)" | cut -d: -f6)"
    export HOME
fi
CACHE="${KIVORA_WINDOWS_CACHE:-$HOME/.cache/kivora-windows}"
OUT="$(realpath -m "${KIVORA_WINDOWS_OUT:-build-windows}")"
JOBS="${KIVORA_WINDOWS_JOBS:-$(nproc)}"
TOOLCHAIN="$ROOT/scripts/windows/mingw-toolchain.cmake"
TRIPLE=x86_64-w64-mingw32
SRC="$CACHE/src"
WORK="$CACHE/work"

log() { printf '[build-windows %(%H:%M:%S)T] %s\n' -1 "$*"; }
die() {
    printf '[build-windows] error: %s\n' "$*" >&2
    exit 1
}

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
    SUDO=(sudo)
fi

# --- 1. Debian packages -----------------------------------------------------------------------

PACKAGES=(
    build-essential cmake ninja-build pkg-config perl python3 dpkg-dev xz-utils
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    qt6-base-dev qt6-base-dev-tools nlohmann-json3-dev
    nsis golang-go
)

# Debian's source packages come from the deb-src lines of the archive the machine already uses.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    log "adding a deb-src entry for the Debian archive"
    "${SUDO[@]}" tee /etc/apt/sources.list.d/kivora-debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    APT_UPDATED=""
}

APT_UPDATED=""
apt_update() {
    if [[ -z $APT_UPDATED ]]; then
        "${SUDO[@]}" apt-get update -qq
        APT_UPDATED=1
    fi
}

stage_packages() {
    ensure_deb_src
    local missing=() name status
    declare -A installed=()
    while read -r name status; do
        [[ $status != installed ]] || installed[$name]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
    for name in "${PACKAGES[@]}"; do
        [[ -n ${installed[$name]:-} ]] || missing+=("$name")
    done
    # The source indexes are needed for apt-get source even when every package is there.
    if ((${#missing[@]})) || ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package:'; then
        APT_UPDATED=""
        apt_update
    fi
    if ((${#missing[@]})); then
        log "installing: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
    fi
    if ! command -v go >/dev/null 2>&1; then
        for dir in /usr/local/go/bin /usr/lib/go/bin; do
            [[ ! -x $dir/go ]] || export PATH="$dir:$PATH"
        done
    fi
}

# --- 2. Sources -------------------------------------------------------------------------------

# Debian source package -> the folder its upstream tarball unpacks to is found after unpacking.
SOURCE_PACKAGES=(zlib libharu libzip botan mongo-c-driver qt6-base qt6-imageformats)

# The version of a source package as the archive serves it today (cached after the download).
source_version() {
    local pkg=$1 dsc
    dsc=$(find "$SRC" -maxdepth 1 -name "${pkg}_*.dsc" 2>/dev/null | sort -V | tail -n 1)
    [[ -n $dsc ]] || die "no source of $pkg in $SRC (run the sources stage)"
    basename "$dsc" .dsc | cut -d_ -f2
}

stage_sources() {
    mkdir -p "$SRC"
    local pkg
    for pkg in "${SOURCE_PACKAGES[@]}"; do
        if compgen -G "$SRC/${pkg}_*.orig.tar.*" >/dev/null; then
            continue
        fi
        log "fetching the Debian source of $pkg"
        apt_update
        # Only the description and the upstream tarball are used; a missing Debian packaging
        # tarball does not matter.
        (cd "$SRC" && apt-get source --download-only "$pkg" >/dev/null 2>&1) || true
        compgen -G "$SRC/${pkg}_*.orig.tar.*" >/dev/null ||
            die "apt-get source $pkg failed (is there a deb-src entry?)"
    done
}

# Unpacks the upstream tarball of a source package (without Debian's packaging changes, which are
# about Linux) into a fresh folder and prints that folder.
unpack() {
    local pkg=$1 version tarball dir
    version=$(source_version "$pkg")
    tarball=$(find "$SRC" -maxdepth 1 -name "${pkg}_${version%-*}.orig.tar.*" ! -name '*.asc' | head -n 1)
    [[ -n $tarball ]] || die "no upstream tarball of $pkg $version"
    dir="$WORK/$pkg"
    rm -rf "$dir"
    mkdir -p "$dir"
    tar -xf "$tarball" -C "$dir"
    # The tarball holds one folder.
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1
}

# --- 3. Libraries ----------------------------------------------------------------------------

# A library's prefix is named by its source version and a hash of its build recipe, so a change to
# either builds it again and an unchanged one is taken from the cache.
prefix_of() {
    local name=$1 recipe=$2
    printf '%s/prefix/%s-%s-%s' "$CACHE" "$name" "$(source_version "$3")" \
        "$(printf '%s\n' "$recipe" "$(cat "$TOOLCHAIN")" | sha256sum | cut -c1-10)"
}

# Runs a build function once per prefix: $1 library, $2 Debian source, $3 function, rest: recipe.
build_cached() {
    local name=$1 pkg=$2 fn=$3
    shift 3
    local recipe="$*" prefix
    prefix=$(prefix_of "$name" "$recipe" "$pkg")
    eval "PREFIX_${name//[-.]/_}=\"\$prefix\""
    if [[ -f $prefix/.complete ]]; then
        log "$name: cached in $prefix"
        return
    fi
    log "$name: building into $prefix"
    local start=$SECONDS
    # Nothing of an earlier, unfinished attempt: no prefix, no build folder.
    rm -rf "$prefix" "$WORK/$name-build"
    find "$CACHE/prefix" -maxdepth 1 -name "$name-*" ! -exec test -f {}/.complete \; -exec rm -rf {} + 2>/dev/null || true
    mkdir -p "$prefix"
    "$fn" "$prefix" "$pkg" "$@"
    touch "$prefix/.complete"
    log "$name: built in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
}

# A compiler cache, when the machine has one, makes a build that was stopped half-way resume quickly.
# It is passed through the environment so that it is no part of any library's recipe.
if command -v ccache >/dev/null 2>&1; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi

cmake_cross() {
    # The build's own compile steps are niced so that a long build leaves the machine usable.
    nice -n 10 cmake "$@"
}

# Qt: shared DLLs with only Core, Gui, Widgets and Concurrent, the Windows platform plugin, the
# Windows Vista style and the picture formats the program reads (PNG, JPEG, GIF, BMP, ICO here;
# TIFF from qtimageformats). No OpenGL (Widgets paint with the raster engine), no network,
# SQL, XML, D-Bus, printing or tests. Zlib, libpng, libjpeg, PCRE2 and HarfBuzz are Qt's bundled copies.
QTBASE_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_concurrent=ON
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_xml=OFF -DFEATURE_dbus=OFF
    -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
    -DFEATURE_png=ON -DFEATURE_jpeg=ON -DFEATURE_gif=ON -DFEATURE_ico=ON
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF
    -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF
    -DFEATURE_pkg_config=OFF -DFEATURE_sql_sqlite=OFF
    # Debian's source leaves out Wacom's wintab.h, which the Windows plugin's tablet support needs.
    -DFEATURE_tabletevent=OFF
)

build_qtbase() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    # Nothing from the build machine's own libraries may leak into the Windows build.
    PKG_CONFIG_LIBDIR=/nonexistent KIVORA_WIN_ROOTS="" cmake_cross -S "$source" -B "$WORK/qtbase-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    cmake_cross --build "$WORK/qtbase-build" -j "$JOBS"
    cmake_cross --install "$WORK/qtbase-build"
    rm -rf "$WORK/qtbase-build" "$WORK/$pkg"
}

stage_qtbase() {
    build_cached qtbase qt6-base build_qtbase "${QTBASE_OPTIONS[@]}"
}

# zlib: a static library for libharu's compressed PDF streams and the program's gzip backups.
ZLIB_OPTIONS=(static -O2)
build_zlib() {
    local prefix=$1 pkg=$2 source
    source=$(unpack "$pkg")
    # Debian's source leaves out the Windows makefiles; the library is fifteen C files.
    local file objects=()
    for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
        inftrees trees uncompr zutil; do
        nice -n 10 "$TRIPLE-gcc-posix" -O2 -c "$source/$file.c" -o "$source/$file.o"
        objects+=("$source/$file.o")
    done
    mkdir -p "$prefix/include" "$prefix/lib"
    "$TRIPLE-ar" rcs "$prefix/lib/libz.a" "${objects[@]}"
    cp "$source/zlib.h" "$source/zconf.h" "$prefix/include/"
    rm -rf "$WORK/$pkg"
}
stage_zlib() { build_cached zlib zlib build_zlib "${ZLIB_OPTIONS[@]}"; }

# libharu: static. The program hands it raw pixels, never PNG files, so it is built without libpng.
LIBHARU_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DLIBHPDF_SHARED=OFF -DLIBHPDF_STATIC=ON -DLIBHPDF_EXAMPLES=OFF
    -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON -DCMAKE_POLICY_DEFAULT_CMP0074=NEW
)
build_libharu() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    KIVORA_WIN_ROOTS="$PREFIX_zlib" cmake_cross -S "$source" -B "$WORK/libharu-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" -DZLIB_ROOT="$PREFIX_zlib" "$@" >/dev/null
    cmake_cross --build "$WORK/libharu-build" -j "$JOBS" >/dev/null
    cmake_cross --install "$WORK/libharu-build" >/dev/null
    # Only the library and its headers are needed.
    rm -rf "$prefix/share" "$prefix/if" "$prefix"/README "$prefix"/CHANGES "$prefix"/INSTALL
    rm -rf "$WORK/libharu-build" "$WORK/$pkg"
}
stage_libharu() {
    stage_zlib
    build_cached libharu libharu build_libharu "${LIBHARU_OPTIONS[@]}"
}

# libzip: static, over the zlib above, for reading XLSX payment files. Deflate only: no bzip2, xz or zstd
# support and no encryption back end (an encrypted workbook is refused anyway), no tools or tests.
LIBZIP_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF
    -DBUILD_DOC=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_COMMONCRYPTO=OFF
    -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW
)
build_libzip() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    KIVORA_WIN_ROOTS="$PREFIX_zlib" cmake_cross -S "$source" -B "$WORK/libzip-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" -DZLIB_ROOT="$PREFIX_zlib" "$@" >/dev/null
    cmake_cross --build "$WORK/libzip-build" -j "$JOBS" >/dev/null
    cmake_cross --install "$WORK/libzip-build" >/dev/null
    rm -rf "$prefix/share" "$prefix/bin"
    rm -rf "$WORK/libzip-build" "$WORK/$pkg"
    # The program finds it through pkg-config; linked statically, it needs zlib after it.
    sed -i 's/^Libs: \(.*\)$/Libs: \1 -lz/' "$prefix"/lib*/pkgconfig/libzip.pc
}
stage_libzip() {
    stage_zlib
    build_cached libzip libzip build_libzip "${LIBZIP_OPTIONS[@]}"
}

# Botan 2: a static library of the modules the program uses: bcrypt with the system's random
# generator for passwords, SHA-256, and Argon2id with ChaCha20-Poly1305 for sealed backups.
BOTAN_OPTIONS=(
    --os=mingw --cpu=x86_64 --cc=gcc --cc-bin="$TRIPLE-g++-posix" --ar-command="$TRIPLE-ar"
    --minimized-build --enable-modules=bcrypt,system_rng,auto_rng,hmac_drbg,sha2_32,sha2_64,argon2,chacha20poly1305,aead
    --disable-shared-library --build-targets=static --without-documentation --no-install-python-module
)
build_botan() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    (cd "$source" && python3 configure.py --prefix="$prefix" "$@" >/dev/null &&
        nice -n 10 make -j "$JOBS" libs >/dev/null && make install >/dev/null)
    rm -rf "$WORK/$pkg"
}
stage_botan() { build_cached botan botan build_botan "${BOTAN_OPTIONS[@]}"; }

# The MongoDB C driver: shared libbson and libmongoc (the program links the shared targets), TLS and
# SCRAM through Windows' own Secure Channel and CNG, no compression, SASL, ICU or tests.
MONGOC_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DENABLE_STATIC=OFF -DENABLE_TESTS=OFF -DENABLE_EXAMPLES=OFF
    -DENABLE_SSL=WINDOWS -DENABLE_SASL=OFF -DENABLE_ZLIB=OFF -DENABLE_ZSTD=OFF -DENABLE_SNAPPY=OFF
    -DENABLE_ICU=OFF -DENABLE_SRV=OFF -DENABLE_SHM_COUNTERS=OFF -DENABLE_CLIENT_SIDE_ENCRYPTION=OFF
    -DENABLE_MONGODB_AWS_AUTH=OFF -DENABLE_AUTOMATIC_INIT_AND_CLEANUP=OFF -DENABLE_UNINSTALL=OFF
    -DENABLE_MAN_PAGES=OFF -DENABLE_HTML_DOCS=OFF
    # C99: libbson calls C11's aligned_alloc when it can, which MinGW's C library does not have.
    -DCMAKE_C_STANDARD=99
    # GNU ld, as for everything else here (it would take LLVM's lld when the machine has one).
    -DMONGO_USE_LLD=OFF
)
build_mongoc() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    # The release tarball leaves the version to be worked out from git, which it does not have.
    local version
    version=$(source_version "$pkg")
    # Its Windows sources spell some headers as Windows' case-blind file system takes them.
    local shim="$WORK/mongoc-headers" header
    mkdir -p "$shim"
    for header in Mstcpip Windows WinDNS; do
        printf '#include <%s.h>\n' "${header,,}" >"$shim/$header.h"
    done
    ln -sf "/usr/$TRIPLE/lib/libbcrypt.a" "$shim/libBcrypt.a" # and links -lBcrypt
    CFLAGS="-I$shim" LDFLAGS="-L$shim" cmake_cross -S "$source" -B "$WORK/mongoc-build" -G Ninja -DBUILD_VERSION="${version%%-*}" \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
    cmake_cross --build "$WORK/mongoc-build" -j "$JOBS" | grep -E '^(FAILED|.*error)' || true
    [[ -f $WORK/mongoc-build/src/libmongoc/libmongoc-1.0.dll ]] || die "the MongoDB C driver did not build"
    cmake_cross --install "$WORK/mongoc-build" >/dev/null
    rm -rf "$WORK/mongoc-build" "$WORK/$pkg" "$shim"
}
stage_mongo_c_driver() { build_cached mongoc mongo-c-driver build_mongoc "${MONGOC_OPTIONS[@]}"; }

# qtimageformats: only the TIFF plugin (Qt's own copy of libtiff); Qt itself reads PNG, JPEG, GIF,
# BMP and ICO.
QTIMAGEFORMATS_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DFEATURE_tiff=ON -DFEATURE_system_tiff=OFF -DFEATURE_webp=OFF -DFEATURE_mng=OFF -DFEATURE_jasper=OFF
    -DFEATURE_wbmp=OFF -DFEATURE_tga=OFF -DFEATURE_icns=OFF -DFEATURE_pkg_config=OFF
)
build_qtimageformats() {
    local prefix=$1 pkg=$2 source
    shift 2
    source=$(unpack "$pkg")
    PKG_CONFIG_LIBDIR=/nonexistent KIVORA_WIN_ROOTS="$PREFIX_qtbase" cmake_cross -S "$source" \
        -B "$WORK/qtimageformats-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$PREFIX_qtbase" "$@"
    cmake_cross --build "$WORK/qtimageformats-build" -j "$JOBS"
    cmake_cross --install "$WORK/qtimageformats-build"
    rm -rf "$WORK/qtimageformats-build" "$WORK/$pkg"
}
stage_qtimageformats() {
    stage_qtbase
    # Built against this very Qt: a new Qt builds it again.
    build_cached qtimageformats qt6-imageformats build_qtimageformats "${QTIMAGEFORMATS_OPTIONS[@]}" \
        "qtbase=${PREFIX_qtbase##*/}"
}

# nlohmann-json is headers only: Debian's own copy, moved into a prefix of its own so that the
# Windows build takes nothing else from /usr/include.
stage_nlohmann_json() {
    PREFIX_nlohmann_json="$CACHE/prefix/nlohmann-json-$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    if [[ ! -f $PREFIX_nlohmann_json/.complete ]]; then
        rm -rf "$PREFIX_nlohmann_json"
        mkdir -p "$PREFIX_nlohmann_json/include" "$PREFIX_nlohmann_json/share/cmake"
        cp -r /usr/include/nlohmann "$PREFIX_nlohmann_json/include/"
        cp -r /usr/share/cmake/nlohmann_json "$PREFIX_nlohmann_json/share/cmake/"
        touch "$PREFIX_nlohmann_json/.complete"
    fi
}

stage_libraries() {
    stage_zlib
    stage_libharu
    stage_libzip
    stage_botan
    stage_mongo_c_driver
    stage_qtbase
    stage_qtimageformats
    stage_nlohmann_json
}

# --- 4. The program ---------------------------------------------------------------------------

VERSION="$(sed -n 's/^project(kivora-finance VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
BUILD_NUMBER="$(sed -n 's/^set(KIVORA_BUILD_NUMBER \([0-9]*\)).*/\1/p' CMakeLists.txt)"
STAGE="$OUT/stage"

# The Go that builds the bundled server for Windows: Debian's 1.19. Go 1.21 and later make programs
# that need Windows 10's bcryptprimitives.dll, which Windows 8.1 and Wine 8 do not have.
windows_go() {
    local go
    for go in /usr/lib/go-1.19/bin/go /usr/lib/go/bin/go; do
        if [[ -x $go ]]; then
            echo "$go"
            return
        fi
    done
    command -v go
}

stage_app() {
    stage_libraries
    local roots="$PREFIX_qtbase;$PREFIX_mongoc;$PREFIX_zlib;$PREFIX_libzip;$PREFIX_libharu;$PREFIX_botan;$PREFIX_nlohmann_json"
    log "building the program in $OUT/build"
    local start=$SECONDS
    # Botan is static: the Windows libraries it calls come after it on every link line.
    KIVORA_WIN_ROOTS="$roots" PKG_CONFIG_LIBDIR="$PREFIX_botan/lib/pkgconfig:$PREFIX_libzip/lib/pkgconfig" cmake_cross -S "$ROOT" \
        -B "$OUT/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
        -DKIVORA_BUILD_TESTS=OFF -DKIVORA_BUILD_BENCH=OFF \
        -DCMAKE_PREFIX_PATH="$roots" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DZLIB_ROOT="$PREFIX_zlib" \
        -DHPDF_LIBRARY="$PREFIX_libharu/lib/libhpdfs.a" -DHPDF_INCLUDE_DIR="$PREFIX_libharu/include" \
        -DCMAKE_CXX_STANDARD_LIBRARIES="-ladvapi32 -lws2_32 -luser32 -lbcrypt -lcrypt32" \
        -DGO_EXECUTABLE="$(windows_go)" \
        -DCMAKE_INSTALL_PREFIX="$STAGE" >/dev/null
    # The program, its launcher and the database server; the demo-data loader stays out.
    cmake_cross --build "$OUT/build" -j "$JOBS" --target kivora-finance kivora-finance-launcher kivora-dbserver
    rm -rf "$STAGE"
    cmake_cross --install "$OUT/build" --strip >/dev/null
    deploy_dlls
    log "program built and gathered in $(((SECONDS - start) / 60)) min $(((SECONDS - start) % 60)) s"
}

# Windows' own DLLs: what the program imports from the system and never ships.
is_system_dll() {
    case "${1,,}" in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        comdlg32.dll | comctl32.dll | ws2_32.dll | msvcrt.dll | winmm.dll | imm32.dll | uxtheme.dll | \
        dwmapi.dll | version.dll | netapi32.dll | userenv.dll | mpr.dll | shlwapi.dll | setupapi.dll | \
        winspool.drv | d3d11.dll | d3d12.dll | dxgi.dll | d3d9.dll | dwrite.dll | bcrypt.dll | crypt32.dll | \
        secur32.dll | dnsapi.dll | iphlpapi.dll | authz.dll | wtsapi32.dll | shcore.dll | ntdll.dll | \
        opengl32.dll | normaliz.dll | rpcrt4.dll | api-ms-win-*.dll) return 0 ;;
    esac
    return 1
}

# The Qt plugins the program loads, in the folders beside it where Qt looks first; then every DLL
# that anything shipped imports, from the built prefixes and the MinGW runtime, until nothing is missing.
deploy_dlls() {
    local qt="$PREFIX_qtbase" plugin
    mkdir -p "$STAGE/platforms" "$STAGE/styles" "$STAGE/imageformats"
    cp "$qt/plugins/platforms/qwindows.dll" "$STAGE/platforms/"
    cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$STAGE/styles/"
    for plugin in qgif qico qjpeg; do
        cp "$qt/plugins/imageformats/$plugin.dll" "$STAGE/imageformats/"
    done
    cp "$PREFIX_qtimageformats/plugins/imageformats/qtiff.dll" "$STAGE/imageformats/"

    local search=("$qt/bin" "$PREFIX_mongoc/bin" /usr/lib/gcc/$TRIPLE/12-posix /usr/$TRIPLE/lib)
    local changed=1 file dll dir found
    while ((changed)); do
        changed=0
        while IFS= read -r -d '' file; do
            while read -r dll; do
                [[ -e $STAGE/$dll ]] && continue
                found=""
                for dir in "${search[@]}"; do
                    if [[ -f $dir/$dll ]]; then
                        found=$dir/$dll
                        break
                    fi
                done
                if [[ -n $found ]]; then
                    cp "$found" "$STAGE/"
                    changed=1
                elif ! is_system_dll "$dll"; then
                    die "$(basename "$file") needs $dll, which is neither built nor a Windows DLL"
                fi
            done < <("$TRIPLE-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p')
        done < <(find "$STAGE" \( -name '*.exe' -o -name '*.dll' \) -print0)
    done
    # Debug information stays out of the installer.
    find "$STAGE" -maxdepth 1 -name '*.dll' -exec "$TRIPLE-strip" --strip-unneeded {} +
}

# --- 5. The installer -------------------------------------------------------------------------

stage_installer() {
    [[ -x $STAGE/kivora-finance.exe ]] || stage_app
    local setup="$OUT/kivora-finance-$VERSION-setup.exe"
    log "making $setup"
    makensis -V2 -INPUTCHARSET UTF8 \
        -DVERSION="$VERSION" -DBUILD_NUMBER="$BUILD_NUMBER" -DSTAGE="$STAGE" -DOUTFILE="$setup" \
        -DASSETS="$ROOT/assets" "$ROOT/scripts/windows/installer.nsi"
    log "installer: $setup ($(du -h "$setup" | cut -f1))"
}

STAGES_ALL=(packages sources libraries app installer)

main() {
    local stages=("$@")
    ((${#stages[@]})) || stages=("${STAGES_ALL[@]}")
    mkdir -p "$CACHE" "$WORK"
    local stage
    for stage in "${stages[@]}"; do
        declare -F "stage_${stage//-/_}" >/dev/null || die "no stage $stage"
        "stage_${stage//-/_}"
    done
}

main "$@"
