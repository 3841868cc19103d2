# libtavo: make demo | make test | make bench
JOBS ?= $(shell nproc)
export JOBS
CMAKE_FLAGS ?=

.PHONY: all deps demo test test-plain test-asan test-tsan bench clean format format-check

all: deps
	cmake -S . -B build/relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build build/relwithdebinfo -j $(JOBS)

deps:
	@scripts/install-deps.sh

demo: all
	build/relwithdebinfo/tools/tavo-demo/tavo-demo --out build/demo

# Plain, ASan+UBSan and TSan builds; a failure in any fails the target.
test: deps
	$(MAKE) format-check
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan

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

format:
	scripts/check-format.sh --fix

format-check:
	scripts/check-format.sh

clean:
	rm -rf build
