# make build: build/driver; make test: every test through ctest; make demo: a run on small data.
# make fuzz: every libFuzzer target built with ASan/UBSan (in build-fuzz) and run
# FUZZ_SECONDS each (default 60), or FUZZ_RUNS inputs each when that is set.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?=
FUZZ_PARALLEL ?= 3

.PHONY: all deps configure build test demo fuzz clean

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
	echo "build time: $$(( $$(date +%s) - start )) s"

test: build
	@cd $(BUILD_DIR) && ctest -j $(JOBS) --output-on-failure

demo: build
	@scripts/demo $(BUILD_DIR)/driver

fuzz:
	@scripts/install-deps --fuzz
	@scripts/fuzz -t $(FUZZ_SECONDS) -j $(FUZZ_PARALLEL) $(if $(FUZZ_RUNS),-r $(FUZZ_RUNS))

clean:
	rm -rf $(BUILD_DIR)
