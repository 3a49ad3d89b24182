#!/bin/sh
# Long fuzzing run of the console library's libFuzzer targets, one after the other, each from
# its seed corpus and the corpus its earlier runs left in the build folder. Prints executions
# per second and total executions of each target.
#   usage: tools/fuzz-long.sh [SECONDS_PER_TARGET] [TARGET...]   (default 600, all targets)
#   QUORVEL_FUZZ_BUILD: build folder (default build/fuzz); it is configured with the fuzz preset
#   and the targets are built first.
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_printf fuzz_gets"}
build=${QUORVEL_FUZZ_BUILD:-build/fuzz}

case $seconds in
  '' | *[!0-9]*) echo "fuzz-long: SECONDS must be a whole number, got '$seconds'" >&2; exit 2 ;;
esac

cmake --preset fuzz -B "$build" >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j 4 --target $targets

status=0
summary=""
for target in $targets; do
  name=${target#fuzz_}
  corpus="$build/fuzz/corpus/$name"
  artifacts="$build/fuzz/artifacts"
  log="$build/fuzz/$target-long.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz-long: $target for ${seconds} s (log $log)"
  if "$build/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -dict="fuzz/$name.dict" -artifact_prefix="$artifacts/$name-" \
      "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
    result=passed
  else
    result=FAILED
    status=1
    grep -m 5 -e '^fuzz_' -e 'ERROR:' -e 'Test unit written' "$log" >&2 || true
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  units=$(sed -n 's/^stat::new_units_added: *//p' "$log")
  line=$(printf '%-12s %-7s %12s execs %8s execs/s %6s new units' "$target" "$result" \
    "${execs:-?}" "${rate:-?}" "${units:-?}")
  echo "$line"
  summary="$summary$line
"
done
echo "fuzz-long: summary"
printf '%s' "$summary"
exit $status
