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
              xvfb xdotool libpcap0.8 iproute2
GENERATOR  := -G Ninja

.PHONY: run test test-fast test-shuffle test-asan test-window-repeat bench deps build asan-build bench-build fuzz fuzz-build clean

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
	@cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKTR_SANITIZE=ON -DKTR_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/bin/ktr

# The whole suite: the normal build, the same tests under ASan+UBSan, then every test binary again in
# shuffled repeats.
test: test-fast test-asan test-shuffle

test-fast: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# Each test binary runs its tests three times in a random order in one process: a test that leans on
# another's leftovers fails here. The option test only starts programs (a minute per repeat) and is
# left to the ordinary run.
SHUFFLE_SKIP := test_app_program_options_test
# The programs in a window, each on an Xvfb display of its own, wait for what they need rather than
# for a time: they repeat beside each other, after the rest.
WINDOW_TESTS := _window_test$$|_typing_test$$|_sdl_display_test$$

test-shuffle: build
	@mkdir -p $(BUILD)/shuffle-logs
	@cd $(BUILD) && ls tests/ | grep -x 'test_[a-z0-9_]*' | grep -v -x -F $(foreach t,$(SHUFFLE_SKIP),-e $(t)) | \
	  grep -v -E '$(WINDOW_TESTS)' | \
	  xargs -P $(JOBS) -I{} sh -c 'KTR_SHARED_DIR=$(abspath ../shared) ./tests/{} --gtest_shuffle --gtest_repeat=3 \
	    >shuffle-logs/{}.log 2>&1 || { echo "FAILED: {} (see $(BUILD)/shuffle-logs/{}.log)"; exit 1; }'
	@cd $(BUILD) && ls tests/ | grep -x 'test_[a-z0-9_]*' | grep -v -x -F $(foreach t,$(SHUFFLE_SKIP),-e $(t)) | \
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

# libFuzzer programs for the parsers of outside input (clang only; the normal build never needs it).
fuzz-build: deps
	@command -v clang++ >/dev/null || { echo "fuzzing needs clang (Debian package clang)"; exit 1; }
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKTR_SANITIZE=ON \
	  -DKTR_FUZZ=ON -DKTR_WERROR=OFF -DKTR_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Samples from the replay test, then every target for FUZZ_SECONDS, run inside a scratch folder (settings
# files may name files to create).
fuzz: fuzz-build
	@mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/scratch
	KTR_FUZZ_CORPUS=$(CURDIR)/$(FUZZ_BUILD)/corpus ./$(FUZZ_BUILD)/tests/test_fuzz_fuzz_replay_test >/dev/null
	@for f in $(FUZZ_BUILD)/fuzz/fuzz_*; do \
	  name=$$(basename $$f); corpus=$(CURDIR)/$(FUZZ_BUILD)/corpus/$${name#fuzz_}; mkdir -p $$corpus; \
	  echo "== $$name"; \
	  (cd $(FUZZ_BUILD)/scratch && ASAN_OPTIONS=detect_leaks=1 $(CURDIR)/$$f -max_total_time=$(FUZZ_SECONDS) \
	    -max_len=400000 -timeout=20 -rss_limit_mb=4096 $$corpus) || exit 1; \
	done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
