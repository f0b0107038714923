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
	@echo "make run: the hub's main window is not built yet; 'make test' builds and tests what exists."
	@exit 1

clean:
	-@tools/wine-session stop
	rm -rf build
