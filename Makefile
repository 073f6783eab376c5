# The two commands that matter: `make run` and `make test`. Every target installs what
# is missing first, so a fresh clone needs nothing but this file's recipes.
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c
PRESET ?= debug
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)
# The page's tools run on the project's own Node.js 22, first on PATH for every recipe.
export PATH := $(shell source scripts/node-env.sh && echo "$$PATH")

.PHONY: all deps web build build-program build-asan build-fuzz run test test-native test-asan test-fuzz test-web test-web-only test-services test-long-journeys fuzz soak-services soak-editor test-journeys bench-startup package format clean

all: build

deps:
	@scripts/install-deps.sh
	@scripts/install-web.sh

# Only when something the page is built from changed (scripts/build-web.sh).
web: deps
	@scripts/build-web.sh

# The program embeds out/, so the page is built first.
build: web
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

# What `make run` starts: the program and the services, none of the tests. A configured
# build directory is not configured again: the build itself reruns CMake when its files change.
build-program: web
	[ -f $(BUILD_DIR)/build.ninja ] || cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS) --target keldrin keldrin-services

build-asan: web
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

run: build-program
	scripts/run.sh $(BUILD_DIR)

test: build build-asan build-fuzz
	$(MAKE) --no-print-directory test-native test-asan test-fuzz test-web-only

test-web-only:
	scripts/test-web.sh $(BUILD_DIR)

test-native:
	scripts/with-test-env.sh ctest --preset $(PRESET) -j $(JOBS)

# The sanitizer build runs everything that does not need a display.
test-asan:
	scripts/with-test-env.sh ctest --preset asan -j $(JOBS) -LE gui

test-web: build
	scripts/test-web.sh $(BUILD_DIR)

# The fuzz targets (clang, libFuzzer, ASan + UBSan): a separate build that leaves the gcc ones be.
build-fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# A few seconds of each target over its committed seed corpus.
test-fuzz:
	ctest --preset fuzz -j $(JOBS)

# Each target for FUZZ_SECONDS (default 60), FUZZ_PARALLEL at a time; crashes land in
# build/fuzz/artifacts/.
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 2
fuzz: build-fuzz
	scripts/fuzz.sh all $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

# The client-library suites several times over one data folder against the sanitizer build
# (SOAK_RUNS, default 3); not part of make test.
soak-services: build-asan
	scripts/soak-services.sh build/asan

test-services: build
	scripts/with-test-env.sh ctest --preset $(PRESET) -L services
	scripts/test-services-client.sh $(BUILD_DIR)

# The story sync under random edits from two owner devices and a viewer (not part of `make
# test`): SOAK_ROUNDS and SOAK_SEED choose its length and its edits.
soak-editor: build
	cd web && KELDRIN_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) npx vitest run --config vitest.soak.config.ts

# The whole product end to end in the real program and in Chromium (also in `make test`,
# label journeys).
test-journeys: build
	tests/journeys/run.sh $(BUILD_DIR)

# Journeys too long for every run (a 12,000-character story typed key by key).
test-long-journeys: build
	KELDRIN_LONG_JOURNEYS=1 tests/journeys/run.sh $(BUILD_DIR) journeys/longStory

# Start-up and memory of the release program against a bare WebKitGTK window and, with 50
# cards, the floor page bare_list and the same boxes drawn by the page's own stack (React;
# React with the backend client; and that with the program's own cards:
# tests/journeys/bench/stack_list.c and web/test-support/stackFloor/), not part of
# `make test`: BENCH_TOOLS names the folder with
# bare.c, bare_list.c, startwait.c, startup_probe.c, tree-mem.sh and summarize.py; BENCH_RUNS
# the runs of each (default 10; 0 runs only the critical paths), PROBE_RUNS the critical-path
# starts (default 5). Tables in build/release/bench/. BENCH_AGAINST=another build's program
# (a copy of build/release/src/keldrin beside it) adds it to each series, interleaved.
BENCH_RUNS ?= 10
bench-startup: web
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target keldrin keldrin-services
	tests/journeys/bench/startup_bench.sh build/release $(BENCH_TOOLS) $(BENCH_RUNS)

# exec -> main of the release program against the bare WebKitGTK window (BENCH_TOOLS: bare.c):
# what its shared libraries cost a start before any of its code runs (not part of `make test`).
# TO_MAIN_RUNS starts of each, interleaved.
.PHONY: bench-to-main
TO_MAIN_RUNS ?= 41
bench-to-main: web
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target keldrin
	tests/journeys/bench/exec_to_main.sh build/release $(BENCH_TOOLS) $(TO_MAIN_RUNS)

# A signed release of a release build: KELDRIN_SIGNING_KEY names the minisign secret key.
# Only the program (and the updater's module, which it brings) goes into the release, so only
# the program is built.
package: web
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target keldrin
	scripts/package.sh build/release

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	cd web && npx prettier --write .

clean:
	rm -rf build out
