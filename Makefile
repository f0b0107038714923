# The project's commands; see README.md.
.PHONY: all run test build deps fuzz bench clean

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

run: deps
	@tools/run.sh

clean:
	-@tools/wine-session stop
	rm -rf build
