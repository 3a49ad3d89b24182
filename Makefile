# Entry points. `make run` runs the firmware on the emulated board; `make test` builds
# everything and runs every test. Both install missing Debian packages through
# tools/bootstrap.sh first.
.PHONY: all bootstrap firmware host release fuzz tsan test test-host test-fuzz test-tsan lint run \
        view bench flash debug format clean

JOBS ?= $(shell nproc)

all: firmware host

bootstrap:
	@./tools/bootstrap.sh

firmware: bootstrap
	@cmake --preset target >/dev/null
	@cmake --build --preset target -j $(JOBS)

host: firmware
	@cmake --preset host >/dev/null
	@cmake --build --preset host -j $(JOBS)

release: firmware
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)

fuzz: firmware
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)

# The threaded serve and GDB code with ThreadSanitizer.
tsan: firmware
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)

test-host: host
	@ctest --preset host -j $(JOBS)

test-fuzz: fuzz
	@ctest --preset fuzz

test-tsan: tsan
	@ctest --preset tsan -j $(JOBS)

# clang-format and clang-tidy over the host build's sources.
lint: host
	@JOBS=$(JOBS) ./tools/lint.sh build/host

test: lint test-host test-tsan test-fuzz

run: release
	@./tools/run.sh

# The live board view in the browser, on 127.0.0.1.
view: release
	@build/release/emulator/quorvel-sim serve build/firmware/quorvel.elf

bench: release
	@./tools/bench.sh

flash: firmware
	@./tools/flash.sh build/firmware/quorvel.elf

debug: firmware
	@./tools/debug.sh build/firmware/quorvel.elf

format:
	@git ls-files '*.cpp' '*.h' '*.hpp' | xargs clang-format -i

clean:
	@rm -rf build
