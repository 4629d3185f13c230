#!/usr/bin/env bash
# Cross-builds every library the Windows program links from Debian 12's source packages, with
# MinGW-w64 (posix threads), into a static prefix outside the clone.
# Usage: scripts/build-windows-deps.sh          prints the prefix on its last line
#   CORVANE_WINDOWS_DEPS   the prefix (default /var/cache/corvane-windows-deps/<stamp>)
#   CORVANE_JOBS           parallel jobs (default: the cores, at most 8)
#
# Each library carries a stamp of its version, its recipe and everything built before it, so a
# second run is a no-op and a changed recipe rebuilds that library and the ones after it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/scripts/windows-deps"

host=x86_64-w64-mingw32
jobs=${CORVANE_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}

# Debian 12's versions. The archive serves no upstream tarball for the ones marked "vendor":
# those come from the vendor folder beside the clone (see its README), unpacked as they are.
versions=(
  gmp=2:6.2.1+dfsg1-1.1
  nettle=3.8.1-2
  libtasn1-6=4.19.0-2+deb12u1
  gnutls28=3.7.9-2+deb12u7
  libsodium=1.0.18-1+deb12u1
  ngtcp2=0.12.1+dfsg-1+deb12u1
  libffi=3.4.4-1
  pcre2=10.42-1
  glib2.0=2.74.6-2+deb12u9
  libnice=0.1.21-1
)
vendor_files=(brotli-1.0.9.tar.gz argon2-20171227.tar.gz opendht-2.4.12.tar.gz)
header_packages=(libmsgpack-cxx-dev=4.1.3-1 libasio-dev=1:1.22.1-1)

for tool in $host-gcc-posix $host-g++-posix $host-ar $host-windres dpkg-source autoreconf \
  libtoolize meson ninja cmake pkg-config patch; do
  command -v "$tool" >/dev/null || { echo "build-windows-deps: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done
[ -f /usr/$host/lib/libz.a ] || { echo "build-windows-deps: libz-mingw-w64-dev is missing (scripts/setup.sh installs it)" >&2; exit 1; }

# Beside the clone; for a git worktree, beside the repository's main checkout.
vendor=${CORVANE_VENDOR_DIR:-$root/../shared/vendor}
if [ -z "${CORVANE_VENDOR_DIR:-}" ] && [ ! -d "$vendor" ]; then
  vendor=$(cd "$root" && realpath -m "$(git rev-parse --git-common-dir 2>/dev/null)/../../shared/vendor")
fi
for f in "${vendor_files[@]}"; do
  [ -f "$vendor/$f" ] || { echo "build-windows-deps: $vendor/$f is missing (set CORVANE_VENDOR_DIR)" >&2; exit 1; }
done

cflags="-O2 -g0 -D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00"
compiler=$($host-gcc-posix --version | head -1)
# The whole run's key: versions, flags, compiler, this script, the patches and small sources.
stamp=$( {
  printf '%s\n' "${versions[@]}" "${vendor_files[@]}" "${header_packages[@]}" "$cflags" "$compiler"
  find "$here" "$root/scripts/patches/ngtcp2" -type f 2>/dev/null | sort | xargs -r cat
  cat "$0"
  (cd "$vendor" && sha256sum "${vendor_files[@]}")
} | sha256sum | cut -c1-16)

prefix=${CORVANE_WINDOWS_DEPS:-/var/cache/corvane-windows-deps/$stamp}
if [ -f "$prefix/.complete" ] && [ "$(cat "$prefix/.complete")" = "$stamp" ]; then
  echo "build-windows-deps: up to date"
  echo "$prefix"
  exit 0
fi
cache=$(dirname "$prefix")
downloads="$cache/downloads"
work="$prefix.work"
mkdir -p "$prefix"/{lib/pkgconfig,include,.stamps} "$downloads" "$work"

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig"
export PKG_CONFIG_PATH=
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export WINDRES=$host-windres RC=$host-windres STRIP=$host-strip NM=$host-nm
export CFLAGS="$cflags" CXXFLAGS="$cflags" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
# Build checks that run a program run it under Wine, in a prefix of their own.
export WINEPREFIX="$cache/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# Unpacks Debian's source package NAME=VERSION into $work/NAME (Debian's patches applied).
debian_source() {
  local wanted=$1 name=${1%%=*}
  rm -rf "$work/$name"
  (cd "$downloads" && { ls "${name}"_*.dsc >/dev/null 2>&1 || apt-get source --download-only -qq "$wanted"; })
  local dsc
  dsc=$(ls "$downloads/${name}"_*.dsc | head -1)
  dpkg-source --no-check -x "$dsc" "$work/$name" >/dev/null
}

vendor_source() {
  local file=$1 name=$2
  rm -rf "$work/$name"
  mkdir -p "$work/$name"
  tar -xzf "$vendor/$file" -C "$work/$name" --strip-components=1
}

# A library's own files: its patches (the QUIC library's are the Linux build's own), or the
# sources of a stand-in.
patch_dir() {
  case $1 in
    ngtcp2) echo "$root/scripts/patches/ngtcp2" ;;
    libintl) echo "$here/libintl" ;;
    *) echo "$here/patches/$1" ;;
  esac
}

apply_patches() {
  local dir src=$2 p
  dir=$(patch_dir "$1")
  for p in $(ls "$dir"/*.patch 2>/dev/null | sort); do
    patch -d "$src" -p1 --forward --quiet <"$p"
  done
}

configure_static() {
  ./configure --host=$host --prefix="$prefix" --enable-static --disable-shared "$@" >configure.log 2>&1 ||
    { tail -40 configure.log config.log 2>/dev/null; return 1; }
}

make_install() {
  make -j"$jobs" >make.log 2>&1 || { tail -40 make.log; return 1; }
  make install >install.log 2>&1 || { tail -40 install.log; return 1; }
}

cmake_static() {
  cmake -S . -B _build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DCORVANE_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" -DBUILD_SHARED_LIBS=OFF "$@" \
    >configure.log 2>&1 || { tail -40 configure.log; return 1; }
  cmake --build _build -j"$jobs" >make.log 2>&1 || { tail -40 make.log; return 1; }
  cmake --install _build >install.log 2>&1 || { tail -40 install.log; return 1; }
}

meson_cross_file() {
  cat >"$work/cross.ini" <<EOF
[binaries]
c = '$CC'
cpp = '$CXX'
ar = '$AR'
strip = '$STRIP'
windres = '$WINDRES'
pkgconfig = 'pkg-config'
exe_wrapper = '/usr/lib/wine/wine64'

[built-in options]
c_args = [$(printf "'%s', " $cflags "-I$prefix/include" -Wno-error=format-nonliteral)]
cpp_args = [$(printf "'%s', " $cflags "-I$prefix/include")]
c_link_args = ['-L$prefix/lib', '-static']
cpp_link_args = ['-L$prefix/lib', '-static']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

meson_static() {
  meson setup _build --cross-file "$work/cross.ini" --prefix="$prefix" --libdir=lib \
    --buildtype=release --default-library=static --wrap-mode=nodownload "$@" >configure.log 2>&1 ||
    { tail -40 configure.log; return 1; }
  meson compile -C _build -j "$jobs" >make.log 2>&1 || { tail -40 make.log; return 1; }
  meson install -C _build >install.log 2>&1 || { tail -40 install.log; return 1; }
}

# Adds what a static user of a library must define or link to its pkg-config file.
pc_add() {
  local pc="$prefix/lib/pkgconfig/$1.pc" field=$2 value=$3
  if grep -q "^$field:" "$pc"; then
    sed -i "s|^$field:\(.*\)|$field:\1 $value|" "$pc"
  else
    echo "$field: $value" >>"$pc"
  fi
}

build_gmp() {
  debian_source "$1"
  cd "$work/gmp"
  # The dfsg tarball lacks the manual its configure and Makefile still name.
  sed -i 's| doc/Makefile | |' configure
  sed -i 's/^\(SUBDIRS = .*\) doc/\1/' Makefile.in
  configure_static --enable-fat
  make_install
}

build_nettle() {
  debian_source "$1"
  cd "$work/nettle"
  configure_static --enable-fat --disable-documentation --disable-openssl
  make_install
}

build_libtasn1() {
  debian_source "$1"
  cd "$work/libtasn1-6"
  configure_static --disable-doc
  make_install
}

build_gnutls() {
  debian_source "$1"
  cd "$work/gnutls28"
  configure_static --without-p11-kit --with-included-unistring --without-idn --without-tpm \
    --without-tpm2 --without-zlib --without-brotli --without-zstd --disable-tools --disable-tests \
    --disable-doc --disable-cxx --disable-nls --disable-libdane
  make_install
  # Without it the headers declare every function as imported from a DLL.
  pc_add gnutls Cflags -DGNUTLS_INTERNAL_BUILD
}

build_libsodium() {
  debian_source "$1"
  cd "$work/libsodium"
  autoreconf -fi >autoreconf.log 2>&1
  configure_static
  make_install
  pc_add libsodium Cflags -DSODIUM_STATIC
  # Its own copy of Argon2 keeps Argon2's global names, which clash with libargon2 (OpenDHT's)
  # in one static link: inside libsodium they get a prefix of their own.
  local a=$prefix/lib/libsodium.a names
  names=$($NM -g --defined-only -A "$a" | awk '$1 ~ /argon2|blake2b-long/ && NF == 3 { print $3 }' |
    grep -v '^\(crypto_\|_crypto\|sodium_\|\.refptr\)' | sort -u)
  $host-objcopy $(printf -- '--redefine-sym %s=sodium_own_%s ' $(for n in $names; do echo "$n $n"; done)) "$a"
}

build_ngtcp2() {
  debian_source "$1"
  cd "$work/ngtcp2"
  # The same fixes the Linux build carries.
  apply_patches ngtcp2 .
  cmake_static -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF -DENABLE_BORINGSSL=OFF \
    -DENABLE_PICOTLS=OFF -DENABLE_WOLFSSL=OFF -DENABLE_JEMALLOC=OFF -DENABLE_SHARED_LIB=OFF \
    -DENABLE_STATIC_LIB=ON -DBUILD_TESTING=OFF -DCMAKE_INSTALL_LIBDIR=lib
}

build_brotli() {
  vendor_source "$1" brotli
  cd "$work/brotli"
  cmake_static -DBROTLI_DISABLE_TESTS=ON
  # Its CMake always builds DLLs too and names the static archives *-static.a.
  rm -f "$prefix"/bin/libbrotli*.dll "$prefix"/lib/libbrotli*.dll.a
  local a
  for a in "$prefix"/lib/libbrotli*-static.a; do mv "$a" "${a%-static.a}.a"; done
}

build_argon2() {
  vendor_source "$1" argon2
  cd "$work/argon2"
  # Its Makefile builds for the build machine; the reference sources are all a static user needs.
  local o objs=()
  for o in argon2 core blake2/blake2b thread encoding ref; do
    $CC $cflags -std=c89 -Iinclude -Isrc -c "src/$o.c" -o "${o//\//_}.o"
    objs+=("${o//\//_}.o")
  done
  $AR rcs "$prefix/lib/libargon2.a" "${objs[@]}"
  cp include/argon2.h "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/libargon2.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libargon2
Description: Development libraries for libargon2
Version: 20171227
Libs: -L\${libdir} -largon2
Cflags: -I\${includedir}
EOF
}

build_headers() {
  # Header-only: the headers of Debian's binary -dev packages.
  local wanted deb
  for wanted in "${header_packages[@]}"; do
    (cd "$downloads" && { ls "${wanted%%=*}"_*.deb >/dev/null 2>&1 || apt-get download -qq "$wanted"; })
  done
  rm -rf "$work/headers"
  for deb in "$downloads"/libmsgpack-cxx-dev_*.deb "$downloads"/libasio-dev_*.deb; do
    dpkg-deb -x "$deb" "$work/headers"
  done
  cp -r "$work/headers/usr/include/." "$prefix/include/"
  # Debian's msgpack package config wants Boost; a static Windows user needs only the headers.
  mkdir -p "$prefix/lib/cmake/msgpack"
  cat >"$prefix/lib/cmake/msgpack/msgpack-config.cmake" <<EOF
if(NOT TARGET msgpackc-cxx)
  add_library(msgpackc-cxx INTERFACE IMPORTED)
  set_target_properties(msgpackc-cxx PROPERTIES
    INTERFACE_COMPILE_DEFINITIONS "MSGPACK_NO_BOOST;MSGPACK_DEFAULT_API_VERSION=3"
    INTERFACE_INCLUDE_DIRECTORIES "$prefix/include")
endif()
EOF
  echo 'set(PACKAGE_VERSION 4.1.3)
set(PACKAGE_VERSION_COMPATIBLE TRUE)' >"$prefix/lib/cmake/msgpack/msgpack-config-version.cmake"
}

build_opendht() {
  vendor_source "$1" opendht
  cd "$work/opendht"
  apply_patches opendht .
  cmake_static -DOPENDHT_STATIC=ON -DOPENDHT_SHARED=OFF -DOPENDHT_TOOLS=OFF -DOPENDHT_PYTHON=OFF \
    -DOPENDHT_PROXY_SERVER=OFF -DOPENDHT_PROXY_CLIENT=OFF -DOPENDHT_HTTP=OFF -DOPENDHT_C=OFF \
    -DOPENDHT_DOCUMENTATION=OFF -DOPENDHT_TESTS=OFF -DOPENDHT_PEER_DISCOVERY=ON \
    -Dmsgpack_DIR="$prefix/lib/cmake/msgpack" -DCMAKE_CXX_FLAGS="$cflags -DMSGPACK_NO_BOOST"
  # What its pkg-config file leaves out for a static Windows user.
  pc_add opendht Cflags "-DMSGPACK_NO_BOOST -DMSGPACK_DEFAULT_API_VERSION=3 -DASIO_STANDALONE"
  pc_add opendht Libs.private "-largon2 -lws2_32 -liphlpapi"
}

build_libintl() {
  # GLib wants libintl even without translations: a stand-in that returns the text it is given.
  mkdir -p "$work/libintl" && cd "$work/libintl"
  $CC $cflags -c "$(patch_dir libintl)/libintl.c" -o libintl.o
  $AR rcs "$prefix/lib/libintl.a" libintl.o
  cp "$(patch_dir libintl)/libintl.h" "$prefix/include/"
}

build_libffi() {
  debian_source "$1"
  cd "$work/libffi"
  configure_static --disable-docs --disable-multi-os-directory
  make_install
}

build_pcre2() {
  debian_source "$1"
  cd "$work/pcre2"
  # Its own programs link the static library too.
  CFLAGS="$cflags -DPCRE2_STATIC" configure_static --enable-pcre2-8 --disable-pcre2-16 \
    --disable-pcre2-32 --enable-jit
  make_install
}

build_glib() {
  debian_source "$1"
  cd "$work/glib2.0"
  CFLAGS= CXXFLAGS= CPPFLAGS= LDFLAGS= meson_static -Dtests=false -Dlibmount=disabled \
    -Dselinux=disabled -Dxattr=false -Dsysprof=disabled -Dlibelf=disabled -Dman=false \
    -Dgtk_doc=false -Dnls=disabled
}

build_libnice() {
  debian_source "$1"
  cd "$work/libnice"
  CFLAGS= CXXFLAGS= CPPFLAGS= LDFLAGS= meson_static -Dcrypto-library=gnutls -Dprefer_static=true \
    -Dgupnp=disabled -Dgstreamer=disabled -Dexamples=disabled -Dtests=disabled \
    -Dintrospection=disabled -Dgtk_doc=disabled
}

build_zlib() {
  # The MinGW package beside its DLL's import library: only the archive joins the prefix, so that
  # a program links zlib in rather than needing zlib1.dll.
  cp "/usr/$host/lib/libz.a" "$prefix/lib/"
  sed "s|^libdir=.*|libdir=$prefix/lib|; s|^sharedlibdir=.*|sharedlibdir=$prefix/lib|" \
    "/usr/$host/lib/pkgconfig/zlib.pc" >"$prefix/lib/pkgconfig/zlib.pc"
}

# name, recipe, source: in build order (each library after the ones it uses).
steps=(
  "gmp build_gmp gmp=${versions[0]#*=}"
  "nettle build_nettle nettle=${versions[1]#*=}"
  "libtasn1 build_libtasn1 libtasn1-6=${versions[2]#*=}"
  "gnutls build_gnutls gnutls28=${versions[3]#*=}"
  "libsodium build_libsodium libsodium=${versions[4]#*=}"
  "ngtcp2 build_ngtcp2 ngtcp2=${versions[5]#*=}"
  "brotli build_brotli brotli-1.0.9.tar.gz"
  "argon2 build_argon2 argon2-20171227.tar.gz"
  "headers build_headers -"
  "opendht build_opendht opendht-2.4.12.tar.gz"
  "libintl build_libintl -"
  "libffi build_libffi libffi=${versions[6]#*=}"
  "pcre2 build_pcre2 pcre2=${versions[7]#*=}"
  "glib build_glib glib2.0=${versions[8]#*=}"
  "libnice build_libnice libnice=${versions[9]#*=}"
  "zlib build_zlib $(dpkg-query -W -f='libz-mingw-w64-dev=${Version}' libz-mingw-w64-dev)"
)

bash "$root/scripts/enable-source-packages.sh" >/dev/null
meson_cross_file
[ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1 || true

echo "build-windows-deps: into $prefix with $jobs jobs"
total_start=$(date +%s)
# A library's key holds the one before it, so one built again rebuilds everything after it. A
# change of the shared helpers gives the default prefix a new name (its stamp covers this file).
chain=$(printf '%s\n' "${versions[@]}" "$cflags" "$compiler" | sha256sum | cut -c1-16)
for step in "${steps[@]}"; do
  read -r name recipe source <<<"$step"
  chain=$(printf '%s\n%s\n%s\n' "$chain" "$source" "$(declare -f "$recipe")" |
    cat - $(ls "$(patch_dir "$name")"/* 2>/dev/null | sort) | sha256sum | cut -c1-16)
  if [ -f "$prefix/.stamps/$name" ] && [ "$(cat "$prefix/.stamps/$name")" = "$chain" ]; then
    echo "build-windows-deps: $name up to date"
    continue
  fi
  rm -f "$prefix/.complete"
  start=$(date +%s)
  echo "build-windows-deps: $name ($source)..."
  # Not in a condition: that would switch errexit off inside the recipe.
  trap 'echo "build-windows-deps: $name failed; its logs are in $work/" >&2' ERR
  ("$recipe" "$source")
  trap - ERR
  echo "$chain" >"$prefix/.stamps/$name"
  echo "build-windows-deps: $name done in $(($(date +%s) - start)) s"
done
# A static prefix: whoever links a library links what it uses, so the private parts are public.
for pc in "$prefix"/lib/pkgconfig/*.pc; do
  awk '/^Requires.private:/ { req = req " " substr($0, 19); next }
       /^Libs.private:/ { libs = libs " " substr($0, 15); next }
       { lines[++n] = $0 }
       END {
         for (i = 1; i <= n; i++) {
           l = lines[i]
           if (l ~ /^Requires:/) { l = l (req != "" ? "," req : ""); req_done = 1 }
           if (l ~ /^Libs:/) l = l libs
           print l
         }
         if (!req_done && req != "") print "Requires:" req
       }' "$pc" >"$pc.tmp"
  mv "$pc.tmp" "$pc"
done
echo "$stamp" >"$prefix/.complete"
rm -rf "$work"
echo "build-windows-deps: all done in $(($(date +%s) - total_start)) s"
echo "$prefix"
