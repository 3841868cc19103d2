# libtavo: make help lists the targets.
JOBS ?= $(shell nproc)
export JOBS
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600
export FUZZ_SECONDS SOAK_SECONDS

.PHONY: help all deps demo test test-plain test-asan test-tsan test-fuzz test-thread-safety bench fuzz soak clean format \
	format-check windows windows-deps test-windows bench-windows

help:
	@echo "libtavo targets (JOBS=$(JOBS) parallel jobs; CMAKE_FLAGS passes extra cmake options):"
	@echo "  make demo          build the libraries, tavo-demo and tavo-enhance only, run the demo's scene (output in build/demo-out)"
	@echo "  make test          format check, the lock contracts (clang -Wthread-safety), the plain, ASan+UBSan and TSan"
	@echo "                    builds with every test, then 3 s per fuzz target"
	@echo "  make test-thread-safety  the libraries built with clang -Wthread-safety -Werror (the lock contracts)"
	@echo "  make bench         Release build, run every benchmark and print their tables"
	@echo "  make fuzz          build the libFuzzer targets (clang) and run each FUZZ_SECONDS (default 60) from fuzz/corpus/;"
	@echo "                    new inputs go to build/fuzz/corpus/, FUZZ_KEEP=1 merges what adds coverage into fuzz/corpus/"
	@echo "  make soak          run the demo scene with churn for SOAK_SECONDS (default 600), fail if memory, pool blocks or threads grow"
	@echo "  make all           RelWithDebInfo build of everything in build/relwithdebinfo"
	@echo "  make windows       32-bit Windows DLLs, import libraries and headers in build/windows/dist (mingw-w64;"
	@echo "                    installs the cross compilers and Wine, builds the dependencies from Debian's sources)"
	@echo "  make test-windows  make windows, then every library suite under Wine and tavo-enhance against Linux's"
	@echo "  make bench-windows the composite-cycle and enhancer benchmarks under Wine beside the Linux build"
	@echo "  make format        reformat every C and C++ file with .clang-format"
	@echo "  make format-check  fail on any unformatted file"
	@echo "  make clean         remove build/ (every build directory and the demo output)"
	@echo "  make help          this list"

all: deps
	cmake -S . -B build/relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build/relwithdebinfo -j $(JOBS)

deps:
	@scripts/install-deps.sh

# The libraries and the two tools only: no tests, no benchmarks.
demo: deps
	cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/demo -j $(JOBS) --target tavo-demo tavo-enhance
	build/demo/tools/tavo-demo/tavo-demo --out build/demo-out

# Plain, ASan+UBSan and TSan builds, then each fuzz target a few seconds on its corpus (when
# clang is there); a failure in any fails the target.
test: deps
	$(MAKE) format-check
	$(MAKE) test-thread-safety
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-fuzz

test-fuzz:
	scripts/run-fuzz.sh build/fuzz 3 --check

# The lock contracts (base/tavo_mutex.h): the library alone, compiled by clang with its
# thread-safety analysis (the beta part checks the declared lock order), every warning an error.
# No tests, no link beyond the library.
test-thread-safety:
	CC=clang CXX=clang++ cmake -S . -B build/thread-safety -DCMAKE_BUILD_TYPE=Debug -DTAVO_BUILD_TESTS=OFF \
	  -DTAVO_BUILD_BENCH=OFF "-DCMAKE_CXX_FLAGS=-Wthread-safety -Wthread-safety-beta -Werror" "-DCMAKE_C_FLAGS=-Werror" $(CMAKE_FLAGS)
	cmake --build build/thread-safety -j $(JOBS) --target tavo

test-plain:
	scripts/run-tests.sh build/relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

test-asan:
	scripts/run-tests.sh build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_SANITIZE=address -DTAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)

test-tsan:
	scripts/run-tests.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_SANITIZE=thread -DTAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)

bench: deps
	cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS) --target bench_all
	scripts/run-benches.sh build/release

fuzz: deps
	scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS) $(if $(FUZZ_KEEP),--keep)

soak: deps
	cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF -DTAVO_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/demo -j $(JOBS) --target tavo-soak
	build/demo/tools/tavo-soak/tavo-soak --seconds $(SOAK_SECONDS)

format:
	scripts/check-format.sh --fix

format-check:
	scripts/check-format.sh

# The Windows target (i686, mingw-w64): dependencies from Debian's source packages into
# build/windows-deps/prefix (a stamp per package), then the same sources cross-compiled.
WINDOWS_PREFIX = $(CURDIR)/build/windows-deps/prefix
WINDOWS_CMAKE = cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	-DTAVO_WINDOWS_PREFIX=$(WINDOWS_PREFIX) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(CURDIR)/build/windows/dist

windows-deps:
	@scripts/install-deps.sh --windows
	scripts/build-windows-deps.sh build/windows-deps

windows: windows-deps
	$(WINDOWS_CMAKE) -DTAVO_BUILD_TESTS=ON -DTAVO_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build/windows -j $(JOBS) --target tavo tavo-enhance
	cmake --install build/windows >/dev/null
	@echo "Windows DLLs and tavo-enhance.exe in build/windows/dist/bin, import libraries and .def files in build/windows/dist/lib"

test-windows: windows
	cmake --build build/windows -j $(JOBS)
	scripts/run-windows-tests.sh build/windows
	scripts/check-enhance-windows.sh build/windows build/relwithdebinfo

bench-windows: windows
	cmake --build build/windows -j $(JOBS) --target bench_all
	scripts/run-windows-benches.sh build/windows build/release

clean:
	@echo "removing build/: every build directory (relwithdebinfo, asan, tsan, release, demo, fuzz, windows), the Windows dependencies and Wine prefix (windows-deps, windows-wine) and the demo output (build/demo-out)"
	rm -rf build
