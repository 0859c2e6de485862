# Front door: `make run` and `make test` work on a fresh Debian machine.
# Each target first installs whatever Debian packages it needs and lacks.

BUILD_DIR ?= build
BUILD_TYPE ?= Release
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
IMAGE ?= samples/cells.png

# What building and testing need; targets below add their own.
PACKAGES := cmake make g++ libfreeimage-dev libtiff-dev libgtest-dev libpng-dev dpkg-dev groff-base

SOURCES := $(shell find src tests bench samples -name '*.cpp' -o -name '*.h')

.PHONY: all deps configure build run test sample bench lint format docs package install

all: build

deps:
	@scripts/install-packages $(PACKAGES)

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Runs the tool in $(BUILD_DIR)/run, since it always writes ./filtered.tif.
run: build
	@mkdir -p $(BUILD_DIR)/run
	@input="$(abspath $(IMAGE))"; cd $(BUILD_DIR)/run && "$(abspath $(BUILD_DIR))/lumasplit" "$$input"
	@echo "Wrote $(abspath $(BUILD_DIR))/run/filtered.tif"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

sample: configure
	cmake --build $(BUILD_DIR) --target make_sample
	$(BUILD_DIR)/make_sample samples/cells.png

# The stage benchmarks with their ratios, then the whole-process comparison
# against the I/O floor and ImageMagick. Builds into $(BUILD_DIR) as well.
bench: PACKAGES += libbenchmark-dev python3 imagemagick
bench: CMAKE_FLAGS += -DLUMASPLIT_BENCH=ON
bench: build
	$(BUILD_DIR)/bench/lumasplit_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
	python3 bench/compare_runs.py $(BUILD_DIR)

# Style and static checks, as CI runs them.
lint: PACKAGES += clang-format clang-tidy
lint: configure
	clang-format --dry-run -Werror $(SOURCES)
	clang-tidy -p $(BUILD_DIR) --quiet $(wildcard src/*/*.cpp)

format: PACKAGES += clang-format
format: deps
	clang-format -i $(SOURCES)

# The README's pictures, from the real tool's output on the sample.
docs: PACKAGES += gnuplot-nox imagemagick
docs: build
	docs/make_docs.sh $(BUILD_DIR)/lumasplit

# A Debian package in $(BUILD_DIR), dependencies found by dpkg-shlibdeps.
package: build
	cd $(BUILD_DIR) && cpack

# Installs under PREFIX (default /usr/local); DESTDIR is honoured.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
