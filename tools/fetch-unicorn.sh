#!/bin/sh
# Puts unicorn 2.1.x from Debian 13 (trixie) packages into the build tree, at
# build/deps/unicorn (headers, libunicorn.so.2, the pkg-config file), for CMake to use.
# The machine's apt configuration is never changed: apt runs with a private sources list, state
# and cache under build/deps/apt, on the same Debian mirror the machine's own sources use.
# apt checks the packages against the release's signed index. Idempotent: a complete prefix of
# the wanted version is left as it is.
# Usage: tools/fetch-unicorn.sh [PREFIX]
set -eu
cd "$(dirname "$0")/.."
ROOT=$(pwd)
PREFIX=${1:-$ROOT/build/deps/unicorn}
APT_WORK=$(dirname "$PREFIX")/apt
SUITE=trixie
WANT=2.1.            # upstream version series taken from the suite
PACKAGES="libunicorn2t64 libunicorn-dev"

if [ -f "$PREFIX/.complete" ] && grep -q "^$WANT" "$PREFIX/.complete"; then
  exit 0
fi

# The Debian mirror of the machine's own sources (the first main archive, not the security one).
mirror=$(apt-get indextargets --format '$(REPO_URI)' 2>/dev/null |
  grep -E '/debian/?$' | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian/}

mkdir -p "$APT_WORK/etc/preferences.d" "$APT_WORK/state/lists/partial" \
  "$APT_WORK/cache/archives/partial" "$APT_WORK/download"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror $SUITE main" \
  >"$APT_WORK/etc/sources.list"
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

echo "fetch-unicorn: unicorn $WANT* from $mirror $SUITE into $PREFIX"
private_apt apt-get update >"$APT_WORK/update.log" 2>&1 || {
  cat "$APT_WORK/update.log" >&2
  echo "fetch-unicorn: apt-get update of $SUITE failed" >&2
  exit 1
}
version=$(private_apt apt-cache policy libunicorn2t64 | awk '/Candidate:/ {print $2}')
case "$version" in
  "$WANT"*) ;;
  *)
    echo "fetch-unicorn: $SUITE offers libunicorn2t64 '$version', not $WANT*" >&2
    exit 1
    ;;
esac
rm -f "$APT_WORK/download"/*.deb
specs=""
for p in $PACKAGES; do specs="$specs $p=$version"; done
# shellcheck disable=SC2086
(cd "$APT_WORK/download" && private_apt apt-get download $specs)

rm -rf "$PREFIX"
mkdir -p "$PREFIX"
for deb in "$APT_WORK/download"/*.deb; do
  dpkg-deb -x "$deb" "$PREFIX"
done
echo "$version" >"$PREFIX/.complete"
echo "fetch-unicorn: unicorn $version ready"
