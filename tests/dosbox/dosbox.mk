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

# The kit tools (kit*.cpp) also link the door's kit layers; the doorway on
# top of them stays out, the tool being the program.
DOS_KIT_OBJ     := $(filter-out $(DOS)/obj/doorway/%,$(DOS_DOOR_OBJ))

$(DOS)/tools/kit%.exe: $(DOS)/obj/tests/dosbox/tools/kit%.o $(DOS_RT_OBJ) $(DOS_KIT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS_RT_OBJ) $(DOS_KIT_OBJ),$@)

.PHONY: dosbox-check dos-tools
dos-tools: $(DOS_TOOLS)

dosbox-check: $(HOST)/dosbox_tests $(DOS)/VRLADOOR.EXE $(DOS_TOOLS)
	@command -v dosbox >/dev/null || { echo "dosbox is not installed: apt-get install dosbox (make deps does it as root)"; exit 1; }
	timeout 2400 $(HOST)/dosbox_tests --gtest_brief=1 </dev/null

CHECK_TARGETS += $(HOST)/dosbox_tests $(DOS_TOOLS)
CHECK_RUNS    += dosbox-check
.SECONDARY: $(patsubst tests/dosbox/tools/%.cpp,$(DOS)/obj/tests/dosbox/tools/%.o,$(wildcard tests/dosbox/tools/*.cpp))

# FOSSIL.EXE, the resident FOSSIL test driver: its int 14h entry, with the
# driver's signature, is assembly of its own.
$(DOS)/tools/fossil.exe: $(DOS)/obj/tests/dosbox/tools/fossil.o $(DOS)/obj/tests/dosbox/tools/fossilentry.o \
                         $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS)/obj/tests/dosbox/tools/fossilentry.o $(DOS_RT_OBJ),$@)
