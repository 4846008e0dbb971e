# Entry points for building and testing Dalvenor; CI runs `make test`.
# GNU make; `deps` expects root (as on CI) when a package is missing.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c
.DEFAULT_GOAL := test

R ?= R
RSCRIPT ?= Rscript

# A Stan translation unit needs ~2.7 GB and minutes, so parallelism is capped.
JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ "$$n" -gt 4 ] && n=4; echo $$n)

RLIB := $(CURDIR)/.rlib
BUILD := $(CURDIR)/build

# clang and its runtime libraries (libFuzzer, ASan, UBSan) for the fuzz
# targets.
FUZZ_DEBS := clang libclang-rt-14-dev
# Debian 12 packages that installing and running the package needs, and so
# all that `demo` installs: R and the C++ compiler (the library links only
# against R; r-base-dev's Fortran, BLAS and -dev libraries serve other
# packages), the LinkingTo headers and the Imports. codetools is only
# recommended by r-base, yet R CMD INSTALL and check use it; Debian's
# RcppParallel asks dpkg-architecture (dpkg-dev) for its library's folder
# when it loads.
DEMO_DEBS := r-base-core g++ dpkg-dev r-cran-rstan r-cran-stanheaders r-cran-rcpp \
  r-cran-rcppeigen r-cran-rcppparallel r-cran-bh r-cran-codetools \
  r-cran-loo r-cran-rstantools r-cran-parallelly r-cran-future \
  r-cran-progressr
# The rest for testing the package and the C++ tests: R's full build
# environment, the Suggests the tests read, CMake, GoogleTest, Google
# Benchmark, valgrind and the fuzz tools.
DEBS := $(DEMO_DEBS) r-base-dev r-cran-testthat r-cran-bayesplot \
  r-cran-posterior r-cran-callr libboost-dev cmake make googletest \
  libgtest-dev libbenchmark-dev valgrind $(FUZZ_DEBS)
# Only `check` needs these: R CMD check reads README.md through pandoc,
# validates HTML help with tidy, compacts PDFs with qpdf and builds the
# vignette with knitr and rmarkdown.
CHECK_DEBS := pandoc tidy qpdf r-cran-knitr r-cran-rmarkdown
# Only `test-cluster` needs these: a one-node Slurm (scheduler, node daemon,
# clients), munge for its authentication, and the future backend that
# submits to it.
CLUSTER_DEBS := slurm-wlm munge r-cran-future.batchtools r-cran-batchtools
# Only `windows` needs these: the mingw-w64 cross toolchain and wine64 to run
# the C++ tests it builds.
WINDOWS_DEBS := g++-mingw-w64-x86-64-posix mingw-w64-tools wine64

# $(call apt_install,packages): installs those not yet installed, once.
define apt_install
missing=""; \
for p in $(1); do \
  dpkg-query -W -f='$${Status}' "$$p" 2>/dev/null \
    | grep -qx 'install ok installed' || missing="$$missing $$p"; \
done; \
if [ -z "$$missing" ]; then \
  echo "All required Debian packages are installed; nothing to do."; \
elif [ "$$(id -u)" -ne 0 ]; then \
  echo "Missing Debian packages:$$missing (run 'make $@' as root)." >&2; \
  exit 1; \
else \
  echo "Installing:$$missing"; \
  apt-get update; \
  DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends $$missing; \
fi
endef

# R CMD INSTALL reuses up-to-date objects in src/; the stamp keeps a no-change
# `make install` from starting R at all.
PKG_SOURCES := DESCRIPTION NAMESPACE $(wildcard R/*.R) \
  $(wildcard src/*.cpp src/*.h src/*.hpp src/include/*.hpp src/include/*.h) \
  $(wildcard src/Makevars*) tools/program_lines.awk tools/models.awk \
  $(shell find inst -type f 2>/dev/null) \
  $(wildcard data/* man/*.Rd demo/*)
INSTALL_STAMP := $(RLIB)/Dalvenor/Meta/package.rds

.PHONY: test deps deps-demo deps-check cpp-test cpp-test-plain cpp-test-sanitize \
  install r-test test-cluster check-memory bench bench-fit bench-basis bench-predict bench-curves \
  bench-calibration bench-batch bench-batch-cluster bench-build fuzz \
  fuzz-build check document demo windows windows-deps windows-dll \
  windows-cpp-test clean

# Sub-makes keep the order even under `make -j`.
test:
	$(MAKE) deps
	$(MAKE) cpp-test
	$(MAKE) install
	$(MAKE) r-test
	$(MAKE) test-cluster
	$(MAKE) fuzz FUZZ_SECONDS=60
	$(MAKE) check-memory

deps:
	@$(call apt_install,$(DEBS))

deps-demo:
	@$(call apt_install,$(DEMO_DEBS))

deps-check:
	@$(call apt_install,$(CHECK_DEBS))

# The plain build comes first: it fails faster and is what ships.
cpp-test:
	$(MAKE) cpp-test-plain
	$(MAKE) cpp-test-sanitize

# Our own code builds without warnings; -Werror keeps it that way. `bench`
# shares the plain build, so both configure it alike.
CPP_PLAIN_CONFIG := -DCMAKE_BUILD_TYPE=Release -DDALVENOR_WERROR=ON

cpp-test-plain:
	cmake -S cpp -B $(BUILD)/cpp $(CPP_PLAIN_CONFIG)
	cmake --build $(BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp --output-on-failure --no-tests=error -j $(JOBS)

cpp-test-sanitize:
	cmake -S cpp -B $(BUILD)/cpp-sanitize -DCMAKE_BUILD_TYPE=Debug \
	  -DDALVENOR_SANITIZE=ON -DDALVENOR_WERROR=ON
	cmake --build $(BUILD)/cpp-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)/cpp-sanitize --output-on-failure \
	  --no-tests=error -j $(JOBS)

install: $(INSTALL_STAMP)

$(INSTALL_STAMP): $(PKG_SOURCES)
	mkdir -p $(RLIB)
	MAKEFLAGS=-j$(JOBS) $(R) CMD INSTALL --library=$(RLIB) .

R_TESTS := testthat::test_dir("tests/testthat", package = "Dalvenor", \
  load_package = "installed", stop_on_failure = TRUE)

r-test: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) -e '$(R_TESTS)'

# The batch tests against a throwaway one-node Slurm cluster that lives in
# $(BUILD)/cluster, with its own ports and munge socket; it is torn down on
# exit, also after a failure or Ctrl-C. Nothing under /etc, /var or /run is
# touched. About 100 s on two cores once the packages are installed.
CLUSTER_TESTS := testthat::test_dir("$(CURDIR)/tests/testthat", filter = "fit_latent_many_slurm", \
  package = "Dalvenor", load_package = "installed", stop_on_failure = TRUE)

test-cluster:
	@$(call apt_install,$(CLUSTER_DEBS))
	$(MAKE) install
	R_LIBS=$(RLIB) tools/test-cluster.sh $(BUILD)/cluster \
	  $(RSCRIPT) -e '$(CLUSTER_TESTS)'

# The key R paths of the installed package under valgrind. Any invalid
# access, use of an uninitialised value or definite leak makes R exit with
# status 1, and so does a path that misbehaves (the script stops).
VALGRIND := valgrind --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite

check-memory: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(R) -d "$(VALGRIND)" --vanilla --no-echo \
	  -f tools/check-memory.R

# Benchmarks use the plain Release build, the same flags R ships with.
bench:
	cmake -S cpp -B $(BUILD)/cpp $(CPP_PLAIN_CONFIG)
	cmake --build $(BUILD)/cpp --target run_benchmarks -j $(JOBS)

# Fits the shipped example and a simulated realistic data set with both
# models (4 chains x 2000 iterations on 4 cores) and prints the table; not
# part of `test`. BENCH_REFERENCE_ITER caps the reference model's iterations.
BENCH_REFERENCE_ITER ?= 2000
bench-fit: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/fit.R $(BENCH_REFERENCE_ITER)

# The model choice and the basis model: a long series, point measurements,
# the realistic set's time outside sampling, and the basis against the exact
# model at T = 400 (bench/basis.R).
bench-basis: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/basis.R

# predict() and posterior_curve() on a 4,000-draw fit of the example at
# growing numbers of points, measured and as the limit check estimates.
# Trends and kernels against the default fit: the seasonal-plus-drift set
# and each kernel on the realistic set (bench/curves.R).
bench-curves: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/curves.R

# Simulation-based calibration of the trend and matern32 models on the small
# design of the tests, with BENCH_CALIBRATION_REPLICATIONS per model (about
# 80 s per model per 1000 on one core): each quantity's p-value of uniform
# ranks.
BENCH_CALIBRATION_REPLICATIONS ?= 1000
bench-calibration: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/calibration.R \
	  $(BENCH_CALIBRATION_REPLICATIONS)

bench-predict: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/predict.R

# A batch of 40 copies of the example, sequential against four workers
# (about 20 minutes on four free cores).
bench-batch: $(INSTALL_STAMP)
	R_LIBS=$(RLIB) $(RSCRIPT) bench/fit_latent_many.R

# The same batch also as jobs of a throwaway one-node Slurm cluster with
# BENCH_WORKERS CPUs (default 4); not part of `test`.
bench-batch-cluster:
	@$(call apt_install,$(CLUSTER_DEBS))
	$(MAKE) install
	R_LIBS=$(RLIB) CLUSTER_CPUS=$${BENCH_WORKERS:-4} \
	  tools/test-cluster.sh $(BUILD)/bench-cluster \
	  $(RSCRIPT) $(CURDIR)/bench/fit_latent_many.R

# A clean install from a copy of this tree on two CPUs (BENCH_CPUS, default
# 0,1) with two make jobs: each compiler process's time and peak memory, and
# the warning lines from dependency headers and from our code. TIME_REPORT=1
# adds GCC's phase times (which slow the compile themselves). GNU time
# measures the peaks.
BENCH_DEBS := time
bench-build:
	@$(call apt_install,$(DEBS) $(BENCH_DEBS))
	bench/install.sh

# Fuzzing: each target runs for FUZZ_SECONDS; any finding (sanitizer report,
# crash, uncaught exception, timeout, memory limit) stops it with a non-zero
# status. New corpus entries and artefacts stay under build/fuzz; the seeds
# in cpp/fuzz/corpus are only read.
FUZZ_SECONDS ?= 600
FUZZ_BUILD := $(BUILD)/fuzz
FUZZ_TARGETS := $(patsubst cpp/fuzz/%.cpp,%,$(wildcard cpp/fuzz/*_fuzz.cpp))
FUZZ_OPTIONS := -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
  -rss_limit_mb=2048 -max_len=1024 -print_final_stats=1
FUZZ_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:report_error_type=1

fuzz-build:
	cmake -S cpp -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DDALVENOR_FUZZ=ON -DDALVENOR_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	for target in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$target $(FUZZ_BUILD)/artifacts/$$target; \
	  $(FUZZ_ENV) $(FUZZ_BUILD)/$$target $(FUZZ_OPTIONS) \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$target/ \
	    $(FUZZ_BUILD)/corpus/$$target cpp/fuzz/corpus/$$target; \
	done

# R CMD build copies the whole folder, following links, before it applies
# .Rbuildignore: build/ holds a wine prefix whose drive z: links to /, so the
# tarball is built from a copy without build/ and .rlib/.
CHECK_SOURCE := $(BUILD)/check/Dalvenor

check: deps-check
	rm -rf $(BUILD)/check
	mkdir -p $(CHECK_SOURCE)
	tar -c --exclude=./build --exclude=./.rlib . | tar -x -C $(CHECK_SOURCE)
	cd $(BUILD)/check && $(R) CMD build $(CHECK_SOURCE)
	cd $(BUILD)/check && R_LIBS=$(RLIB) _R_CHECK_FORCE_SUGGESTS_=false \
	  MAKEFLAGS=-j$(JOBS) $(R) CMD check --as-cran --run-donttest \
	  --no-manual Dalvenor_*.tar.gz

# Regenerates NAMESPACE and man/ from the roxygen comments (roxygen2 is a
# developer tool, not needed by `make test`). roxygen2 reads the R sources
# and, for the documented data set, the data directory.
ROXYGEN_LOAD := function(path) { \
  env <- roxygen2::load_source(path); \
  for (f in list.files(file.path(path, "data"), full.names = TRUE)) \
    load(f, envir = env); \
  env }
document:
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = $(ROXYGEN_LOAD))'

# Fits the shipped example with four chains and writes demo-latent.png;
# installs only what that needs.
demo:
	$(MAKE) deps-demo
	$(MAKE) install
	R_LIBS=$(RLIB) $(RSCRIPT) demo/latent.R demo-latent.png

# 64-bit Windows, cross-built with mingw-w64: the package DLL (linked against
# an import library for R.dll, so no R for Windows is needed) and the C++
# tests, run under wine64. Not part of `test`.
WINDOWS_BUILD := $(BUILD)/windows
WINDOWS_TOOLCHAIN := $(CURDIR)/cpp/cmake/mingw-w64.cmake
WINDOWS_GTEST := $(WINDOWS_BUILD)/googletest-install

windows:
	$(MAKE) windows-deps
	$(MAKE) windows-dll
	$(MAKE) windows-cpp-test

windows-deps:
	@$(call apt_install,$(DEBS) $(WINDOWS_DEBS))

# The installed Linux library says which R API symbols R.dll must offer.
windows-dll: $(INSTALL_STAMP)
	$(MAKE) -C src -f $(CURDIR)/cpp/windows/dll.mk -j$(JOBS) \
	  OUT=$(WINDOWS_BUILD)/dll LINUX_LIB=$(RLIB)/Dalvenor/libs/Dalvenor.so

# GoogleTest is built from Debian's sources for the target, then the suite.
windows-cpp-test:
	cmake -S /usr/src/googletest -B $(WINDOWS_BUILD)/googletest \
	  --toolchain $(WINDOWS_TOOLCHAIN) -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX=$(WINDOWS_GTEST)
	cmake --build $(WINDOWS_BUILD)/googletest -j $(JOBS)
	cmake --install $(WINDOWS_BUILD)/googletest
	cmake -S cpp -B $(WINDOWS_BUILD)/cpp --toolchain $(WINDOWS_TOOLCHAIN) \
	  $(CPP_PLAIN_CONFIG) -DGTest_DIR=$(WINDOWS_GTEST)/lib/cmake/GTest
	cmake --build $(WINDOWS_BUILD)/cpp -j $(JOBS)
	ctest --test-dir $(WINDOWS_BUILD)/cpp --output-on-failure --no-tests=error \
	  -j $(JOBS)

clean:
	rm -rf $(BUILD) $(RLIB) src/*.o src/*.so src/*.dll \
	  $(addprefix src/,$(shell awk -f tools/models.awk -v list=units inst/models.txt)) \
	  src/include/models.hpp src/include/program_lines.hpp
