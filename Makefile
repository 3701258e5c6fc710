# make        - build (installs missing Debian packages first)
# make test   - build and run every test with CTest
# make asan   - the same under AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/)
# make tsan   - the thread tests under ThreadSanitizer (build-tsan/)
# make demo   - build, then run neb-clip on a generated interlaced clip into build/demo/
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build test asan tsan demo clean

all: build

deps:
	@bash scripts/install-deps.sh

build: deps
	cmake -S . -B build $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build -j $(JOBS)

test: build
	ctest --test-dir build -j $(JOBS) --output-on-failure

asan: deps
	cmake -S . -B build-asan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNEB_SANITIZE=ON -DNEB_BUILD_BENCH=OFF \
		-DNEB_POCL_CACHE_DIR=$(CURDIR)/build/pocl-cache $(CMAKE_FLAGS)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir build-asan -j $(JOBS) --output-on-failure

tsan: deps
	cmake -S . -B build-tsan $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DNEB_TSAN=ON -DNEB_BUILD_BENCH=OFF \
		-DNEB_POCL_CACHE_DIR=$(CURDIR)/build/pocl-cache $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R 'Thread|Sync|Event|Semaphore|Mutex|CriticalSection|Queue|Connector|Pipeline|PlaybackController|TransformStreaming'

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
