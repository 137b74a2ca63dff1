# make bench: the door's footprint and speed, measured and printed (see the
# README's "Footprint and speed"). Figures only: nothing here fails on a slow
# machine; the 64 KB segment limits are checked by the dos link itself.
#   build/bench/host/hostbench   the hot paths on the simulated PC, without
#                                sanitizers, for callgrind's counts
#   build/bench/host/dosbench    runs the door and the bench tools in DOSBox
#   build/dos/bench/*.exe        DOS tools: memory chain probe, serial bench

BENCH        := build/bench
BENCHFLAGS   := -std=c++17 -O1 -g -w -I. -DVRLA_HOST   # warnings are the host build's job
BENCH_OBJ    := $(patsubst %.cpp,$(BENCH)/obj/%.o,$(SHARED_SRC) $(SIM_SRC))

$(BENCH)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(BENCHFLAGS) -MMD -MP -c $< -o $@

$(BENCH)/libvrla.a: $(BENCH_OBJ)
	rm -f $@ && ar rcs $@ $^

$(BENCH)/host/hostbench: $(BENCH)/obj/bench/hostbench.o $(BENCH)/obj/platform/sim/runner/run.o $(BENCH)/libvrla.a
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(BENCHFLAGS) $^ -lpthread -o $@

$(BENCH)/host/dosbench: $(HOST)/obj/bench/dosbench.o $(HOST)/obj/tests/support/dosbox_harness.o $(HOST)/libvrlatools.a $(HOST)/libvrla.a
	@mkdir -p $(dir $@)
	$(HOSTCXX) $(HOSTFLAGS) $^ -lpthread -o $@

# The DOS tools: the runtime, and for the serial bench the door kit
# (DOS_KIT_OBJ; the tool is the program in the doorway's place).
BENCH_DOS_TOOLS := $(patsubst bench/tools/%.cpp,$(DOS)/bench/%.exe,$(wildcard bench/tools/*.cpp))

$(DOS)/bench/%.exe: $(DOS)/obj/bench/tools/%.o $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$< $(DOS_RT_OBJ),$@)

# The serial bench also carries its int 10h hook; it stands for the door,
# so it is linked as the door is.
$(DOS)/bench/serbench.exe: $(DOS)/obj/bench/tools/serbench.o $(DOS)/obj/bench/tools/int10count.o $(DOS_RT_OBJ) $(DOS_KIT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link-whole,$< $(DOS)/obj/bench/tools/int10count.o $(DOS_RT_OBJ) $(DOS_KIT_OBJ),$@)

# The probe also carries its int 21h hook (assembled by the dos build's rule).
$(DOS)/bench/memprobe.exe: $(DOS)/obj/bench/tools/memprobe.o $(DOS)/obj/bench/tools/int21time.o $(DOS_RT_OBJ) $(DOS_LINK_DEP)
	@mkdir -p $(dir $@)
	$(call dos-link,$(DOS)/obj/bench/tools/memprobe.o $(DOS)/obj/bench/tools/int21time.o $(DOS_RT_OBJ),$@)

.SECONDARY: $(patsubst bench/tools/%.cpp,$(DOS)/obj/bench/tools/%.o,$(wildcard bench/tools/*.cpp))

BENCH_PROGRAMS := $(BENCH)/host/hostbench $(if $(wildcard bench/dosbench.cpp),$(BENCH)/host/dosbench) \
                  $(BENCH_DOS_TOOLS) $(DOS)/VRLADOOR.EXE $(DOS)/tools/wait.exe $(DOS)/tools/memfault.exe $(DOS)/tools/fossil.exe

.PHONY: bench bench-build
bench-build: $(BENCH_PROGRAMS)

bench: bench-build
	@sh bench/bench.sh

# make check builds the bench programs but never runs them.
CHECK_TARGETS += bench-build
