BUILD_DIR := build
JOBS := $(shell nproc)

.PHONY: deps build run test bench

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/phonebook

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# Not part of make test: timings need a quiet machine, not a test run.
bench: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1024x768x24" bench/phonebook_bench
