# The dos build: build/dos/VRLADOOR.EXE from the door sources and the
# runtime in platform/dos/, with the stock g++ -m16. Included by the top
# Makefile.

DOS         := build/dos
DOSCXX      ?= g++
DOSLD       ?= ld
DOSOBJCOPY  ?= objcopy
DOS_HEAP    ?= 256
# A whole call with a shell touches under 1 KB of stack (make bench); the
# rest is room for the BIOS and resident programs' interrupt handlers.
DOS_STACK   ?= 4096
# The objects carry the compiler's intermediate code beside their machine
# code. The door's link compiles the whole program once more: it inlines and
# drops across files, which takes about 4.5 KB off the code segment. It goes
# through the compiler driver for that, with no start files or libraries of
# its own (libgcc's 32-bit code would not run in real mode). The test and
# bench tools link the machine code as it is, so that a reference program
# (a polled echo, say) stays the yardstick it was.
DOSLTO      ?= -flto -ffat-lto-objects -flto-partition=one
DOSFLAGS    := -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti \
               -fno-pic -fno-pie -fno-asynchronous-unwind-tables -fno-unwind-tables \
               -fno-threadsafe-statics -fno-stack-protector -fno-delete-null-pointer-checks \
               --param=min-pagesize=0 -mregparm=3 -mpreferred-stack-boundary=2 -malign-data=abi \
               -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns \
               -std=c++17 -Wall -Wextra -Wno-unused-parameter -Werror -DVRLA_DOS -I. \
               $(DOSLTO)
comma       := ,
DOSLDFLAGS  := -m elf_i386 -T platform/dos/vrladoor.ld --gc-sections --orphan-handling=error \
               --defsym=DOS_HEAP_SIZE=$(DOS_HEAP) --defsym=DOS_STACK_SIZE=$(DOS_STACK)
DOSWHOLEFLAGS := -nostdlib -no-pie -static -Wl,--build-id=none $(addprefix -Wl$(comma),$(DOSLDFLAGS))

# The runtime and the platform layer; the door on top of them.
DOS_RT_SRC  := $(wildcard platform/*.cpp platform/dos/*.cpp)
DOS_RT_OBJ  := $(patsubst %.cpp,$(DOS)/obj/%.o,$(DOS_RT_SRC)) \
               $(patsubst %.S,$(DOS)/obj/%.o,$(wildcard platform/dos/*.S))
DOS_DOOR_OBJ:= $(patsubst %.cpp,$(DOS)/obj/%.o,$(wildcard $(addsuffix /*.cpp,$(DOOR_DIRS))))
# The kit's objects, for the programs that link the kit without the doorway.
DOS_KIT_OBJ := $(patsubst %.cpp,$(DOS)/obj/%.o,$(wildcard $(addsuffix /*.cpp,$(KIT_DIRS))))

# Outside the hot paths (the caller's and the local screen's output, the
# keys, the serial port, the chat and its status line, the roster, the
# runtime's string and format routines and the waits) an early return
# saves the registers as every other path does (no shrink-wrapping) and
# fewer small functions are inlined: smaller code, and speed only those
# paths need. The tools' own sources keep the common flags.
DOS_HOT_SRC := $(wildcard screen/*.cpp terminal/*.cpp comm/*.cpp) console/chat.cpp console/status.cpp \
               doorway/roster.cpp platform/dos/rtlib.cpp platform/dos/machine.cpp
DOS_COLD_OBJ:= $(filter-out $(patsubst %.cpp,$(DOS)/obj/%.o,$(DOS_HOT_SRC)), \
                 $(patsubst %.cpp,$(DOS)/obj/%.o,$(DOS_RT_SRC) $(wildcard $(addsuffix /*.cpp,$(DOOR_DIRS)))))
$(DOS_COLD_OBJ): DOSFILEFLAGS = -fno-shrink-wrap --param=uninlined-function-insns=1

# The heap and stack sizes as a file, so that a change relinks.
DOS_LAYOUT  := $(DOS)/layout-heap$(DOS_HEAP)-stack$(DOS_STACK)
DOS_LINK_DEP:= platform/dos/vrladoor.ld platform/dos/sizes.sh $(DOS_LAYOUT)

$(DOS_LAYOUT):
	@mkdir -p $(DOS) && rm -f $(DOS)/layout-* && touch $@

.PHONY: dos
dos: $(DOS)/VRLADOOR.EXE
	@sh platform/dos/sizes.sh $(DOS)/VRLADOOR.elf VRLADOOR.EXE

$(DOS)/obj/%.o: %.cpp platform/dos/dos.mk
	@mkdir -p $(dir $@)
	$(DOSCXX) $(DOSFLAGS) $(DOSFILEFLAGS) -MMD -MP -c $< -o $@

$(DOS)/obj/%.o: %.S platform/dos/dos.mk
	@mkdir -p $(dir $@)
	$(DOSCXX) -m16 -I. -MMD -MP -c $< -o $@

# Link to ELF (a binary link would resolve some statics to 0), check the two
# segment limits, then cut the image out. dos-link takes the objects'
# machine code; dos-link-whole compiles the whole program at link time.
# $(call dos-link,objects,output.exe)
define dos-link
	$(DOSLD) $(DOSLDFLAGS) -Map=$(basename $(2)).map -o $(basename $(2)).elf $(1)
	@sh platform/dos/sizes.sh -q $(basename $(2)).elf $(notdir $(2)) || { rm -f $(2); exit 1; }
	$(DOSOBJCOPY) -O binary $(basename $(2)).elf $(2)
endef
define dos-link-whole
	$(DOSCXX) $(DOSFLAGS) $(DOSWHOLEFLAGS) -Wl,-Map=$(basename $(2)).map -o $(basename $(2)).elf $(1)
	@sh platform/dos/sizes.sh -q $(basename $(2)).elf $(notdir $(2)) || { rm -f $(2); exit 1; }
	$(DOSOBJCOPY) -O binary $(basename $(2)).elf $(2)
endef

$(DOS)/VRLADOOR.EXE: $(DOS_RT_OBJ) $(DOS_DOOR_OBJ) $(DOS_LINK_DEP) platform/dos/stubcheck.sh
	@sh platform/dos/stubcheck.sh $(DOS_RT_OBJ) $(DOS_DOOR_OBJ)
	$(call dos-link-whole,$(DOS_RT_OBJ) $(DOS_DOOR_OBJ),$@)

CHECK_TARGETS += dos
