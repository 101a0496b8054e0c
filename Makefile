# Set-up entry points: `make run` starts ktr, `make test` runs the whole suite; both install what is missing.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
PACKAGES   := cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev cc65 \
              zlib1g-dev libpng-dev libsdl2-dev libimgui-dev cbmconvert zip unzip bzip2 libavcodec-dev \
              libavformat-dev libavutil-dev libswscale-dev libgif-dev imagemagick netpbm ffmpeg \
              xvfb xdotool libpcap0.8 iproute2 ccache fonts-dejavu-core clang
GENERATOR  := -G Ninja
# Rebuilds, and the second tree of the same sources, come from the compiler cache. Paths are taken relative to
# the checkout, so another clone of the same sources finds the same entries.
CCACHE     := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
GENERATOR  += -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
endif
# The sanitizer stage builds with clang where it is installed: its UBSan knows kinds of undefined behaviour
# that GCC's misses (a shift into the sign bit of an int, for one). Without clang it builds with GCC. Line
# tables only: the reports keep their file and line, and the build stays a fraction of the disk; -O1 keeps the
# instrumented tests quick.
ASAN_CC    := $(shell command -v clang >/dev/null 2>&1 && echo clang || echo gcc)
ASAN_CXX   := $(shell command -v clang++ >/dev/null 2>&1 && echo clang++ || echo g++)
ASAN_DEBUG := -O1 -g1

.PHONY: run test test-fast test-noshared test-shuffle test-asan test-window-repeat bench deps build asan-build bench-build fuzz fuzz-build clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null || exit 1; \
	  else \
	    echo "Missing packages. Run:"; echo "  sudo apt-get install -y$$missing"; exit 1; \
	  fi; \
	fi

build: deps
	@cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

asan-build: deps
	@if [ -f $(ASAN_BUILD)/CMakeCache.txt ] && ! grep -q "CMAKE_CXX_COMPILER:[A-Z]*=.*/$(ASAN_CXX)$$" $(ASAN_BUILD)/CMakeCache.txt; then \
	  rm -rf $(ASAN_BUILD); fi
	@CC=$(ASAN_CC) CXX=$(ASAN_CXX) cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKTR_SANITIZE=ON \
	  -DKTR_BENCH=OFF "-DCMAKE_CXX_FLAGS_DEBUG=$(ASAN_DEBUG)" "-DCMAKE_C_FLAGS_DEBUG=$(ASAN_DEBUG)" >/dev/null
	@echo "sanitizer build with $(ASAN_CXX)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/ktr

# The whole suite: the normal build, the same tests under ASan+UBSan, then every test binary again in
# shuffled repeats.
test: test-fast test-asan test-shuffle

test-fast: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The suite as a fresh clone meets it: the shared folder of ROMs and test data is an empty folder, and every
# test that needs it skips with its reason.
test-noshared: build
	@rm -rf $(BUILD)/no-shared && mkdir -p $(BUILD)/no-shared
	KTR_SHARED_DIR=$(CURDIR)/$(BUILD)/no-shared ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Each test binary runs its tests three times in a random order in one process: a test that leans on
# another's leftovers fails here. Binaries named in SHUFFLE_SKIP (none now) are left to the ordinary run.
SHUFFLE_SKIP :=
SHUFFLE_FILTER = $(if $(strip $(SHUFFLE_SKIP)),grep -v -x -F $(foreach t,$(SHUFFLE_SKIP),-e $(t)),cat)
# The programs in a window, each on an Xvfb display of its own, wait for what they need rather than
# for a time: they repeat beside each other, after the rest.
WINDOW_TESTS := _window_test$$|_typing_test$$|_sdl_display_test$$

test-shuffle: build
	@mkdir -p $(BUILD)/shuffle-logs
	@cd $(BUILD) && ls tests/ | grep -x 'test_[a-z0-9_]*' | $(SHUFFLE_FILTER) | \
	  grep -v -E '$(WINDOW_TESTS)' | \
	  xargs -P $(JOBS) -I{} sh -c 'KTR_SHARED_DIR=$(abspath ../shared) ./tests/{} --gtest_shuffle --gtest_repeat=3 \
	    >shuffle-logs/{}.log 2>&1 || { echo "FAILED: {} (see $(BUILD)/shuffle-logs/{}.log)"; exit 1; }'
	@cd $(BUILD) && ls tests/ | grep -x 'test_[a-z0-9_]*' | $(SHUFFLE_FILTER) | \
	  grep -E '$(WINDOW_TESTS)' | \
	  xargs -P $(JOBS) -I{} sh -c 'KTR_SHARED_DIR=$(abspath ../shared) ./tests/{} --gtest_shuffle --gtest_repeat=3 \
	    >shuffle-logs/{}.log 2>&1 || { echo "FAILED: {} (see $(BUILD)/shuffle-logs/{}.log)"; exit 1; }'

# The window tests (ctest's label "window") run REPEAT times in a row, each run as the ordinary suite
# runs them, side by side; every failed run is named with its failures, then how many runs passed.
REPEAT ?= 10
test-window-repeat: build
	@mkdir -p $(BUILD)/window-repeat-logs
	@failed=0; for i in $$(seq 1 $(REPEAT)); do \
	  log=$(BUILD)/window-repeat-logs/run-$$i.log; \
	  if ctest --test-dir $(BUILD) -L window -j $(JOBS) --output-on-failure >$$log 2>&1; then \
	    echo "run $$i: passed ($$(grep -o 'Total Test time (real) = *[0-9.]* sec' $$log | grep -o '[0-9.]* sec'))"; \
	  else \
	    failed=$$((failed + 1)); echo "run $$i: FAILED (see $$log)"; \
	    grep -E '^ *[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Not Run)\)' $$log; \
	  fi; \
	done; \
	echo "$$(($(REPEAT) - failed)) of $(REPEAT) runs passed"; test $$failed -eq 0

test-asan: asan-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

bench: deps
	@cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DKTR_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@if [ -x $(BENCH_BUILD)/bin/ktr_bench ]; then ./$(BENCH_BUILD)/bin/ktr_bench; else echo "no benchmarks yet"; fi
	@if [ -x $(BENCH_BUILD)/bin/ktr_dtv_bench ]; then ./$(BENCH_BUILD)/bin/ktr_dtv_bench; fi

# libFuzzer programs for the parsers of outside input (clang only; the normal build never needs it). Only the
# fuzz programs and the replay test that makes their samples are built.
fuzz-build: deps
	@command -v clang++ >/dev/null || { echo "fuzzing needs clang (Debian package clang)"; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTR_SANITIZE=ON \
	  -DKTR_FUZZ=ON -DKTR_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
	  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target ktr_fuzz_programs

# Samples from the replay test, then every target for FUZZ_SECONDS, FUZZ_PARALLEL at a time (niced), each in
# a scratch folder of its own (settings files and monitor commands may name files to create). A target's
# output is in $(FUZZ_BUILD)/logs/<target>.log, a failing input in its scratch folder.
FUZZ_PARALLEL ?= 6
fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/scratch $(FUZZ_BUILD)/logs
	KTR_FUZZ_CORPUS=$(CURDIR)/$(FUZZ_BUILD)/corpus KTR_SHARED_DIR=$(abspath ../shared) \
	  ./$(FUZZ_BUILD)/tests/test_fuzz_fuzz_replay_test >/dev/null
	@ls $(FUZZ_BUILD)/fuzz/ | grep -x 'fuzz_[a-z0-9_]*' | xargs -P $(FUZZ_PARALLEL) -I{} sh -c '\
	  name={}; corpus=$(CURDIR)/$(FUZZ_BUILD)/corpus/$${name#fuzz_}; scratch=$(CURDIR)/$(FUZZ_BUILD)/scratch/$$name; \
	  mkdir -p $$corpus $$scratch; cd $$scratch && \
	  KTR_SHARED_DIR=$(abspath ../shared) ASAN_OPTIONS=detect_leaks=1 nice -n 10 $(CURDIR)/$(FUZZ_BUILD)/fuzz/$$name \
	    -max_total_time=$(FUZZ_SECONDS) -max_len=400000 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
	    $$corpus >$(CURDIR)/$(FUZZ_BUILD)/logs/$$name.log 2>&1 && echo "== $$name: clean" || \
	  { echo "== $$name FAILED (see $(FUZZ_BUILD)/logs/$$name.log)"; exit 255; }' 

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
