# make build: build/driver; make test: every test through ctest; make demo: a run on small data.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test demo clean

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

clean:
	rm -rf $(BUILD_DIR)
