# Thin wrapper over the install script, CMake and the test runners.
#   make run    install what building and running need, build the program
#               (and the page it shows), open it
#   make test   install that and every test's tools, build, run every test
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=
# What each group of `make test` leaves for the closing summary.
RESULTS ?= $(abspath $(BUILD))/test-results

# The page is built and tested with the project's own Node where the install
# step had to put one in .tools/node (the system's is too old for its tools).
export PATH := $(CURDIR)/.tools/node/bin:$(PATH)

# $(call configure,FOLDER,FLAGS,FIRST-FLAGS): configures FOLDER with FLAGS,
# and FIRST-FLAGS when it is new, unless its cache holds every -D of FLAGS
# already; so a second make runs no CMake, and `make run` in a folder
# `make test` made keeps the tests and warnings that folder was made with.
configure = cache=$(1)/CMakeCache.txt; again=; \
  [ -f $(1)/build.ninja ] && [ -f "$$cache" ] || again=1; \
  for flag in $(filter -D%,$(2)); do \
    setting=$${flag\#-D}; name=$${setting%%=*}; \
    [ "$$(sed -n "s/^$$name:[A-Z]*=//p" "$$cache" 2>/dev/null)" = "$${setting\#*=}" ] || again=1; \
  done; \
  if [ -n "$$again" ]; then \
    if [ -f "$$cache" ]; then cmake -S . -B $(1) $(2); else cmake -S . -B $(1) $(2) $(3); fi; \
  fi

# The normal build: the one `make run` opens and `make test` tests. The
# project's own checks treat warnings as errors; a packager's build does not.
BUILD_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
TEST_FLAGS = -DZELK_TESTS=ON -DZELK_BENCH=ON -DZELK_WERROR=ON
RUN_FIRST_FLAGS = -DZELK_TESTS=OFF -DZELK_BENCH=OFF

.PHONY: all deps deps-run build build-asan ui run test test-core test-asan test-ui perf \
  perf-window fuzz bench clean

all: build

deps-run:
	@scripts/install-deps run

deps:
	@scripts/install-deps test

build: deps ui
	@$(call configure,$(BUILD),$(BUILD_FLAGS) $(TEST_FLAGS))
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps ui
	@$(call configure,$(ASAN_BUILD),-G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON \
	  -DZELK_TESTS=ON -DZELK_BENCH=OFF -DZELK_WERROR=ON $(CMAKE_FLAGS))
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The page is built again only when one of its sources is newer than it.
ui: deps-run
	@if [ -f ui/package.json ]; then cd ui && node e2e/ensure-build.mjs; fi

run: deps-run ui
	@$(call configure,$(BUILD),$(BUILD_FLAGS),$(RUN_FIRST_FLAGS))
	@cmake --build $(BUILD) -j $(JOBS) --target zelk
	$(BUILD)/src/shell/zelk

# Each group's results, read by scripts/test-summary.mjs; the output of a
# test that passed or was skipped is kept in full, for the reasons of skips.
CTEST_RUN = ctest --output-on-failure -j $(JOBS) --test-output-size-passed 1048576

test-core: build
	@mkdir -p $(RESULTS) && rm -f $(RESULTS)/core.xml
	$(CTEST_RUN) --test-dir $(BUILD) --output-junit $(RESULTS)/core.xml

test-asan: build-asan
	@mkdir -p $(RESULTS) && rm -f $(RESULTS)/asan.xml
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  $(CTEST_RUN) --test-dir $(ASAN_BUILD) --output-junit $(RESULTS)/asan.xml

# Vitest, then the built page in Chromium, the second even when the first
# failed. The page server comes from the normal build: missing, it fails.
test-ui: deps ui
	@mkdir -p $(RESULTS) && rm -f $(RESULTS)/vitest.json $(RESULTS)/e2e.tap
	@cd ui && status=0; \
	  npx --no-install vitest run --reporter=default --reporter=json \
	    --outputFile.json=$(RESULTS)/vitest.json || status=1; \
	  ZELK_PAGE_SERVER=$(abspath $(BUILD))/tests/shell/zelk_page_server \
	    node --test --test-concurrency=1 --test-reporter=spec --test-reporter-destination=stdout \
	    --test-reporter=tap --test-reporter-destination=$(RESULTS)/e2e.tap e2e/*.test.mjs || status=1; \
	  exit $$status

# Every group runs, each after its own build, even when one before it failed;
# the closing lines say what each ran, skipped (and why) and failed.
test: deps
	@rm -rf $(RESULTS) && mkdir -p $(RESULTS); \
	for group in core asan ui; do \
	  $(MAKE) --no-print-directory test-$$group; echo $$? > $(RESULTS)/$$group.status; \
	done; \
	node scripts/test-summary.mjs $(RESULTS)

perf: deps ui
	cd ui && npm run --silent perf

perf-window: build
	cd ui && npm run --silent perf:window

fuzz: deps
	@clang=$$(scripts/install-deps --clang) && \
	  $(call configure,$(FUZZ_BUILD),-G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELK_FUZZ=ON \
	    -DZELK_TESTS=OFF -DZELK_BENCH=OFF -DZELK_SHELL=OFF -DZELK_WERROR=ON, \
	    -DCMAKE_C_COMPILER=clang-$$clang -DCMAKE_CXX_COMPILER=clang++-$$clang)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(FUZZ_BUILD)

bench: build
	@for b in $(BUILD)/bench/*; do [ -f "$$b" ] && [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done; true

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
