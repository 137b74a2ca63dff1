# The DOSBox end-to-end tests: build/host/dosbox_tests runs the dos build's
# programs in headless DOSBox. The DOS test tools (tests/dosbox/tools/*.cpp)
# are built with the dos build's runtime into build/dos/tools/.

DOSBOX_TEST_SRC := $(wildcard tests/dosbox/*.cpp) tests/support/dosbox_harness.cpp
DOSBOX_TEST_OBJ := $(patsubst %.cpp,$(HOST)/obj/%.o,$(DOSBOX_TEST_SRC))
DOS_TOOLS       := $(patsubst tests/dosbox/tools/%.cpp,$(DOS)/tools/%.exe,$(wildcard tests/dosbox/tools/*.cpp))

$(HOST)/dosbox_tests: $(DOSBOX_TEST_OBJ) $(TEST_LINK)
	$(HOSTCXX) $(HOSTFLAGS) $(DOSBOX_TEST_OBJ) $(TEST_LINK) $(HOSTLIBS) -lgtest_main -o $@

$(DOS)/tools/%.exe: $(DOS)/obj/tests/dosbox/tools/%.o $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS_RT_OBJ),$@)

# The kit tools (kit*.cpp) also link the door kit (DOS_KIT_OBJ), compiled
# whole at link time as the door is; the doorway stays out, the tool being
# the program.
$(DOS)/tools/kit%.exe: $(DOS)/obj/tests/dosbox/tools/kit%.o $(DOS_RT_OBJ) $(DOS_KIT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link-whole,$< $(DOS_RT_OBJ) $(DOS_KIT_OBJ),$@)

.PHONY: dosbox-check dosbox-check-first dosbox-check-rest dos-tools
dos-tools: $(DOS_TOOLS)

# Each test runs in a test process of its own, DOSBOX_STREAMS of them at
# once (they keep to real time: a busy machine slows them, so half the
# cores, and two at least). The tests DOSBOX_FIRST names (a gtest filter,
# patterns joined by colons) are the long ones and start first; the others
# follow, a new test first, then those the last run took longest for
# (tests/parallel.sh).
DOSBOX_FIRST   := DosboxCalls.AHangUpWhileTheDoorSendsEndsTheRunWithinOneByteBudget:DosboxFossil.AHangUpOnTheNullmodemWhileTheDoorSendsEndsTheCallWithinOneBudget
DOSBOX_STREAMS ?= $(shell n=$$(nproc); [ $$n -ge 4 ] && echo $$((n / 2)) || echo 2)
DOSBOX_RUN      = @command -v dosbox >/dev/null || { echo "dosbox is not installed: apt-get install dosbox (make deps does it as root)"; exit 1; }; \
	TEST_TIMEOUT=600 exec bash tests/parallel.sh tests $(1) $(HOST)/logs/$(2) $(HOST)/dosbox_tests '$(3)' '$(DOSBOX_FIRST)'
DOSBOX_NEEDS   := $(HOST)/dosbox_tests $(DOS)/VRLADOOR.EXE $(DOS_TOOLS)

dosbox-check: $(DOSBOX_NEEDS)
	$(call DOSBOX_RUN,$(DOSBOX_STREAMS),dosbox,*)

# make check runs the long ones alongside everything else, and the others
# in the streams left.
dosbox-check-first: $(DOSBOX_NEEDS)
	$(call DOSBOX_RUN,$(words $(subst :, ,$(DOSBOX_FIRST))),dosbox-first,$(DOSBOX_FIRST))

dosbox-check-rest: $(DOSBOX_NEEDS)
	$(call DOSBOX_RUN,$(shell n=$$(( $(DOSBOX_STREAMS) - $(words $(subst :, ,$(DOSBOX_FIRST))) )); [ $$n -ge 1 ] && echo $$n || echo 1),dosbox-rest,-$(DOSBOX_FIRST))

CHECK_TARGETS   += $(HOST)/dosbox_tests $(DOS_TOOLS)
CHECK_ALONGSIDE += dosbox-check-first
CHECK_REALTIME  += dosbox-check-rest
.SECONDARY: $(patsubst tests/dosbox/tools/%.cpp,$(DOS)/obj/tests/dosbox/tools/%.o,$(wildcard tests/dosbox/tools/*.cpp))

# FOSSIL.EXE, the resident FOSSIL test driver: its int 14h entry, with the
# driver's signature, is assembly of its own.
$(DOS)/tools/fossil.exe: $(DOS)/obj/tests/dosbox/tools/fossil.o $(DOS)/obj/tests/dosbox/tools/fossilentry.o \
                         $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS)/obj/tests/dosbox/tools/fossilentry.o $(DOS_RT_OBJ),$@)

# MEMFAULT.EXE, the resident XMS and EMS fault tool: its hooks run with CS
# at a paragraph of their own, assembly of its own.
$(DOS)/tools/memfault.exe: $(DOS)/obj/tests/dosbox/tools/memfault.o $(DOS)/obj/tests/dosbox/tools/memfaultentry.o \
                           $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS)/obj/tests/dosbox/tools/memfaultentry.o $(DOS_RT_OBJ),$@)
