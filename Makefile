# Vorla Doorway: two builds from one tree.
#   make dos    -> build/dos/VRLADOOR.EXE (real-mode DOS, g++ -m16)
#   make host   -> the door on the simulated PC, its tests and tools
#   make check  -> both builds and every test (unit, scenario, DOSBox, fuzz smoke)
#   make demo   -> the door on a sample installation in the interactive simulated PC

# The door kit (start-up and drop files, host files, serial driver, door
# output and input, the sysop's console, the local screen: what KitReset
# resets) and the doorway, the program built on it. The kit tools and the
# serial bench link the kit without the doorway.
KIT_DIRS    := door hostdata comm terminal console screen
DOOR_DIRS   := doorway $(KIT_DIRS)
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

.PHONY: all host dos check host-check layers-check layers-test demo clean
all: host dos

host: $(HOST)/libvrla.a $(HOST)/libvrlatools.a $(HOST)/unit_tests $(TOOLS) $(if $(FRONTEND_SRC),$(HOST)/vrladoor)

$(HOST)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(HOSTFLAGS) -MMD -MP -c $< -o $@

# Tests find the tree's own files (scripts, samples) from any working directory.
# The test code itself is compiled without optimisation: a third of the
# compile time at -O1, and the tests run no slower (the door's code under
# them keeps -O1).
TEST_OPT    ?= -O0
$(HOST)/obj/tests/%.o: HOSTFLAGS += -DVRLA_SOURCE_DIR='"$(CURDIR)"' $(TEST_OPT)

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
# Kept, or the next make would compile them again.
.SECONDARY: $(patsubst %.cpp,$(HOST)/obj/%.o,$(TOOL_SRC))

# The unit tests in UNIT_SHARDS processes at once (gtest shards): one a
# core, and eight at least, their time being mostly waits on other
# processes and the clock.
UNIT_SHARDS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && echo $$n || echo 8)

# The layer order of the door's includes and links (README, "Layout"), and
# the check itself against a tree of each forbidden form.
layers-check:
	@sh tools/checklayers.sh

layers-test:
	@sh tests/layers/layers_test.sh

host-check: $(HOST)/unit_tests
	@TEST_TIMEOUT=900 exec bash tests/parallel.sh shards $(UNIT_SHARDS) $(HOST)/logs/unit $(HOST)/unit_tests

# The field table's grid (tests/scenario/field_table_test.cpp), from the
# unit tests' logs of the last host-check.
field-table:
	@awk -f tests/scenario/field_table.awk $(HOST)/logs/unit/shard-*.log

.PHONY: field-table

# make check: the packages, then everything in CHECK_TARGETS built at once,
# then the test runs. The runs in CHECK_ALONGSIDE start first and run in
# the background the whole time (a long DOSBox test that mostly waits out
# a budget); meanwhile those in CHECK_REALTIME run one after another (the
# other DOSBox tests keep to real time, and the check's other runs would
# slow them), then those in CHECK_RUNS, one after another at a lower
# priority than the DOSBox runs. Included makefiles add to these lists.
CHECK_TARGETS   := host
CHECK_ALONGSIDE :=
CHECK_REALTIME  :=
CHECK_RUNS      := layers-check layers-test host-check field-table

# make check and make demo use every core unless the command line gave -j.
# GNU make before 4.4 shows -j only to recipes, hence the shell test.
JOBS_UNLESS_GIVEN = $$(case " $$MAKEFLAGS " in *" -j"*) ;; *) echo -j$$(nproc) ;; esac)

# The node lock's schedule explorer at length: every step of each
# scenario's default order one switch, kill or pause away, and five minutes
# of seeded random schedules (make check runs the first 16 steps and 15 s).
lock-explore: $(HOST)/unit_tests
	LOCK_DEPTH=$${LOCK_DEPTH:-1000000} LOCK_EXPLORE_SECONDS=$${LOCK_EXPLORE_SECONDS:-300} \
	    $(HOST)/unit_tests --gtest_filter='LockSchedule.*'

.PHONY: lock-explore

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

# The previous release's door, whose node lock is an empty directory, for
# the DOSBox trial of old and new doors on one directory during an upgrade:
# built once from its commit under build/ and kept.
OLD_RELEASE ?= 206491f
$(DOS)/tools/vrlaold.exe:
	@rm -rf build/oldrel && mkdir -p build/oldrel $(dir $@)
	git archive $(OLD_RELEASE) | tar -x -C build/oldrel
	$(MAKE) --no-print-directory -C build/oldrel dos > build/oldrel.log 2>&1 || (cat build/oldrel.log; exit 1)
	cp build/oldrel/build/dos/VRLADOOR.EXE $@ && rm -rf build/oldrel build/oldrel.log
CHECK_TARGETS += $(DOS)/tools/vrlaold.exe

# The runs of a list one after another (none: nothing to do).
check-runs = $(if $(strip $(1)),$(MAKE) --no-print-directory -j1 $(1),true)

# Each step's time and the total are printed at the end; the runs in the
# background print their output once they have ended. Both groups of runs
# are process groups of their own, stopped (with the test processes and
# their DOSBox runs) when make check is.
check:
	@start=$$(date +%s); \
	took() { echo "$$(( $$(date +%s) - $$1 )) s"; }; \
	fail() { echo "make check: FAILED ($$1) after $$(took $$start)"; exit 1; }; \
	$(MAKE) --no-print-directory deps || fail "make deps"; \
	step=$$(date +%s); \
	$(MAKE) --no-print-directory $(JOBS_UNLESS_GIVEN) $(CHECK_TARGETS) || fail "the build"; \
	built=$$(took $$step); step=$$(date +%s); \
	mkdir -p $(HOST)/logs; \
	setsid $(call check-runs,$(CHECK_ALONGSIDE)) >$(HOST)/logs/alongside.log 2>&1 & alongside=$$!; \
	setsid sh -c '$(call check-runs,$(CHECK_REALTIME)) && nice -n 10 $(call check-runs,$(CHECK_RUNS))' & inorder=$$!; \
	trap 'kill -TERM -$$alongside -$$inorder 2>/dev/null; echo "make check: stopped after $$(took $$start)"; exit 130' INT TERM HUP; \
	wait $$inorder; runs=$$?; \
	wait $$alongside; along=$$?; \
	cat $(HOST)/logs/alongside.log; \
	[ $$runs = 0 ] || fail "a test run"; \
	[ $$along = 0 ] || fail "$(CHECK_ALONGSIDE)"; \
	echo "make check: built in $$built, tests ran in $$(took $$step)"; \
	echo "make check: all tests passed in $$(took $$start)"

