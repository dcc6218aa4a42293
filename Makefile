# `make run` and `make test` do all set-up themselves on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build run test bench format clean test-armhf test-asan test-tsan fuzz

all: build

setup:
	@bash scripts/setup.sh

# Line tables only (-g1): backtraces and debuggers still show functions, files
# and lines, and the build takes a third less time than with full debug
# information, which is mostly Asio's and Beast's templates.
configure: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash scripts/run-demo.sh $(BUILD)/src/cmd/orvane/orvane

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash bench/run.sh $(BUILD)

format:
	@git ls-files '*.h' '*.cpp' | xargs clang-format -i

# The checking builds: each has a build folder of its own and leaves $(BUILD)
# alone. Every sanitizer report fails the test that caused it. They build and
# test only the C++ (no benchmarks): the web files come from the native
# build's table.
WEB_TABLE = $(abspath $(BUILD))/src/control/restapi/asset/embedded_table.cpp
# Sanitizer builds at -O1 with line tables (the usual trade between speed,
# compile time and readable reports); armhf at the device's -O2 without
# debug information, which only slows the cross build down.
CHECK_CMAKE = cmake -G Ninja -DCMAKE_BUILD_TYPE=Check -DORVANE_WEB_TABLE=$(WEB_TABLE) \
  -DORVANE_BENCH=OFF -S .
SANITIZER_FLAGS = -DCMAKE_CXX_FLAGS_CHECK="-O1 -g1"
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 900

.PHONY: web-table
web-table: configure
	@cmake --build $(BUILD) -j $(JOBS) --target orvane_control_restapi_asset

# The device's platform: 32-bit ARM, built with the cross compiler and run
# under user-mode emulation (qemu-arm).
test-armhf: web-table
	@bash scripts/setup.sh armhf
	@$(CHECK_CMAKE) -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake \
	  -DCMAKE_CXX_FLAGS_CHECK="-O2 -DNDEBUG" >/dev/null
	@cmake --build build-armhf -j $(JOBS)
	@$(CTEST) --test-dir build-armhf

# AddressSanitizer's build is clang's: it takes a quarter less time than
# GCC's, and a second compiler's warnings are checked too. A build-asan
# folder that an older GCC configuration left is set up anew.
test-asan: web-table
	@bash scripts/setup.sh clang
	@grep -qs 'CMAKE_CXX_COMPILER:[A-Z]*=.*clang' build-asan/CMakeCache.txt || rm -rf build-asan
	@CC=clang CXX=clang++ $(CHECK_CMAKE) -B build-asan $(SANITIZER_FLAGS) \
	  -DORVANE_SANITIZE=address >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST) --test-dir build-asan

test-tsan: web-table
	@$(CHECK_CMAKE) -B build-tsan $(SANITIZER_FLAGS) -DORVANE_SANITIZE=thread >/dev/null
	@cmake --build build-tsan -j $(JOBS)
	@TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp $(CTEST) --test-dir build-tsan

# Every fuzz target for FUZZ_SECONDS, starting from its committed seeds
# (fuzz/corpus/<target>); findings land in build-fuzz/findings.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/setup.sh clang
	@CC=clang CXX=clang++ cmake -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -S . -B build-fuzz -DORVANE_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-armhf build-asan build-tsan build-fuzz
