#!/bin/sh
# Determinism: the same image and input give byte-identical UART output, event logs and run
# summaries (wall-clock figures aside) run after run. The input has noise (seeded) and crosses
# the threshold, and the event log carries every ADC sample. The emulator runs one thread, so
# there is no thread count to vary.
#   usage: determinism_check.sh QUORVEL_SIM IMAGE.elf WORK_DIR
set -eu
sim=$1
elf=$2
work=$3
mkdir -p "$work"
input="steps:1@0,2.61@0.7,2.59@1.1,3.3@1.6,0@2.2+noise:0.004:42"
for run in 1 2 3; do
  "$sim" --ain3 "$input" --duration 3s --uart0 "file:$work/uart$run.bin" \
    --events "$work/events$run.jsonl" --log-adc --summary "$work/summary$run.json" "$elf"
  # Wall-clock figures are the only ones allowed to differ.
  python3 - "$work/summary$run.json" "$work/summary$run.cmp" <<'PY'
import json, sys
summary = json.load(open(sys.argv[1]))
for key in ("wall_seconds", "waiting_seconds", "guest_mips", "realtime_ratio"):
    summary.pop(key, None)
json.dump(summary, open(sys.argv[2], "w"), sort_keys=True)
PY
done
status=0
for kind in uart:bin events:jsonl summary:cmp; do
  name=${kind%%:*}
  ext=${kind#*:}
  for run in 2 3; do
    if ! cmp -s "$work/${name}1.$ext" "$work/$name$run.$ext"; then
      echo "determinism: $name of run $run differs from run 1" >&2
      status=1
    fi
  done
done
lines=$(wc -l <"$work/events1.jsonl")
bytes=$(wc -c <"$work/uart1.bin")
if [ "$lines" -lt 1000 ] || [ "$bytes" -lt 100 ]; then
  echo "determinism: the runs produced too little to compare ($lines events, $bytes UART bytes)" >&2
  status=1
fi
[ $status -eq 0 ] && echo "determinism: 3 runs, $bytes UART bytes and $lines event records identical"
exit $status
