# Vorla Doorway: two builds from one tree.
#   make dos    -> build/dos/VRLADOOR.EXE (real-mode DOS, g++ -m16)
#   make host   -> the door on the simulated PC, its tests and tools
#   make check  -> both builds and every test (unit, scenario, DOSBox, fuzz smoke)
#   make demo   -> the door on a sample installation in the interactive simulated PC

DOOR_DIRS   := doorway door hostdata comm terminal console screen
SHARED_SRC  := $(wildcard $(addsuffix /*.cpp,$(DOOR_DIRS))) $(wildcard platform/*.cpp)
# The simulated PC in three parts: the machine (platform/sim/, device models
# only) that every host program links; the runner of whole-program runs
# (platform/sim/runner/), for tests; the terminal front end
# (platform/sim/frontend/), for the demo (its screen and key translation
# also for the tests of them).
SIM_SRC     := $(wildcard platform/sim/*.cpp)
RUNNER_SRC  := $(wildcard platform/sim/runner/*.cpp)
FRONTEND_SRC:= $(wildcard platform/sim/frontend/*.cpp)
TEST_SRC    := $(wildcard tests/unit/*.cpp tests/scenario/*.cpp)
TOOL_SRC    := $(wildcard tools/*.cpp)
# The tools' shared code (tools/install/: a sample installation's plan, files
# and node table), built once into libvrlatools.a for the tools, the tests
# and the bench.
TOOLS_LIB_SRC := $(wildcard tools/install/*.cpp)

HOST        := build/host
HOSTCXX     ?= g++
SANITIZE    ?= -fsanitize=address,undefined -fno-sanitize-recover=undefined
HOSTFLAGS   := -std=c++17 -O1 -g -Wall -Wextra -Wno-unused-parameter -Werror -I. -DVRLA_HOST $(SANITIZE)
HOSTLIBS    := -lgtest -lvterm -lpthread

HOST_OBJ    := $(patsubst %.cpp,$(HOST)/obj/%.o,$(SHARED_SRC) $(SIM_SRC))
TEST_OBJ    := $(patsubst %.cpp,$(HOST)/obj/%.o,$(TEST_SRC))
RUNNER_OBJ  := $(patsubst %.cpp,$(HOST)/obj/%.o,$(RUNNER_SRC))
FRONT_OBJ   := $(patsubst %.cpp,$(HOST)/obj/%.o,$(FRONTEND_SRC))
TOOLS_LIB_OBJ := $(patsubst %.cpp,$(HOST)/obj/%.o,$(TOOLS_LIB_SRC))
FRONT_MAIN  := $(HOST)/obj/platform/sim/frontend/main.o
FRONT_PARTS := $(filter-out $(FRONT_MAIN),$(FRONT_OBJ))
# What the test programs link besides their own objects and the library.
TEST_LINK   := $(RUNNER_OBJ) $(FRONT_PARTS) $(HOST)/libvrlatools.a $(HOST)/libvrla.a
TOOLS       := $(patsubst tools/%.cpp,$(HOST)/tools/%,$(TOOL_SRC))

.PHONY: all host dos check host-check layers-check demo clean
all: host dos

host: $(HOST)/libvrla.a $(HOST)/libvrlatools.a $(HOST)/unit_tests $(TOOLS) $(if $(FRONTEND_SRC),$(HOST)/vrladoor)

$(HOST)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(HOSTFLAGS) -MMD -MP -c $< -o $@

# Tests find the tree's own files (scripts, samples) from any working directory.
$(HOST)/obj/tests/%.o: HOSTFLAGS += -DVRLA_SOURCE_DIR='"$(CURDIR)"'

$(HOST)/libvrla.a: $(HOST_OBJ)
	@mkdir -p $(dir $@)
	rm -f $@ && ar rcs $@ $^

$(HOST)/libvrlatools.a: $(TOOLS_LIB_OBJ)
	@mkdir -p $(dir $@)
	rm -f $@ && ar rcs $@ $^

$(HOST)/unit_tests: $(TEST_OBJ) $(TEST_LINK)
	$(HOSTCXX) $(HOSTFLAGS) $(TEST_OBJ) $(TEST_LINK) $(HOSTLIBS) -o $@

$(HOST)/vrladoor: $(FRONT_OBJ) $(HOST)/libvrla.a
	$(HOSTCXX) $(HOSTFLAGS) $(FRONT_OBJ) $(HOST)/libvrla.a -lpthread -o $@

$(HOST)/tools/%: $(HOST)/obj/tools/%.o $(HOST)/libvrlatools.a $(HOST)/libvrla.a
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(HOSTFLAGS) $< $(HOST)/libvrlatools.a $(HOST)/libvrla.a -lpthread -o $@

# The layer order of the door's includes (README, "Layout").
layers-check:
	@sh tools/checklayers.sh

host-check: $(HOST)/unit_tests
	timeout 900 $(HOST)/unit_tests --gtest_brief=1 </dev/null

# make check: the packages, then everything in CHECK_TARGETS built at once,
# then the test runs in CHECK_RUNS one after another (the DOSBox tests keep
# to real time, and a busy machine would slow them). Included makefiles add
# to both.
CHECK_TARGETS := host
CHECK_RUNS    := layers-check host-check

# make check and make demo use every core unless the command line gave -j.
# GNU make before 4.4 shows -j only to recipes, hence the shell test.
JOBS_UNLESS_GIVEN = $$(case " $$MAKEFLAGS " in *" -j"*) ;; *) echo -j$$(nproc) ;; esac)

deps:
	@sh tools/install-deps.sh

.PHONY: deps


clean:
	rm -rf build

-include platform/dos/dos.mk
-include tests/dosbox/dosbox.mk
-include tests/fuzz/fuzz.mk
-include tools/demo.mk
-include bench/bench.mk
-include $(shell find build -name '*.d' 2>/dev/null)

check:
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory $(JOBS_UNLESS_GIVEN) $(CHECK_TARGETS)
	@$(MAKE) --no-print-directory -j1 $(CHECK_RUNS)
	@echo "make check: all tests passed"

