# korvane: the two commands a newcomer needs are `make demo` and `make test`.
# Both install what a fresh machine lacks before they build.

PYTHON ?= python3
BUILD ?= build
BUILD_SAN ?= build-sanitize
JOBS ?= $(shell nproc)
# The Python tests run in this many worker processes, each test file in one worker (pytest-xdist).
PYTEST_JOBS ?= $(JOBS)
PYTEST := $(PYTHON) -m pytest -q -n $(PYTEST_JOBS) --dist loadfile
APT_PACKAGES := g++ cmake ninja-build ccache pkg-config zlib1g-dev libicu-dev libre2-dev libgtest-dev unzip libreoffice-calc-nogui python3-uno
# Python packages of the tests, oracles and benchmarks, pinned to exact versions.
PY_REQUIREMENTS := requirements-dev.txt
# The build of this Makefile (the one `make test` and CI use) treats a compiler warning as an
# error; `pip install .` does not, so a newer compiler's new warnings never stop an install.
WERROR ?= ON
CMAKE_FLAGS := -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(shell command -v $(PYTHON)) -DKORVANE_WERROR=$(WERROR)

export PYTHONPATH := $(CURDIR)/$(BUILD)/python$(if $(PYTHONPATH),:$(PYTHONPATH))
export KVTOOL := $(CURDIR)/$(BUILD)/bin/kvtool

.PHONY: all deps build test test-cpp test-python test-sanitize demo bench fuzz fuzz-check oracle-arrays clean

all: build

deps:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing system packages:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing >/dev/null; \
	fi
	@$(PYTHON) tools/check_py_packages.py $(PY_REQUIREMENTS) || $(PYTHON) -m pip install -q -r $(PY_REQUIREMENTS)

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# Configures again when the warning setting differs from the build folder's.
build: deps $(BUILD)/build.ninja
	@grep -q "KORVANE_WERROR:BOOL=$(WERROR)" $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DKORVANE_WERROR=$(WERROR)
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	$(PYTEST) tests/python

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(PYTEST) tests/python

test-sanitize: deps
	cmake -S . -B $(BUILD_SAN) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON -DKORVANE_BUILD_PYTHON=OFF
	cmake --build $(BUILD_SAN) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(BUILD_SAN) --output-on-failure -j $(JOBS)

# libFuzzer targets from tests/fuzz, built with clang under the address and undefined-behaviour
# sanitizers. `make fuzz-check` builds them and runs each for FUZZ_SECONDS on the seeds that
# tools/fuzz_seeds.py writes from the project's own workbooks and modules, FUZZ_PARALLEL at a
# time; a target that does not compile or that fails fails the check (.ci/run runs it). One
# alone, longer: `python3 tools/run_fuzz.py --seconds 3600 xml_scanner`, or the binary itself:
#   build-fuzz/fuzz_xml_scanner -max_total_time=600 build-fuzz/corpus/xml_scanner build-fuzz/seeds/xml_scanner
# clang 16 with libstdc++ 12 hides std::expected behind the concepts feature level it reports;
# the defines below restore the level that clang actually implements.
BUILD_FUZZ ?= build-fuzz
FUZZ_CXXFLAGS := -U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined
FUZZ_JOBS ?= $(JOBS)
FUZZ_SECONDS ?= 30
FUZZ_PARALLEL ?= $(JOBS)
fuzz: deps
	@missing=""; for p in clang-16 libclang-rt-16-dev; do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing system packages:$$missing"; \
	  SUDO=$$( [ "$$(id -u)" = 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing >/dev/null; \
	fi
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_CXX_FLAGS="$(FUZZ_CXXFLAGS)" -DKORVANE_FUZZ=ON -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_PYTHON=OFF -DKORVANE_BUILD_TOOLS=OFF
	cmake --build $(BUILD_FUZZ) -j $(FUZZ_JOBS)

fuzz-check: fuzz
	$(PYTHON) tools/run_fuzz.py --build $(BUILD_FUZZ) --seconds $(FUZZ_SECONDS) --parallel $(FUZZ_PARALLEL)

demo: build
	$(PYTHON) tools/demo.py

# Every benchmark of bench/ with this build's kvtool and module, one after the other; each
# prints its own table of ratios against its peer. One alone: `make build` then
# `python3 bench/<name>.py` (PYTHONPATH and KVTOOL as this Makefile exports them).
bench: build
	$(PYTHON) tools/run_benches.py $(BENCH)

# The oracle for the functions LibreOffice 7.4 lacks (XLOOKUP, XMATCH, FILTER, SORT, SORTBY, UNIQUE,
# SEQUENCE) and for spills; `make test` never runs it. It installs libreoffice-calc-nogui from the
# distribution's backports suite, enabled by adding that suite to the Suites of a private copy of the
# system's Debian source entry, and unpacks it into $(BUILD)/libreoffice-backports beside the
# LibreOffice of `make deps`, which stays in place for `make test`.
LO_BACKPORTS := $(CURDIR)/$(BUILD)/libreoffice-backports
oracle-arrays:
	@echo "oracle-arrays: installing libreoffice-calc-nogui from the backports suite into $(LO_BACKPORTS) (the system LibreOffice stays)"
	$(MAKE) --no-print-directory build
	tools/install_libreoffice_backports.sh $(LO_BACKPORTS)
	KORVANE_ARRAYS_SOFFICE=$(LO_BACKPORTS)/soffice $(PYTHON) -m pytest -q -rs tests/python/test_arrays_oracle.py tests/python/test_array_compositions.py

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
