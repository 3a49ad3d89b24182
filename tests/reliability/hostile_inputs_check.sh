#!/bin/sh
# Hostile inputs to quorvel-sim: malformed images, waveforms, CSV files, scenarios and options.
# Each must end the run at once with exit code 2 and exactly one line on stderr: never a crash,
# a hang (each run has 20 s), an internal error, or a message broken over lines.
#   usage: hostile_inputs_check.sh QUORVEL_SIM IMAGE.elf WORK_DIR
set -u
sim=$1
elf=$2
work=$3
rm -rf "$work" && mkdir -p "$work/dir"

# Images
: >"$work/empty.elf"
head -c 1024 /dev/urandom >"$work/random.elf"
head -c 200 "$elf" >"$work/truncated.elf"
printf '\177ELF\001\002\001' >"$work/bigendian.elf"
head -c 4000 /dev/zero >>"$work/bigendian.elf"
# CSV files
printf 'time,volts\n' >"$work/header-only.csv"
printf '0,1\n1,2,3\n' >"$work/three-cells.csv"
printf '0,1\n0,2\n' >"$work/not-increasing.csv"
printf '0,1\nnan,2\n' >"$work/nan.csv"
printf '0,1\n1,1e999\n' >"$work/overflow.csv"
printf '0,1\r\n1,x\ry\n' >"$work/control-chars.csv"
: >"$work/empty.csv"
# Scenarios
printf 'steps: [\n' >"$work/unclosed.yaml"
printf '? [complex, key]\n: value\nsteps:\n  - wait: 1s\n' >"$work/complex-key.yaml"
printf 'stepz:\n  - wait: 1s\n' >"$work/unknown-key.yaml"
printf 'steps:\n  - wait_line: "(((((((((("\n' >"$work/bad-regex.yaml"
python3 -c "print('steps:\n  - wait_line: \"' + '('*5000 + '\"')" >"$work/deep-regex.yaml"
printf 'steps:\n  - wait: forever\n' >"$work/bad-duration.yaml"
printf 'steps:\n  - wait_line: "a{3000000000000000300}"\n' >"$work/huge-repeat.yaml"
printf 'steps:\n  - wait_line: "((a{100}){100}){100}"\n' >"$work/nested-repeat.yaml"
printf 'inputs:\n  ain3: "steps:1@"\nsteps:\n  - wait: 1s\n' >"$work/bad-waveform.yaml"

status=0
checked=0
expect_usage_error() {
  name=$1
  shift
  timeout 20 "$sim" --duration 1ms --uart0 none "$@" >"$work/out" 2>"$work/err"
  code=$?
  lines=$(wc -l <"$work/err")
  checked=$((checked + 1))
  if [ "$code" -ne 2 ] || [ "$lines" -ne 1 ]; then
    echo "hostile input '$name': exit $code, $lines stderr lines (want 2 and 1):" >&2
    head -c 600 "$work/err" >&2
    status=1
  fi
}

expect_usage_error "image: missing" "$work/none.elf"
expect_usage_error "image: a directory" "$work/dir"
expect_usage_error "image: /dev/zero" /dev/zero
expect_usage_error "image: empty" "$work/empty.elf"
expect_usage_error "image: random bytes" "$work/random.elf"
expect_usage_error "image: truncated" "$work/truncated.elf"
expect_usage_error "image: big-endian header" "$work/bigendian.elf"
expect_usage_error "image: a host executable" /bin/sh
for wave in "x" "steps:" "steps:1@" "steps:1@2,0@1" "ramp:0:1:0" "ramp:0:1" \
            "triangle:1:2:-1" "sine:1:1:-2" "2+noise:-1" "2+noise:1:x" "1e999" "nan" \
            "$(printf '2\n3')" "csv:" "csv:$work/none.csv" \
            "csv:$work/dir" "csv:/dev/zero" "csv:$work/empty.csv" "csv:$work/header-only.csv" \
            "csv:$work/three-cells.csv" "csv:$work/not-increasing.csv" "csv:$work/nan.csv" \
            "csv:$work/overflow.csv" "csv:$work/control-chars.csv"; do
  expect_usage_error "waveform: $wave" --ain3 "$wave" "$elf"
done
expect_usage_error "waveform on AIN99" --ain "99=1.0" "$elf"
for scenario in unclosed complex-key unknown-key bad-regex deep-regex huge-repeat nested-repeat \
                bad-duration bad-waveform; do
  expect_usage_error "scenario: $scenario" --scenario "$work/$scenario.yaml" "$elf"
done
expect_usage_error "scenario: /dev/zero" --scenario /dev/zero "$elf"
expect_usage_error "scenario: missing" --scenario "$work/none.yaml" "$elf"
expect_usage_error "duration: bad" --duration 5parsecs "$elf"
expect_usage_error "fault: short batch of 9" --fault-short-batch 9 "$elf"
expect_usage_error "fault: stall longer than its period" --fault-uart-stall 1:2 "$elf"
expect_usage_error "fault: oracle without a console" --oracle --no-uart0 "$elf"

[ $status -eq 0 ] && echo "hostile inputs: $checked malformed inputs, each refused with exit 2 and one line"
exit $status
