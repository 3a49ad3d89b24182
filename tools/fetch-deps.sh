#!/bin/sh
# Puts two libraries into the build tree, under build/deps, from Debian's archive:
#   unicorn/  unicorn 2.1.x from Debian 13 (trixie) binary packages (headers, static archive);
#   httplib/  cpp-httplib's full header-only httplib.h from the source package of this machine's
#             release, with Debian's patches applied, so that the board view server is compiled
#             without TLS (Debian's compiled library always links OpenSSL, brotli and zlib).
# The machine's apt configuration is never changed: apt runs with a private sources list, state
# and cache under build/deps/apt, on the same Debian mirrors the machine's own sources use, and
# checks what it fetches against the releases' signed indexes. Idempotent: a complete prefix is
# left as it is. Usage: tools/fetch-deps.sh
set -eu
cd "$(dirname "$0")/.."
DEPS=$(pwd)/build/deps
APT_WORK=$DEPS/apt
UNICORN_SUITE=trixie
UNICORN_WANT=2.1.   # upstream version series taken from the suite
HTTPLIB_WANT=0.11.  # the API the server is written against

complete() {  # $1 = prefix, $2 = version series
  [ -f "$1/.complete" ] && grep -q "^$2" "$1/.complete"
}
if complete "$DEPS/unicorn" "$UNICORN_WANT" && complete "$DEPS/httplib" "$HTTPLIB_WANT"; then
  exit 0
fi

# The machine's Debian mirrors (main archive and security) and release codename.
repo() {  # $1 = regular expression for the repository path
  apt-get indextargets --format '$(REPO_URI)' 2>/dev/null | grep -E "$1" | head -n 1 || true
}
mirror=$(repo '/debian/?$')
mirror=${mirror:-http://deb.debian.org/debian/}
security=$(repo '/debian-security/?$')
security=${security:-http://deb.debian.org/debian-security/}
# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

mkdir -p "$APT_WORK/etc/sources.list.d" "$APT_WORK/etc/preferences.d" \
  "$APT_WORK/state/lists/partial" "$APT_WORK/cache/archives/partial" "$APT_WORK/download"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$APT_WORK/etc/sources.list" <<SOURCES
deb [signed-by=$keyring] $mirror $UNICORN_SUITE main
deb-src [signed-by=$keyring] $mirror $codename main
deb-src [signed-by=$keyring] $security $codename-security main
SOURCES
: >"$APT_WORK/state/status"
private_apt() {
  tool=$1
  shift
  "$tool" -q \
    -o Dir::Etc::SourceList="$APT_WORK/etc/sources.list" \
    -o Dir::Etc::SourceParts="$APT_WORK/etc/sources.list.d" \
    -o Dir::Etc::PreferencesParts="$APT_WORK/etc/preferences.d" \
    -o Dir::Etc::Preferences="$APT_WORK/etc/preferences" \
    -o Dir::State="$APT_WORK/state" \
    -o Dir::State::status="$APT_WORK/state/status" \
    -o Dir::Cache="$APT_WORK/cache" \
    -o APT::Sandbox::User="$(id -un)" \
    "$@"
}
fail() {
  echo "fetch-deps: $*" >&2
  exit 1
}

echo "fetch-deps: Debian indexes ($mirror $UNICORN_SUITE; sources of $codename)"
private_apt apt-get update >"$APT_WORK/update.log" 2>&1 || {
  cat "$APT_WORK/update.log" >&2
  fail "apt-get update failed"
}

if ! complete "$DEPS/unicorn" "$UNICORN_WANT"; then
  version=$(private_apt apt-cache policy libunicorn2t64 | awk '/Candidate:/ {print $2}')
  case "$version" in
    "$UNICORN_WANT"*) ;;
    *) fail "$UNICORN_SUITE offers libunicorn2t64 '$version', not $UNICORN_WANT*" ;;
  esac
  rm -f "$APT_WORK/download"/*.deb
  (cd "$APT_WORK/download" &&
    private_apt apt-get download "libunicorn2t64=$version" "libunicorn-dev=$version")
  rm -rf "$DEPS/unicorn"
  mkdir -p "$DEPS/unicorn"
  for deb in "$APT_WORK/download"/*.deb; do
    dpkg-deb -x "$deb" "$DEPS/unicorn"
  done
  echo "$version" >"$DEPS/unicorn/.complete"
  echo "fetch-deps: unicorn $version in build/deps/unicorn"
fi

if ! complete "$DEPS/httplib" "$HTTPLIB_WANT"; then
  version=$(private_apt apt-cache showsrc cpp-httplib | awk '/^Version:/ {print $2}' |
    sort -V | tail -n 1)
  case "$version" in
    "$HTTPLIB_WANT"*) ;;
    *) fail "$codename offers cpp-httplib source '$version', not $HTTPLIB_WANT*" ;;
  esac
  rm -rf "$APT_WORK/source"
  mkdir -p "$APT_WORK/source"
  (cd "$APT_WORK/source" &&
    private_apt apt-get source --download-only "cpp-httplib=$version" >../source.log 2>&1) || {
    cat "$APT_WORK/source.log" >&2
    fail "apt-get source cpp-httplib=$version failed"
  }
  # dpkg-source checks the files against the .dsc (whose hashes apt checked against the signed
  # index; the uploader's own signature needs debian-keyring, hence its warning in the log) and
  # applies Debian's patches.
  (cd "$APT_WORK/source" && dpkg-source -x ./*.dsc tree >>../source.log 2>&1) || {
    cat "$APT_WORK/source.log" >&2
    fail "dpkg-source could not unpack cpp-httplib $version"
  }
  [ -f "$APT_WORK/source/tree/httplib.h" ] || fail "no httplib.h in the cpp-httplib source"
  rm -rf "$DEPS/httplib"
  mkdir -p "$DEPS/httplib/include"
  cp "$APT_WORK/source/tree/httplib.h" "$APT_WORK/source/tree/LICENSE" "$DEPS/httplib/include/"
  echo "$version" >"$DEPS/httplib/.complete"
  echo "fetch-deps: cpp-httplib $version in build/deps/httplib"
fi
