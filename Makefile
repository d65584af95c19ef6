# Development entry points. PYTHON picks the interpreter (CPython 3.12+);
# without it, the first working one that tools/find-pythons finds is used.
PYTHON ?= $(shell tools/find-pythons --first)
ifeq ($(strip $(PYTHON)),)
$(error no working CPython 3.12 or later found; set PYTHON=/path/to/python3.12)
endif
PYVER := $(shell $(PYTHON) -c 'import sys; print("%d.%d" % sys.version_info[:2]) if sys.version_info >= (3, 12) else sys.exit(1)' 2>/dev/null)
ifeq ($(strip $(PYVER)),)
$(error $(PYTHON) is not a working CPython 3.12 or later)
endif

VENV := .venv/$(PYVER)
BUILD := build/$(PYVER)
VPY := $(VENV)/bin/python
DEV_DEFINES := -Ccmake.define.QUORVELS_DEVELOPER=ON
TESTEXT_DIR := $(BUILD)/testext

.PHONY: all demo test install testext sanitize bench clean

all: install

$(VENV)/.created:
	$(PYTHON) -m venv $(VENV)
	$(VPY) -m pip install --quiet --upgrade pip
	$(VPY) -m pip install --quiet "scikit-build-core>=0.10" "cmake>=3.26" ninja
	touch $@

install: $(VENV)/.created
	$(VPY) -m pip install --quiet --no-build-isolation -Cbuild-dir=$(BUILD)/module $(DEV_DEFINES) '.[test]'

testext: $(VENV)/.created
	$(VENV)/bin/cmake -S . -B $(TESTEXT_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
		-DPython_EXECUTABLE=$(abspath $(VPY)) -DQUORVELS_TEST_EXTENSION=ON -DQUORVELS_DEVELOPER=ON >/dev/null
	$(VENV)/bin/cmake --build $(TESTEXT_DIR)

demo: install
	$(VPY) examples/demo.py

test: install testext
	QUORVELS_TESTEXT_DIR=$(abspath $(TESTEXT_DIR)) $(VPY) -m pytest $(PYTEST_ARGS)

# The benchmark suite against the installed module: every target of
# docs/benchmarks.md with its reference, measured in one run. The measured
# calls write to /dev/null; the table goes to this terminal.
bench: install testext
	$(VPY) benchmarks/run.py --malloc-counter $(abspath $(TESTEXT_DIR))/libmalloc_counter.so $(BENCH_ARGS)

# The module and the test extension with AddressSanitizer and UBSan, loaded
# ahead of the installed module; the interpreter itself is not instrumented,
# so the runtimes are preloaded and Python's allocator is plain malloc.
SANITIZE_DIR := $(BUILD)/sanitize
SANITIZE_CMAKE := -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) -DPython_EXECUTABLE=$(abspath $(VPY)) \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELS_SANITIZE=ON -DQUORVELS_DEVELOPER=ON
sanitize: install
	$(VENV)/bin/cmake -S . -B $(SANITIZE_DIR)/module $(SANITIZE_CMAKE) >/dev/null
	$(VENV)/bin/cmake --build $(SANITIZE_DIR)/module
	$(VENV)/bin/cmake -S . -B $(SANITIZE_DIR)/testext $(SANITIZE_CMAKE) -DQUORVELS_TEST_EXTENSION=ON >/dev/null
	$(VENV)/bin/cmake --build $(SANITIZE_DIR)/testext
	LD_PRELOAD="$$(c++ -print-file-name=libasan.so) $$(c++ -print-file-name=libubsan.so)" \
	ASAN_OPTIONS=detect_leaks=0:strict_init_order=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SANITIZE_DIR)/module) \
	QUORVELS_EXPECT_MODULE_DIR=$(abspath $(SANITIZE_DIR)/module) \
	QUORVELS_TESTEXT_DIR=$(abspath $(SANITIZE_DIR)/testext) $(VPY) -m pytest $(PYTEST_ARGS)

clean:
	rm -rf build .venv
