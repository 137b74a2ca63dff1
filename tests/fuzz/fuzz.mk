# Fuzz targets (libFuzzer, clang, AddressSanitizer and UBSan): the door's
# sources and the simulated PC compiled once more with clang into
# build/fuzz/obj, one program per tests/fuzz/*_fuzz.cpp.
#   make fuzz        each target FUZZ_TIME seconds (default 60) from its seed
#                    corpus in tests/fuzz/corpus/<target>; new inputs are kept
#                    in build/fuzz/corpus/<target>; runs and speed printed
#   make fuzz-check  each target FUZZ_CHECK_TIME seconds (part of make check)

FUZZ            := build/fuzz
FUZZCXX         ?= clang++
FUZZ_TIME       ?= 60
FUZZ_CHECK_TIME ?= 4
FUZZ_BASEFLAGS  := -std=c++17 -O1 -g -I. -DVRLA_HOST -Wall -Wextra -Wno-unused-parameter \
                   -fsanitize=address,undefined -fno-sanitize-recover=undefined
# Other layers' sources are g++-clean with -Werror in the host build; a
# warning only clang gives there must not stop the fuzz build.
FUZZ_LIBFLAGS   := $(FUZZ_BASEFLAGS) -fsanitize=fuzzer-no-link
# The simulated PC is the test bench, not the code under test: no coverage
# feedback from it (its polling loops would drown the door's), and faster.
FUZZ_SIMFLAGS   := $(FUZZ_BASEFLAGS) -O2
FUZZ_TGTFLAGS   := $(FUZZ_BASEFLAGS) -Werror -fsanitize=fuzzer

FUZZ_LIB_SRC    := $(SHARED_SRC) $(SIM_SRC)
FUZZ_LIB_OBJ    := $(patsubst %.cpp,$(FUZZ)/obj/%.o,$(FUZZ_LIB_SRC))
FUZZ_TOOLS_OBJ  := $(patsubst %.cpp,$(FUZZ)/obj/%.o,$(TOOLS_LIB_SRC))
FUZZ_TARGET_SRC := $(wildcard tests/fuzz/*_fuzz.cpp)
FUZZ_TARGETS    := $(patsubst tests/fuzz/%_fuzz.cpp,%,$(FUZZ_TARGET_SRC))
FUZZ_BINS       := $(addprefix $(FUZZ)/,$(FUZZ_TARGETS))

# Inputs are small except the node status file of the whole run.
FUZZ_MAXLEN_ansi    := 4096
FUZZ_MAXLEN_config  := 2048
FUZZ_MAXLEN_rules   := 4096
FUZZ_MAXLEN_drop    := 4096
FUZZ_MAXLEN_roster  := 8192
FUZZ_OPTIONS     = -max_len=$(or $(FUZZ_MAXLEN_$(1)),4096) -timeout=20 -rss_limit_mb=4096 \
                   -print_final_stats=1

$(FUZZ)/obj/%.o: %.cpp
	@mkdir -p $(dir $@)
	$(FUZZCXX) $(FUZZ_LIBFLAGS) -MMD -MP -c $< -o $@

$(FUZZ)/obj/platform/sim/%.o: platform/sim/%.cpp
	@mkdir -p $(dir $@)
	$(FUZZCXX) $(FUZZ_SIMFLAGS) -MMD -MP -c $< -o $@

$(FUZZ)/libvrla.a: $(FUZZ_LIB_OBJ)
	rm -f $@ && ar rcs $@ $^

$(FUZZ)/libvrlatools.a: $(FUZZ_TOOLS_OBJ)
	rm -f $@ && ar rcs $@ $^

$(FUZZ)/tgt/%.o: tests/fuzz/%_fuzz.cpp
	@mkdir -p $(dir $@)
	$(FUZZCXX) $(FUZZ_TGTFLAGS) -MMD -MP -c $< -o $@

$(FUZZ)/%: $(FUZZ)/tgt/%.o $(FUZZ)/libvrlatools.a $(FUZZ)/libvrla.a
	$(FUZZCXX) $(FUZZ_TGTFLAGS) $< $(FUZZ)/libvrlatools.a $(FUZZ)/libvrla.a -lpthread -o $@

.PHONY: fuzz fuzz-build fuzz-check
fuzz-build: $(FUZZ_BINS)

# One target after the other; each line of the summary is the target, its
# executions, the seconds and the executions per second libFuzzer reported.
define fuzz-run
	@mkdir -p $(FUZZ)/corpus/$(1) $(FUZZ)/logs
	@echo "fuzz $(1): $(2) s"
	@$(FUZZ)/$(1) $(call FUZZ_OPTIONS,$(1)) -max_total_time=$(2) \
	    -artifact_prefix=$(FUZZ)/logs/$(1)- $(FUZZ)/corpus/$(1) tests/fuzz/corpus/$(1) \
	    >$(FUZZ)/logs/$(1).log 2>&1 || { tail -40 $(FUZZ)/logs/$(1).log; exit 1; }
	@sh tests/fuzz/summary.sh $(1) $(FUZZ)/logs/$(1).log | tee -a $(FUZZ)/logs/summary.txt

endef

fuzz: $(FUZZ_BINS)
	@rm -f $(FUZZ)/logs/summary.txt
	$(foreach t,$(FUZZ_TARGETS),$(call fuzz-run,$(t),$(FUZZ_TIME)))

fuzz-check: $(FUZZ_BINS)
	@rm -f $(FUZZ)/logs/summary.txt
	$(foreach t,$(FUZZ_TARGETS),$(call fuzz-run,$(t),$(FUZZ_CHECK_TIME)))

CHECK_TARGETS += fuzz-build
CHECK_RUNS    += fuzz-check
.SECONDARY: $(patsubst tests/fuzz/%_fuzz.cpp,$(FUZZ)/tgt/%.o,$(FUZZ_TARGET_SRC))
