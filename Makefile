# make        - build (installs missing Debian packages first)
# make test   - build and run every test with CTest
# make asan   - the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
# make tsan   - the thread tests under ThreadSanitizer (build-tsan/)
# make demo   - build, then run neb-clip on a generated interlaced clip into build/demo/
JOBS ?= $(shell nproc)
# Tests spend much of their time waiting (on PoCL's worker threads, on the processes they start,
# on the disk), so CTest runs more of them at once than there are processors.
TEST_JOBS ?= $(shell expr $(JOBS) \* 2)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# The tests that make tsan runs: the thread tests, and the kernel program registry's and program
# cache's, whose state every resources context of a process shares.
TSAN_TESTS := Thread|Sync|Event|Semaphore|Mutex|CriticalSection|Queue|Connector|Pipeline|PlaybackController|TransformStreaming|RegistryTest|ProgramCacheTest|ProgramCacheDevices|ProgramCacheInstance|ProgramCacheItemID|CacheStream

.PHONY: all deps build test asan tsan demo clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

# A failed run ends with why each test failed (scripts/failed-test-output.sh, which reads CTest's
# log and its output, kept in ctest-output.log), so that a log read from its end shows it.
test: build
	ctest --test-dir build -j $(TEST_JOBS) --output-on-failure --output-log build/ctest-output.log \
		|| { bash scripts/failed-test-output.sh build; exit 1; }

# use_sigaltstack=0: PoCL's compiler installs an alternate signal stack of its own on the threads
# it runs on, which AddressSanitizer would otherwise try to unmap as its own when such a thread
# ends, failing the run ("AddressSanitizer failed to deallocate").
# clear_shadow_mmap_threshold: the sanitizer clears the shadow of a large block by giving its pages
# back to the system, which the next allocation of the block faults in again page by page; PoCL
# allocates and frees a 256 MB block for each program binary it is asked for. Clearing by writing
# keeps those pages, and checks the same.
asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNEB_SANITIZE=ON -DNEB_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:use_sigaltstack=0:clear_shadow_mmap_threshold=4294967296 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan -j $(TEST_JOBS) --output-on-failure --output-log build-asan/ctest-output.log \
		|| { bash scripts/failed-test-output.sh build-asan; exit 1; }

# Only the test programs that hold the thread tests are built, as the normal build's test list
# names them (all of them when there is no normal build to ask).
tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNEB_TSAN=ON -DNEB_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS) --target \
		$$(cmake -DBUILD_DIR=build -DTESTS='$(TSAN_TESTS)' -P cmake/NebTestPrograms.cmake)
	ctest --test-dir build-tsan -j $(TEST_JOBS) --output-on-failure --output-log build-tsan/ctest-output.log -R '$(TSAN_TESTS)' \
		|| { bash scripts/failed-test-output.sh build-tsan; exit 1; }

# A generated 640x360 interlaced, noisy clip, deinterlaced (directional), denoised and deblocked,
# with the demo split (left: deinterlaced only; right: every stage), RGB32 out, and a still of
# output frame 30. The transform's program cache and PoCL's stay in the build tree.
DEMO_CLIP_ARGS := --generate 640x360 --interlaced --frames 60 --enable deinterlace=directional,denoise,deblocking \
	--demo --format rgb32 --still 30 --output build/demo/clip.rgb

demo: build
	mkdir -p build/demo/appdata
	APPDATA=$(CURDIR)/build/demo/appdata POCL_CACHE_DIR=$(CURDIR)/build/pocl-cache \
		build/examples/neb-clip/neb-clip $(DEMO_CLIP_ARGS)

clean:
	rm -rf build build-asan build-tsan
