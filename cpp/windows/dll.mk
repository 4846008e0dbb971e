# Cross-builds the package library for 64-bit Windows the way R for Windows
# would, from the package's own src/Makevars.win. Run from src/, where R runs
# make and where the Makevars' relative paths point:
#   make -C src -f ../cpp/windows/dll.mk OUT=DIR LINUX_LIB=Dalvenor.so
# OUT receives the objects, R's import library and Dalvenor.dll; LINUX_LIB is
# the installed Linux build, whose imports from R say what R.dll must offer.

SHELL := /bin/bash
.SHELLFLAGS := -euo pipefail -c

R ?= R
MINGW ?= x86_64-w64-mingw32
CC := $(MINGW)-gcc-posix
CXX := $(MINGW)-g++-posix
NM := $(MINGW)-nm
OBJDUMP := $(MINGW)-objdump
DLLTOOL := $(MINGW)-dlltool

ifndef OUT
$(error OUT (output folder) is not set)
endif
ifndef LINUX_LIB
$(error LINUX_LIB (installed Linux library) is not set)
endif

WINDOWS_DIR := $(abspath $(dir $(lastword $(MAKEFILE_LIST))))
PACKAGE := $(shell sed -n 's/^Package:[[:space:]]*//p' ../DESCRIPTION)
R_HOME := $(shell $(R) RHOME)
R_ARCH_BIN :=

# What R's make rules would be given; the Makevars set the rest, including
# which objects make the library (one unit per model).
SOURCES := $(sort $(wildcard *.cpp))
OBJECTS := $(SOURCES:%.cpp=%.o)
SHLIB := $(OUT)/$(PACKAGE).dll
include Makevars.win
DLL_OBJECTS := $(addprefix $(OUT)/,$(OBJECTS))

CXX_STD_FLAG_CXX11 := -std=gnu++11
CXX_STD_FLAG_CXX14 := -std=gnu++14
CXX_STD_FLAG_CXX17 := -std=gnu++17
CXX_STD_FLAG := $(CXX_STD_FLAG_$(CXX_STD))
ifeq ($(CXX_STD_FLAG),)
$(error Makevars.win asks for CXX_STD = '$(CXX_STD)', which this build does not map)
endif

# R's own headers and those of the LinkingTo packages, as R CMD INSTALL adds
# them. Boost is Debian's, found by the Linux compiler in /usr/include, which
# the cross compiler must not search as a whole: a folder holding only a link
# to it stands in.
BOOST_LINK_DIR := $(OUT)/host-include
DEPENDENCY_DIRS := $(shell "$(R_HOME)/bin/Rscript" --vanilla \
  $(WINDOWS_DIR)/include-dirs.R ../DESCRIPTION) $(STANHEADERS_SRC) \
  $(BOOST_LINK_DIR)

# Dependencies' folders become system includes, so that warnings are about
# our own code only; relative folders are the package's own.
as_system_include = $(if $(filter -I/% -I"/%,$(1)),-isystem $(patsubst -I%,%,$(1)),$(1))
OWN_CPPFLAGS := $(foreach flag,$(PKG_CPPFLAGS),$(call as_system_include,$(flag)))

# R for Windows compiles with these (its Makeconf); -Wextra -Wpedantic
# -Werror hold our code to the standard of the Linux test build.
WINDOWS_R_CXXFLAGS := -O2 -Wall -mfpmath=sse -msse2 -mstackrealign
WARNING_FLAGS := -Wextra -Wpedantic -Werror
ALL_CPPFLAGS := -DNDEBUG $(OWN_CPPFLAGS) \
  $(addprefix -isystem ,$(DEPENDENCY_DIRS)) $(CPPFLAGS)
ALL_CXXFLAGS := $(CXX_STD_FLAG) $(PKG_CXXFLAGS) $(WINDOWS_R_CXXFLAGS) \
  $(WARNING_FLAGS) $(CXXFLAGS)

.DEFAULT_GOAL := check
.PHONY: check

$(BOOST_LINK_DIR)/boost:
	mkdir -p $(@D)
	ln -sfn /usr/include/boost $@

$(DLL_OBJECTS): Makevars.win $(WINDOWS_DIR)/dll.mk $(wildcard include/*.hpp *.cpp)
$(DLL_OBJECTS): $(DALVENOR_GENERATED_HEADERS)
$(OUT)/%.o: %.cpp | $(BOOST_LINK_DIR)/boost
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c $< -o $@

# R.dll's import library, cut down to the R API the library uses.
R_DEF := $(OUT)/R.def
R_IMPORT_LIB := $(OUT)/libR.dll.a

$(R_DEF): $(LINUX_LIB) $(WINDOWS_DIR)/r-api-def.sh
	mkdir -p $(@D)
	$(WINDOWS_DIR)/r-api-def.sh $(LINUX_LIB) $(R_HOME)/lib/libR.so > $@.tmp
	mv $@.tmp $@

$(R_IMPORT_LIB): $(R_DEF)
	$(DLLTOOL) --dllname R.dll --input-def $< --output-lib $@

# R for Windows exports every global symbol of the objects through a
# generated .def file, unless the package ships $(PACKAGE)-win.def.
EXPORTS_DEF := $(OUT)/exports.def
$(EXPORTS_DEF): $(DLL_OBJECTS)
	if [ -e $(PACKAGE)-win.def ]; then cp $(PACKAGE)-win.def $@; else \
	  { echo EXPORTS; $(NM) $^ | sed -n 's/^.* [BCDRT] / /p' \
	    | sed -e '/[.]refptr[.]/d' -e '/[.]weak[.]/d' | sort -u; } > $@; fi

# -static keeps libstdc++, libgcc and winpthread inside the DLL, as Rtools'
# toolchain does; R.dll's import library is named by path for that reason.
$(SHLIB): $(DLL_OBJECTS) $(EXPORTS_DEF) $(R_IMPORT_LIB)
	$(CXX) -shared -s -static -o $@ $(EXPORTS_DEF) $(DLL_OBJECTS) \
	  $(PKG_LIBS) $(R_IMPORT_LIB)

# The load check runs beside a stand-in R.dll made from the same R.def.
LOAD_DIR := $(OUT)/load-check
C_FLAGS := -std=c11 -O2 -Wall -Wextra -Wpedantic -Werror

$(LOAD_DIR)/r-stub.c: $(R_DEF) $(WINDOWS_DIR)/r-stub.sh
	mkdir -p $(@D)
	$(WINDOWS_DIR)/r-stub.sh $< > $@

$(LOAD_DIR)/R.dll: $(LOAD_DIR)/r-stub.c $(R_DEF)
	$(CC) $(C_FLAGS) -shared -o $@ $^

$(LOAD_DIR)/load-dll.exe: $(WINDOWS_DIR)/load-dll.c
	mkdir -p $(@D)
	$(CC) $(C_FLAGS) -static -o $@ $<

check: $(SHLIB) $(LOAD_DIR)/R.dll $(LOAD_DIR)/load-dll.exe
	OBJDUMP=$(OBJDUMP) LINUX_LIB=$(LINUX_LIB) \
	LOAD_CHECK="$(WINDOWS_DIR)/wine-run.sh $(OUT)/wine-prefix $(LOAD_DIR)/load-dll.exe" \
	  $(WINDOWS_DIR)/check-dll.sh $(SHLIB) $(PACKAGE) \
	  $(shell $(DALVENOR_READ_TABLE) -v list=routines $(DALVENOR_MODEL_TABLE))
