#!/bin/sh
# Long fuzzing run of the libFuzzer targets (the console library's and the emulator's input
# parsers: waveform, CSV, scenario, ELF), one after the other, each from
# its seed corpus and the corpus its earlier runs left in the build folder. Prints executions
# per second and total executions of each target.
#   usage: tools/fuzz-long.sh [SECONDS_PER_TARGET] [TARGET...]   (default 600, all targets)
#   QUORVEL_FUZZ_BUILD: build folder (default build/fuzz); it is configured with the fuzz preset
#   and the targets are built first.
set -eu
cd "$(dirname "$0")/.."

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_printf fuzz_gets fuzz_waveform fuzz_csv fuzz_scenario fuzz_elf"}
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
  # The console targets live in fuzz/, the emulator-input ones in fuzz/emulator/ (whose ELF
  # seed is assembled into the build).
  case $name in
    printf | gets) sub=fuzz; seeds="fuzz/corpus/$name"; limits="" ;;
    *) sub=fuzz/emulator; seeds="fuzz/emulator/corpus/$name"; limits="-rss_limit_mb=2048" ;;
  esac
  [ "$name" = elf ] && seeds="$build/fuzz/emulator/seeds/elf"
  corpus="$build/$sub/corpus/$name"
  artifacts="$build/$sub/artifacts"
  log="$build/$sub/$target-long.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz-long: $target for ${seconds} s (log $log)"
  # shellcheck disable=SC2086
  if "$build/$sub/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 $limits \
      -dict="$sub/$name.dict" -artifact_prefix="$artifacts/$name-" \
      "$corpus" "$seeds" >"$log" 2>&1; then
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
