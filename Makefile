# make build: build/driver; make test: every test through ctest; make demo: a run on small data.
# make fuzz: every libFuzzer target built with ASan/UBSan (in build-fuzz) and run
# FUZZ_SECONDS each (default 60), or FUZZ_RUNS inputs each when that is set.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
FUZZ_PARALLEL ?= 3

.PHONY: all deps configure build test demo fuzz clean

# A clone in another folder hits the compiler cache filled by this one: paths
# under the checkout are hashed relative to it, and the working directory
# (hashed into debug information) is left out. The precompiled headers need
# the sloppiness ccache documents for them.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	    cmake -S . -B $(BUILD_DIR) -G Ninja; \
	fi

build: configure
	@start=$$(date +%s); \
	cmake --build $(BUILD_DIR) -j $(JOBS) || exit 1; \
	echo $$(( $$(date +%s) - start )) >$(BUILD_DIR)/build-time; \
	echo "build time: $$(cat $(BUILD_DIR)/build-time) s"

test: build
	@scripts/run-tests $(BUILD_DIR) $(JOBS)

demo: build
	@scripts/demo $(BUILD_DIR)/driver

fuzz:
	@scripts/install-deps --fuzz
	@scripts/fuzz -t $(FUZZ_SECONDS) -j $(FUZZ_PARALLEL) $(if $(FUZZ_RUNS),-r $(FUZZ_RUNS))

clean:
	rm -rf $(BUILD_DIR)
