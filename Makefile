# The project's commands; see README.md.
.PHONY: all run test build deps fuzz bench sync-soak clean

all: build

deps:
	@tools/install_deps.sh

build: deps
	@tools/build.sh host win

test: deps
	@tools/run_tests.sh

# Each fuzz target for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz: deps
	@tools/build.sh host
	@tools/fuzz.sh $(FUZZ_SECONDS)

bench: deps
	@tools/bench.sh

# The sync pass in SYNC_SIM_SEEDS random worlds (default 100,000).
SYNC_SIM_SEEDS ?= 100000
sync-soak: deps
	@tools/build.sh host
	@SYNC_SIM_SEEDS=$(SYNC_SIM_SEEDS) build/host/drive_sync_simulation_test

run: deps
	@tools/run.sh

clean:
	-@tools/wine-session stop
	rm -rf build
