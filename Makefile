BUILD_DIR := build
SANITIZE_DIR := build-sanitize
JOBS := $(shell nproc)

.PHONY: deps build build-sanitize run test bench fuzz package

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Everything once more with AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHONEBOOK_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/phonebook

test: build build-sanitize
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

# Not part of make test: timings need a quiet machine, not a test run.
bench: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1024x768x24" bench/phonebook_bench

# Fuzzes the load for FUZZ_SECONDS; new inputs go to build-fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHONEBOOK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p build-fuzz/corpus
	build-fuzz/load_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus tests/fuzz/corpus

# The Debian package, checked by lintian.
package: build
	cd $(BUILD_DIR) && cpack
	lintian --fail-on error $(BUILD_DIR)/phonebook_*.deb
