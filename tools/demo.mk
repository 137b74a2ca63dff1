# The demo and the release archive.
#   make demo                  the door on a sample four-node installation in
#                              build/demo, sysop's console in this terminal,
#                              a local logon
#   make demo CALLER=remote    the same with the caller on COM1, reached over
#                              TCP on 127.0.0.1:$(DEMO_PORT) (socat raw, or PuTTY Raw)
#   make demo-dosbox           the real VRLADOOR.EXE in DOSBox, same installation
#   make release               build/release/VRLA103.ZIP, checked
#   make demo-check            the demo driven in tmux (part of make check)

DEMO_DIR   := build/demo
DEMO_PORT  ?= 2323
CALLER     ?= local
VRLAINST   := $(HOST)/tools/vrlainst
VRLAGATE   := $(HOST)/tools/vrlagate
RELEASE    := build/release

# Node 1 runs the door; Ann waits on node 2, Bob is sending a file on node 3
# and Cy does not want to chat on node 4. All four in use: the system is
# busy, so the example rules in VRLAUSER.DAT apply. A remote caller is
# Demo User, whom the BBS has put on node 1 as it does a caller; a local
# logon finds node 1 free, as a sysop's console node is, and takes any
# name (the door counts the node in use for the call and frees it after).
DEMO_INSTALL_ARGS := --nodes 4 --node 1 --full 4 \
	--caller "2:Ann Example:available" --caller "3:Bob Example:transfer" \
	--caller "4:Cy Example:not_available" --drop TRIBBS --drop LOCAL --example-rules

ifeq ($(CALLER),remote)
DEMO_DOOR_ARGS := VRLADOOR.CFG
else
DEMO_DOOR_ARGS := VRLADOOR.CFG LOCAL
DEMO_INSTALL_ARGS += --caller "1::available"
endif

.PHONY: demo demo-dosbox demo-install demo-check release

# A demo holds $(DEMO_DIR).lock (fd 9, passed on to the door) for as long
# as it runs: a second demo on the same directory stops before it would
# make the installation afresh under the running one.
DEMO_LOCK = mkdir -p $(dir $(DEMO_DIR)) && exec 9>$(DEMO_DIR).lock && \
	if ! flock -n 9; then \
		echo "make $@: another demo is running on $(DEMO_DIR): this one did not start,"; \
		echo "make $@: and that demo's installation is left as it is. End that demo first,"; \
		echo "make $@: or give this one its own: make $@ DEMO_DIR=build/demo2 DEMO_PORT=2424"; \
		exit 1; \
	fi

# vrlagate's exit code when it cannot listen on the port it was given.
GATE_NO_PORT := 125

# A fresh installation each time: a page changes the node status file.
demo-install: $(VRLAINST)
	@rm -rf $(DEMO_DIR)
	@$(VRLAINST) make $(DEMO_DIR) $(DEMO_INSTALL_ARGS)

demo:
	@if [ ! -t 0 ] || [ ! -t 1 ]; then \
		echo "make demo: not run: it needs a terminal on standard input and output (the sysop's console)."; \
		echo "make demo: run it from an interactive shell; see README.md, \"The demo\"."; \
		exit 0; \
	fi; \
	$(DEMO_LOCK); \
	$(MAKE) --no-print-directory $(JOBS_UNLESS_GIVEN) $(HOST)/vrladoor $(VRLAGATE) demo-install || exit 1; \
	if [ "$(CALLER)" = remote ]; then \
		$(VRLAGATE) $(DEMO_PORT) -- $(HOST)/vrladoor --root $(DEMO_DIR) --tcp '{port}' -- $(DEMO_DOOR_ARGS); \
		code=$$?; \
		if [ $$code = $(GATE_NO_PORT) ]; then \
			echo "make demo: port $(DEMO_PORT) on 127.0.0.1 is taken (by another demo or another"; \
			echo "make demo: program), so no caller could reach the door: it was not started."; \
			echo "make demo: choose another port: make demo CALLER=remote DEMO_PORT=2424"; \
			exit 1; \
		fi; \
	else \
		echo "make demo: a local logon: type any name at the prompt."; \
		echo "make demo: Ctrl-C ends the demo."; \
		sleep 2; \
		$(HOST)/vrladoor --root $(DEMO_DIR) -- $(DEMO_DOOR_ARGS); \
		code=$$?; \
	fi; \
	case $$code in \
	0) echo "make demo: exit code 0: a chat was chosen, or the door ended the call." ;; \
	1) echo "make demo: exit code 1: the door could not start (its line is above)." ;; \
	2) echo "make demo: exit code 2: back to the BBS." ;; \
	*) echo "make demo: exit code $$code: the demo was stopped." ;; \
	esac; \
	echo "make demo: the node status file now (vrlainst show $(DEMO_DIR)):"; \
	$(VRLAINST) show $(DEMO_DIR)

# DOSBox runs DEMO.BAT, which runs the door and reports its exit code. With
# CALLER=remote the caller connects to DOSBox's nullmodem on DEMO_PORT
# before pressing a key at the pause.
demo-dosbox:
	@if [ -z "$$DISPLAY" ]; then \
		echo "make demo-dosbox: not run: DISPLAY is not set, and DOSBox needs a window."; \
		echo "make demo-dosbox: the headless DOSBox runs are in make dosbox-check."; \
		exit 0; \
	fi; \
	if ! command -v dosbox >/dev/null; then \
		echo "make demo-dosbox: not run: dosbox is not installed (apt-get install dosbox)."; \
		exit 0; \
	fi; \
	$(DEMO_LOCK); \
	$(MAKE) --no-print-directory $(DOS)/VRLADOOR.EXE demo-install && \
	cp $(DOS)/VRLADOOR.EXE $(DEMO_DIR)/VRLADOOR.EXE && \
	printf '[sdl]\nfullscreen=false\n[cpu]\ncycles=max\n[serial]\nserial1=%s\n' \
		"$(if $(filter remote,$(CALLER)),nullmodem port:$(DEMO_PORT) usedtr:1 transparent:1 rxdelay:1000,disabled)" \
		> $(DEMO_DIR)/DOSBOX.CNF && \
	dosbox -conf $(DEMO_DIR)/DOSBOX.CNF -c "mount c $(DEMO_DIR)" -c "c:" \
		$(if $(filter remote,$(CALLER)),-c "@echo $(DEMO_DOSBOX_HINT)" -c "@pause") \
		-c "call DEMO.BAT $(DEMO_DOOR_ARGS)"; \
	echo "make demo-dosbox: the node status file now:"; \
	$(VRLAINST) show $(DEMO_DIR)

# DOSBox's nullmodem passes the bytes raw: telnet's negotiation would reach
# the door as keys, and nc's line mode sends LF alone for ENTER. DOSBox
# runs the -c commands as a batch file with echo on: "@" keeps each one
# from showing once as typed and once as its output.
DEMO_DOSBOX_HINT = Connect now: socat -,raw,echo=0 tcp:127.0.0.1:$(DEMO_PORT) (or PuTTY Raw, local echo and line editing off).

RELEASE_SRC := $(wildcard tools/release/*) docs/MANUAL.md tools/mkrelease.sh tools/checkrelease.sh

release: $(RELEASE)/VRLA103.ZIP
	@sh tools/checkrelease.sh $< && echo "make release: $< checked: 8.3 names, CR LF texts of 79 columns, the files the manual names, FILE_ID.DIZ size"

$(RELEASE)/VRLA103.ZIP: $(DOS)/VRLADOOR.EXE $(HOST)/tools/manualtext $(RELEASE_SRC)
	@mkdir -p $(RELEASE)
	@sh tools/mkrelease.sh $(DOS)/VRLADOOR.EXE docs/MANUAL.md $(RELEASE) $(HOST)/tools/manualtext

CHECK_TARGETS += release

demo-check: $(HOST)/vrladoor $(VRLAGATE) $(VRLAINST)
	@bash tests/demo/demo_test.sh

CHECK_RUNS += demo-check
