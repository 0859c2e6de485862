# Front door: `make run` and `make test` work on a fresh Debian machine, in
# that order or any other, in one build folder. Each target first installs
# whatever Debian packages it needs and lacks.

BUILD_DIR ?= build
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
IMAGE ?= samples/cells.png
# MAINTAINER='NAME <ADDRESS>' names whoever builds the package, in its
# Maintainer field and changelog (the CMake cache variable
# LUMASPLIT_MAINTAINER). Each configure sets it, or clears it when
# MAINTAINER is not given, so that a run without it writes the placeholder
# and never a name an earlier run left in the build folder. Taken literally,
# like IMAGE, through the environment.
export LUMASPLIT_MAINTAINER = $(value MAINTAINER)

# What building and running the tool need; targets below add their own.
PACKAGES := cmake make g++ libfreeimage-dev libtiff-dev libseccomp-dev
# What the tests need besides: GoogleTest and libpng for the test program,
# the packaging tools for the package checks and hardening-check
# (devscripts), valgrind for its run.
TEST_PACKAGES := libgtest-dev libpng-dev dpkg-dev file groff-base lintian valgrind devscripts
test: PACKAGES += $(TEST_PACKAGES)

# A build folder that `make test` configured has the tests. One that any
# other target configures first goes without them, so that building and
# running need none of the test packages; after that it keeps what it has.
TESTING = $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DBUILD_TESTING=OFF)
test: TESTING = -DBUILD_TESTING=ON

SOURCES := $(shell find src tests bench fuzz samples cmake -name '*.cpp' -o -name '*.h')

.PHONY: all deps configure build run test test-sanitize test-clang fuzz fuzz-build fuzz-ci sample bench lint format docs package install \
  uninstall clean clean-room cross

all: build

deps:
	@scripts/install-packages $(PACKAGES)

CONFIGURE = cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(TESTING) \
  $(if $(value MAINTAINER),"-DLUMASPLIT_MAINTAINER=$$LUMASPLIT_MAINTAINER",-ULUMASPLIT_MAINTAINER) \
  $(CMAKE_FLAGS)
BUILD = cmake --build $(BUILD_DIR) -j $(JOBS)

configure: deps
	$(CONFIGURE)

build: configure
	$(BUILD)

# Runs the tool in $(BUILD_DIR)/run, since it always writes ./filtered.tif.
# It configures and builds as `make build` does, but shows CMake's output
# (kept in $(BUILD_DIR)/configure.log and build.log) only when that fails.
# IMAGE is taken literally (spaces, quotes, $ and all): it reaches the shell
# through the environment, never as part of the command's text.
run: export LUMASPLIT_IMAGE = $(value IMAGE)
run: deps
	@test -x $(BUILD_DIR)/lumasplit || echo "Building $(BUILD_DIR)/lumasplit"
	@scripts/quietly $(BUILD_DIR)/configure.log $(CONFIGURE)
	@scripts/quietly $(BUILD_DIR)/build.log $(BUILD)
	@mkdir -p "$(BUILD_DIR)/run"
	@case "$$LUMASPLIT_IMAGE" in /*) input="$$LUMASPLIT_IMAGE" ;; *) input="$$(pwd)/$$LUMASPLIT_IMAGE" ;; esac; \
	  cd "$(BUILD_DIR)/run" && "$(abspath $(BUILD_DIR))/lumasplit" "$$input"
	@echo "Wrote $(abspath $(BUILD_DIR))/run/filtered.tif"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite again with AddressSanitizer and UBSan, in build-sanitize/.
test-sanitize:
	$(MAKE) test BUILD_DIR=build-sanitize CMAKE_FLAGS="$(CMAKE_FLAGS) -DLUMASPLIT_SANITIZE=ON"

# The whole suite again built with clang, in build-clang/.
test-clang: PACKAGES += clang
test-clang: deps
	$(MAKE) test BUILD_DIR=build-clang CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++"

# The libFuzzer targets, built with clang in FUZZ_DIR. Each replays every
# saved input in fuzz/regressions/, then fuzzes from the committed seeds
# (fuzz/run_fuzzer.sh). Inputs on which FreeImage alone crashes, hangs, leaks
# or runs out of memory are the library's: named, kept in
# FUZZ_DIR/library-faults/, never a failure. Any other finding fails the
# target, its reproducer in FUZZ_DIR/findings/.
# - `make fuzz` explores: FUZZ_SECONDS per target from random seeds, the
#   corpus growing in FUZZ_DIR/corpus/ from one run to the next.
# - `make fuzz-ci`, what CI runs: a fixed amount of work from a fixed seed,
#   from the committed seeds alone, so the same commit does the same work on
#   a slow machine as on a fast one. On 2 cores of a busy machine, once
#   built: about 30 s for binarize, 1.5 to 3.5 minutes for load.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SEED ?= 1
FUZZ_RUNS_binarize ?= 60000
FUZZ_RUNS_load ?= 20000
# The fuzz tree configures the whole project, the test program included.
fuzz-build: PACKAGES += clang libclang-rt-dev libgtest-dev libpng-dev
fuzz-build: deps
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release -DLUMASPLIT_FUZZ=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target binarize_fuzzer load_fuzzer

fuzz: fuzz-build
	@for target in binarize load; do \
	  fuzz/run_fuzzer.sh $(FUZZ_DIR) $$target explore $(FUZZ_SECONDS) || exit 1; \
	done

fuzz-ci: fuzz-build
	@fuzz/run_fuzzer.sh $(FUZZ_DIR) binarize ci $(FUZZ_SEED) $(FUZZ_RUNS_binarize)
	@fuzz/run_fuzzer.sh $(FUZZ_DIR) load ci $(FUZZ_SEED) $(FUZZ_RUNS_load)

sample: configure
	cmake --build $(BUILD_DIR) --target make_sample
	$(BUILD_DIR)/make_sample samples/cells.png

# The stage benchmarks with their ratios, then the whole-process comparison
# against the I/O floor and ImageMagick, then what confinement adds to a
# run on the sample (against the tool built without it). Builds a Release
# tree of its own in BENCH_DIR, so $(BUILD_DIR) keeps its configuration.
# Google Benchmark's "Library was built as DEBUG" warning is about Debian's
# package of it, built without NDEBUG. The library's own code runs only
# at the start and end of each batch of iterations, not in the timed loop,
# which is this Release build's; and each ratio compares two timings taken
# by the same library.
BENCH_DIR ?= build-bench
bench: PACKAGES += libbenchmark-dev python3 imagemagick
bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLUMASPLIT_BENCH=ON \
	  $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	$(BENCH_DIR)/bench/lumasplit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/compare_runs.py $(BENCH_DIR)
	python3 bench/confinement_cost.py $(BENCH_DIR)

# Style and static checks, as CI runs them; silent when all pass.
# clang-tidy reads every source of the tool, the tests, the fuzzers, the
# benchmarks and the sample's maker through a build folder of its own,
# LINT_DIR, configured with all of them; CMake's and clang-tidy's chatter
# is shown only when a step fails.
LINT_DIR ?= build-lint
lint: PACKAGES += clang-format clang-tidy libgtest-dev libpng-dev libbenchmark-dev
lint: deps
	@clang-format --dry-run -Werror $(SOURCES)
	@scripts/quietly $(LINT_DIR)/configure.log cmake -S . -B $(LINT_DIR) -DBUILD_TESTING=ON \
	  -DLUMASPLIT_BENCH=ON $(CMAKE_FLAGS)
	@scripts/quietly $(LINT_DIR)/build.log cmake --build $(LINT_DIR) --target syscall_filter
	@scripts/quietly $(LINT_DIR)/clang-tidy.log sh -c 'printf "%s\n" "$$@" | \
	  xargs -d "\n" -n 4 -P $(JOBS) clang-tidy -p $(LINT_DIR) --quiet' sh \
	  $(wildcard src/*/*.cpp tests/*.cpp bench/*.cpp fuzz/*.cpp samples/*.cpp)

format: PACKAGES += clang-format
format: deps
	clang-format -i $(SOURCES)

# The README's pictures, from the real tool's output on the sample.
docs: PACKAGES += gnuplot-nox imagemagick
docs: build
	docs/make_docs.sh $(BUILD_DIR)/lumasplit

# A Debian package in $(BUILD_DIR), dependencies found by dpkg-shlibdeps
# (dpkg-dev), which CPack runs only where `file` is installed.
package: PACKAGES += dpkg-dev file
package: build
	cd $(BUILD_DIR) && umask 022 && cpack

# Installs under PREFIX (default /usr/local); DESTDIR is honoured. As root
# in a source folder that another user owns, it refuses to make the build
# folder, which would then be root's: that user builds first.
PREFIX ?= /usr/local
ifneq ($(filter install,$(MAKECMDGOALS)),)
ifeq ($(shell id -u)$(wildcard $(BUILD_DIR)/lumasplit),0)
ifneq ($(shell stat -c %u .),0)
$(error $(BUILD_DIR)/lumasplit is not built yet, and as root `make install` would \
  build it owned by root; build it first as $(shell stat -c %U .) (`make`), then `sudo make install`)
endif
endif
endif
install: build
	scripts/install-files install $(BUILD_DIR) $(PREFIX) $(BUILD_DIR)

# Removes the files that the last `make install` from $(BUILD_DIR) wrote,
# under the DESTDIR it was given, and the folders it made for them, DESTDIR
# included, that are left empty.
uninstall:
	@scripts/install-files uninstall $(BUILD_DIR)

# Removes every build folder the targets above make.
clean:
	rm -rf build build-sanitize build-clang build-fuzz build-bench build-lint build-cross-*

# The README's newcomer commands on fresh minimal Debian 12 and 13 systems, each
# from a clean clone of HEAD; base systems are cached in LUMASPLIT_CLEAN_ROOM_CACHE.
clean-room:
	@scripts/install-packages mmdebstrap git
	scripts/clean-room

# The histogram, threshold and packing core built for 64-bit Arm and 32-bit
# x86, and for this machine on a CPU without FMA, its tests run under
# qemu-user: the same golden thresholds and bits everywhere. Build folders
# are build-cross-<arch>.
cross: PACKAGES += libgtest-dev g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user
cross: deps
	JOBS=$(JOBS) scripts/cross-check
