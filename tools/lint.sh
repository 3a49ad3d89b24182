#!/bin/sh
# The format and static-analysis gates of `make test`: clang-format (.clang-format) must leave
# every tracked C++ file as it is, and clang-tidy (.clang-tidy) must find nothing in the host
# sources of the host build's compile database (emulator, tests, fakes, the firmware modules
# built for the host), run in parallel. Exit status 1 on any finding.
# Usage: tools/lint.sh [BUILD_DIR]   (default build/host; JOBS sets the parallelism)
#        tools/lint.sh --format-only  (the clang-format half; CTest Lint.FormatClean runs it)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/host}
jobs=${JOBS:-$(nproc)}

echo "lint: clang-format --dry-run --Werror"
git ls-files -z '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run --Werror
if [ "$build" = "--format-only" ]; then
  echo "lint: format clean"
  exit 0
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing; build the host tree first (make host)"
  exit 1
fi
echo "lint: clang-tidy on $jobs jobs"
# The compile database holds GCC's options; clang-tidy's clang does not know some of them.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet -extra-arg=-Wno-unknown-warning-option \
    "$(pwd)/(emulator|tests|host-fakes|user|utils|driver-layer)/" >"$log" 2>&1; then
  grep -E -A3 '(error|warning): ' "$log" | grep -v '^--$' || cat "$log"
  echo "lint: clang-tidy found problems"
  exit 1
fi
echo "lint: clean"
