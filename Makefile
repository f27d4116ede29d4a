BUILD_DIR := build
SANITIZE_DIR := build-sanitize
JOBS := $(shell nproc)

.PHONY: build build-tests build-sanitize run check test tsan bench fuzz package

# The program only, with what it needs to build and run.
build:
	scripts/install-deps run
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The program with its tests and benchmarks.
build-tests:
	scripts/install-deps test
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DPHONEBOOK_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Everything once more with AddressSanitizer and UndefinedBehaviorSanitizer.
build-sanitize:
	scripts/install-deps test
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHONEBOOK_SANITIZE=ON \
	  -DPHONEBOOK_TESTS=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# Started where the installed menu entry starts it, in the home folder, so
# that the phone book (~/myZelmo.dat) is the user's and not the checkout's.
run: build
	cd "$$HOME" && "$(CURDIR)/$(BUILD_DIR)/app/phonebook"

# The Release build's tests, for day-to-day work.
check: build-tests
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite, as CI runs it: the Release build's tests, then the
# sanitizer build's.
test: check build-sanitize
	cd $(SANITIZE_DIR) && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS)

# Not part of make test: the tests whose threads share the book's entries
# (the look-ups' sorting, the holds on the entries, the search's thread),
# under ThreadSanitizer. Qt's own locks are futexes it does not see, so the
# tests that hand work over through Qt's threads and queues (the sync's)
# would report Qt's hand-overs as races; they are not among these.
TSAN_DIR := build-tsan
tsan:
	scripts/install-deps test
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHONEBOOK_TSAN=ON \
	  -DPHONEBOOK_TESTS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target phonebook_data_test phonebook_ui_test
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 \
	  tests/phonebook_data_test --gtest_filter='*PhoneIndex*:PhoneBookTest.*:PhoneSetTest.*'
	cd $(TSAN_DIR) && TSAN_OPTIONS=halt_on_error=1 QT_QPA_PLATFORM=offscreen \
	  tests/phonebook_ui_test --gtest_filter='BackgroundSearchTest.*'

# Not part of make test: timings need a quiet machine, not a test run.
# The sync's part runs real servers for a few minutes (SYNC_BENCH_XANDIKOS=10000
# measures 10 000 entries against xandikos, in over 20 minutes).
# BENCH_LARGEST=1000000 leaves out the ten-million-entry book (a 1.3 GB
# file made in a temporary folder for the run).
BENCH_LARGEST ?= 10000000
bench: build-tests
	cd $(BUILD_DIR) && PHONEBOOK_BENCH_LARGEST=$(BENCH_LARGEST) \
	  xvfb-run -a -s "-screen 0 1024x768x24" bench/phonebook_bench $(BENCH_ARGS)
	bench/sync_bench.sh $(BUILD_DIR)/app/phonebook

# Fuzzes the load, the contacts readers and the sync's readers (WebDAV
# answers, .netrc, the relay's messages, the state file) for FUZZ_SECONDS
# each; new inputs go to build-fuzz/corpus, build-fuzz/contacts_corpus and
# build-fuzz/sync_corpus.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps fuzz
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPHONEBOOK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	mkdir -p build-fuzz/corpus build-fuzz/contacts_corpus build-fuzz/sync_corpus
	build-fuzz/load_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build-fuzz/corpus tests/fuzz/corpus
	build-fuzz/contacts_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	  build-fuzz/contacts_corpus tests/fuzz/contacts_corpus
	build-fuzz/sync_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
	  build-fuzz/sync_corpus tests/fuzz/sync_corpus

# The Debian package, checked by lintian.
package: build
	scripts/install-deps package
	cd $(BUILD_DIR) && cpack
	lintian --fail-on error,warning $(BUILD_DIR)/phonebook_*.deb
