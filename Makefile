# Velmora: the two commands of the README, and a few for developers.
#   make run    install, build, start the central server in console mode (-console: settings and caches loaded) on SQLite under var/
#   make test   install, build the test configuration, start the test services, run every test
#   make bench  build and run the benchmarks (figures only, never a pass/fail)
#   make install  install the release build (prefix /opt/velmora; DESTDIR honoured)
#   make package  the Debian packages of the release build, in build/release/packages

JOBS      ?= $(shell nproc)
GEN       := -G Ninja
TEST_DIR  := build/test
RUN_DIR   := build/release
TSAN_DIR  := build/tsan
BENCH_DIR := build/bench
VAR_DIR   := $(CURDIR)/var

export ASAN_OPTIONS  ?= detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1

.PHONY: deps run test build-test build-run install package tsan bench clean

deps:
	bash scripts/install-deps.sh

# -Og: the sanitised code generation is most of the build; -O1 took a fifth longer.
build-test: deps
	cmake -S . -B $(TEST_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DVELMORA_SANITIZE=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	bash scripts/test-services.sh -- ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

build-run: deps
	cmake -S . -B $(RUN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF
	cmake --build $(RUN_DIR) -j $(JOBS)

run: build-run
	@mkdir -p $(VAR_DIR)/registry $(VAR_DIR)/run $(VAR_DIR)/log
	@if [ -x $(RUN_DIR)/Kestrum/Kestrum ]; then \
	  bash scripts/run-setup.sh $(VAR_DIR) $(RUN_DIR)/Kestrum $(RUN_DIR)/Tolvane && \
	  VELMORA_REGISTRY_DIR=$(VAR_DIR)/registry VELMORA_RUN_DIR=$(VAR_DIR)/run \
	    $(RUN_DIR)/Kestrum/Kestrum -console; \
	else \
	  echo "Velmora is built, but there is no central server (Kestrum) yet: nothing to start."; \
	fi

install: build-run
	cmake --install $(RUN_DIR)

package: build-run
	cd $(RUN_DIR) && cpack -G DEB

# Concurrency tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B $(TSAN_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DVELMORA_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS) -L unit

bench: deps
	cmake -S . -B $(BENCH_DIR) $(GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	bash bench/run_benchmarks.sh $(BENCH_DIR)

clean:
	rm -rf build
