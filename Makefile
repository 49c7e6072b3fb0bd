# Quick start: `make demo` converts the bundled sample; `make test` runs every test,
# in a normal build and in one with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the tests of the decoding threads under ThreadSanitizer, then says which skipped.

BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
TSAN_BUILD ?= build-tsan
# The tests that run strips and chunks through worker threads: the queue's own, the conversions,
# the files read whole, the large LZW strips split, files cut while workers read them, and
# the pictures turned, laid on white paper and colour-managed, and old-style JPEG rebuilt.
TSAN_TESTS ?= StripQueue|StripMemory|LibtiffRows|UncompressedModes|Conversion|Layouts|ExtendedReading|LzwSplit|CutFiles|Orientation|WhitePaper|ColourProfile|OwnCodecs|OldStyleJpeg|JpegWithAlpha
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
# dpkg-dev: dpkg-shlibdeps, which finds the package's runtime dependencies.
# liblcms2-utils: tificc, which the tests of colour profiles compare with; imagemagick: the
# upright and white-paper pictures the appearance tests compare with.
PACKAGES   := cmake g++ make pkg-config libgtest-dev libtiff-dev libtiff-tools libpng-dev dpkg-dev \
              libdeflate-dev libisal-dev zlib1g-dev libjpeg62-turbo-dev \
              liblcms2-dev liblcms2-utils imagemagick \
              libzstd-dev liblzma-dev libwebp-dev liblerc-dev libjbig-dev libjxl-dev libjxl-tools

FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= run packbits lzw ccitt ccitt2d deflate jpeg own strip zstd lzma webp lerc jbig jxl

PREFIX       ?= /usr/local

.PHONY: all demo test deps configure programs build build-asan build-tsan package fuzz fuzz-build bench install clean

all: build

deps:
	@sh tools/ensure-packages.sh $(PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXFEED_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXFEED_TSAN=ON >/dev/null
	cmake --build $(TSAN_BUILD) -j $(JOBS)

# The two programs only, not the test suite, so that the first raster comes in seconds.
programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target pixfeed pixfeed-preview

demo: programs
	@mkdir -p $(BUILD)/demo
	$(BUILD)/pixfeed MX210KC samples/sample.tif $(BUILD)/demo/sample.mx210k
	@echo "raster file written to $(BUILD)/demo/sample.mx210k"
	$(BUILD)/pixfeed-preview $(BUILD)/demo/sample.mx210k $(BUILD)/demo/sample.png
	@echo "preview of the raster written to $(BUILD)/demo/sample.png"

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# pixfeed_<version>_<arch>.deb in $(BUILD): the two programs, their manual pages, the
# copyright and changelog, built with Debian's flags (hardened, bound now, fortified) in a
# tree of their own, $(PACKAGE_BUILD), and stripped of the compiler's notes as Debian's own
# packaging does.
PACKAGE_BUILD ?= build-package
DEB_FLAGS := env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

package: deps
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=None -DPIXFEED_TESTS=OFF -DPIXFEED_DEBIAN_LAYOUT=ON \
	  -DCMAKE_CXX_FLAGS="$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$($(DEB_FLAGS) LDFLAGS)" >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target pixfeed pixfeed-preview
	objcopy --remove-section=.comment $(PACKAGE_BUILD)/pixfeed
	objcopy --remove-section=.comment $(PACKAGE_BUILD)/pixfeed-preview
	mkdir -p $(BUILD)
	cd $(PACKAGE_BUILD) && cpack -G DEB -B "$(abspath $(BUILD))"

test: build build-asan build-tsan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' 
	@sh tools/skipped-tests.sh $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

# libFuzzer targets (clang), each for FUZZ_SECONDS; new finds stay in $(FUZZ_BUILD).
fuzz-build: deps
	@command -v clang++ >/dev/null || { echo "fuzzing needs clang++ (apt-get install clang)"; exit 1; }
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXFEED_FUZZ=ON -DPIXFEED_TESTS=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus-$$t $(FUZZ_BUILD)/artifacts-$$t; \
	  echo "== fuzz_$$t for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts-$$t/ -print_final_stats=1 \
	    $(FUZZ_BUILD)/corpus-$$t fuzz/corpus/$$t 2>&1 | grep -E '^(stat::number_of_executed_units|Done|==.*ERROR|SUMMARY)' ; \
	  if ls $(FUZZ_BUILD)/artifacts-$$t/* >/dev/null 2>&1; then echo "fuzz_$$t found inputs: $(FUZZ_BUILD)/artifacts-$$t"; exit 1; fi; \
	done


# Decoder speed against libtiff, in an -O2 build of its own, then the whole program
# beside tifftopnm, tiff2rgba, ImageMagick, GraphicsMagick and libvips.
BENCH_PACKAGES := libbenchmark-dev netpbm imagemagick graphicsmagick libvips-tools time

bench:
	@sh tools/ensure-packages.sh $(PACKAGES) $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
	  -DPIXFEED_BENCH=ON -DPIXFEED_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target pixfeed_bench resampler_bench make_bench_files pixfeed
	# Ours and libtiff's in random turns, so that a busy moment of the machine falls on
	# both alike; the median of three.
	$(BENCH_BUILD)/pixfeed_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=3 \
	  --benchmark_report_aggregates_only=true
	$(BENCH_BUILD)/resampler_bench
	bash bench/compare_tools.sh $(BENCH_BUILD)
	bash bench/jobs_at_once.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
