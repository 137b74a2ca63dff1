// dosbench: the DOSBox figures of make bench. Runs the dos build's door and
// the bench tools (build/dos/bench/) in headless DOSBox on a 30-node sample
// installation and prints what they measured:
//   - the door's memory blocks at the roster prompt and while the sysop's
//     shell runs, and what is left for the shell;
//   - the stack and heap the door touched in a whole call with a shell;
//   - the time from the door's start to the roster prompt;
//   - serial output through DoorPuts and through ComSendByte, and receive,
//     at 115200 bit/s;
//   - the echo latency of a caller's key at the roster prompt, beside the
//     least a polled program can do on the same nullmodem: through the
//     door's UART driver, through an interrupt-driven FOSSIL driver while
//     the caller types, the first key after a quiet line through a driver
//     that fills its buffer from the timer tick, and at cycles=3000 without
//     the nullmodem's output hold;
//   - the host CPU an idle node costs (the door at the roster prompt and in
//     sysop chat, on its own UART and through either kind of FOSSIL
//     driver), beside a STI; HLT probe and DOSBox at its own prompt.
//   - sysop chat: keys from a full BIOS keyboard buffer (KEYFEED) to the
//     caller, against a key-to-UART program (KEYREF), at 3000 and max;
//   - a caller's 2 KB and 8 KB paste in chat: what never came back, and how
//     long showing it took;
//   - the 30-node roster shown again and again in a call, as a share of
//     the line, and the first byte to the roster prompt against line time;
//   - the sysop's shell with the door swapped out to XMS, EMS and disk: what
//     the shell gets, the resident part, and the swap out and back in timed.
// VRLA_BENCH_ONLY=memory|swap|start|serial|echo|chat|paste|roster|idle runs one part
// (echo-txdelay: the echo part's row at cycles=3000 without the output hold).
// Prints figures only; a run that fails is reported and the rest go on.
// With VRLA_BENCH_FIGURES set, the figures others cite are also appended to
// that file as "key value" lines (bench.sh writes docs/FIGURES.md from it).
//   dosbench STACK HEAP CODE DATA   (the door's sizes, from bench.sh)
#include "tests/support/dosbox_harness.h"
#include "tools/installation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int kNodes = 30;
const double kTickMs = 1000.0 / 18.2065;
const double kTimerHz = 1193182;   // clocks of the timer chip a second
const double kLineRate = 11520;   // bytes a second at 115200 bit/s, 10 bits a byte

// One figure for the file of figures (see the opening comment).
void Figure(const std::string& key, double value) {
    const char* path = getenv("VRLA_BENCH_FIGURES");
    if (!path || !*path) return;
    if (FILE* f = fopen(path, "a")) {
        fprintf(f, "%s %.6g\n", key.c_str(), value);
        fclose(f);
    }
}

struct Sizes {
    long stack = 0, heap = 0, code = 0, data = 0;
};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "name value" lines; block lines are kept apart, in order.
struct Figures {
    std::map<std::string, std::string> values;
    std::vector<std::string> blocks;
    bool Has(const std::string& k) const { return values.count(k) != 0; }
    long Num(const std::string& k) const { return Has(k) ? atol(values.at(k).c_str()) : -1; }
};

Figures Parse(const std::string& text) {
    Figures f;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        std::string key = line.substr(0, space);
        if (key.size() >= 3 && key.compare(key.size() - 3, 3, "mcb") == 0)
            f.blocks.push_back(key + " " + line.substr(space + 1));
        else
            f.values[key] = line.substr(space + 1);
    }
    return f;
}

// The dos build's programs where the harness looks for them: the door at
// the top, the tools (the harness's wait tool and ours) under tools/.
bool Stage(const fs::path& stage) {
    fs::path dos(dosbox::DosBuildDir());
    std::error_code ec;
    fs::create_directories(stage / "tools", ec);
    struct Copy {
        fs::path from, to;
    } copies[] = {{dos / "VRLADOOR.EXE", stage / "VRLADOOR.EXE"},
                  {dos / "tools" / "wait.exe", stage / "tools" / "wait.exe"},
                  {dos / "tools" / "memfault.exe", stage / "tools" / "memfault.exe"},
                  {dos / "tools" / "fossil.exe", stage / "tools" / "fossil.exe"},
                  {dos / "bench" / "memprobe.exe", stage / "tools" / "memprobe.exe"},
                  {dos / "bench" / "serbench.exe", stage / "tools" / "serbench.exe"},
                  {dos / "bench" / "echopoll.exe", stage / "tools" / "echopoll.exe"},
                  {dos / "bench" / "haltidle.exe", stage / "tools" / "haltidle.exe"},
                  {dos / "bench" / "keyfeed.exe", stage / "tools" / "keyfeed.exe"},
                  {dos / "bench" / "keyref.exe", stage / "tools" / "keyref.exe"}};
    for (const Copy& c : copies) {
        fs::copy_file(c.from, c.to, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            printf("  cannot stage %s: %s\n", c.from.c_str(), ec.message().c_str());
            return false;
        }
    }
    return true;
}

// The sample installation of the door's node 2 with a caller at 115200 and
// someone on every third node, as DOS paths and bytes.
std::map<std::string, std::string> Installation() {
    std::map<std::string, std::string> files;
    char pattern[] = "/tmp/vrla-bench-XXXXXX";
    if (!mkdtemp(pattern)) return files;
    fs::path dir = fs::path(pattern) / "c";
    InstallSpec plan;
    plan.nodes = kNodes;
    plan.ownNode = 2;
    plan.baud = 115200;
    plan.user = "Bench Caller";
    for (int n = 3; n <= kNodes; n += 3) {
        InstallNode c;
        c.node = n;
        c.name = "Caller On Node " + std::to_string(n);
        c.status = n % 2 ? NS_AVAILABLE : NS_MESSAGE;
        plan.callers.push_back(c);
    }
    std::string error;
    if (InstallMake(dir.string(), plan, &error)) {
        for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_regular_file()) continue;
            std::string name = fs::relative(it->path(), dir).generic_string();
            std::replace(name.begin(), name.end(), '/', '\\');
            files[name] = ReadFile(it->path());
        }
    } else {
        printf("  cannot make the installation: %s\n", error.c_str());
    }
    fs::remove_all(pattern);
    return files;
}

dosbox::RunSpec DoorCall(const std::map<std::string, std::string>& install, bool shell) {
    dosbox::RunSpec plan;
    plan.files = install;
    std::string probe = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "memprobe.exe");
    plan.files["MEMPROBE.EXE"] = probe;
    // The door's shell finds COMMAND.COM on the PATH (the environment
    // copied to the heap on the way): the probe, there, reads the chain
    // while the door is shelled.
    plan.files["BIN\\COMMAND.COM"] = probe;
    plan.before.push_back("SET PATH=C:\\BIN;Z:\\");
    if (shell) plan.before.push_back("MEMPROBE /K 2000");   // Alt-D, served at the door's first key wait
    plan.commandLine = "VRLADOOR.CFG";
    plan.withCaller = true;
    // An empty choice at the roster prompt: back to the BBS.
    plan.caller = {{"to quit: ", "\r"}};
    plan.timeLimitSeconds = 60;
    return plan;
}

bool Check(const dosbox::RunResult& r, const char* what) {
    if (r.Ran()) return true;
    printf("  %s: the DOSBox run failed\n%s\n", what, r.Describe().c_str());
    return false;
}

std::string Kb(long bytes) {
    char text[32];
    snprintf(text, sizeof text, "%ld (%.1f KB)", bytes, bytes / 1024.0);
    return text;
}

void Memory(const std::map<std::string, std::string>& install, const Sizes& s) {
    printf("== conventional memory in DOSBox (DOS memory chain)\n");
    long needed = 256 + s.code + s.data;

    // The door started by the batch file as a BBS would start it.
    dosbox::RunSpec direct = DoorCall(install, true);
    dosbox::RunResult r = dosbox::Run(direct);
    if (Check(r, "door with a shell")) {
        Figures f = Parse(r.files.count("MEMSHELL.TXT") ? r.files["MEMSHELL.TXT"] : "");
        if (!f.Has("shell-door-block")) {
            printf("  the shell was not reached (no MEMSHELL.TXT); exit code %d\n", r.exitCode);
        } else {
            long block = f.Num("shell-door-block");
            printf("  door's block while shelled:  %s; needed %s: %s\n", Kb(block).c_str(), Kb(needed).c_str(),
                   block <= needed + 16 ? "ok" : "ABOVE TARGET");
            printf("  door's other blocks (environment): %ld\n", f.Num("shell-door-other"));
            printf("  left for the shell (largest free run): %s\n", Kb(f.Num("shell-available")).c_str());
            for (const std::string& b : f.blocks) printf("    %s\n", b.c_str());
        }
    }

    // The door under the probe: the chain at the roster prompt, then how
    // much of its stack and heap a call with a shell touched.
    dosbox::RunSpec probed = DoorCall(install, true);
    probed.program = "MEMPROBE.EXE";
    probed.files["VRLADOOR.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "VRLADOOR.EXE");
    probed.commandLine = "/X to_quit: " + std::to_string(s.stack) + " " + std::to_string(s.heap) +
                         " VRLADOOR.EXE VRLADOOR.CFG";
    r = dosbox::Run(probed);
    if (Check(r, "door under the probe")) {
        Figures f = Parse(r.output);
        if (f.Num("watch-seen") != 1) {
            printf("  the roster prompt was not seen on the screen\n%s", r.output.c_str());
        } else {
            printf("  door's block at the roster prompt: %s\n", Kb(f.Num("watch-door-block")).c_str());
            Figure("door-block-at-prompt", f.Num("watch-door-block"));
            printf("  stack touched in a call with a shell: %ld of %ld\n", f.Num("stack-used"), s.stack);
            printf("  heap touched: %ld of %ld\n", f.Num("heap-used"), s.heap);
        }
    }

    // The deepest path that the call above does not take: a host file too
    // short, reported through the failure hook.
    dosbox::RunSpec failing = probed;
    failing.files["SYSDAT1.DAT"] = "short";
    failing.caller.clear();
    failing.before.clear();
    r = dosbox::Run(failing);
    if (Check(r, "door with a short system file")) {
        Figures f = Parse(r.output);
        printf("  stack touched in a failure report (exit %ld): %ld of %ld\n", f.Num("exit"), f.Num("stack-used"),
               s.stack);
    }
}

void StartTime(const std::map<std::string, std::string>& install) {
    printf("== start to roster prompt in DOSBox, %d nodes\n", kNodes);
    struct Run {
        double ms;          // the prompt was seen by then, and not a tick earlier
        double fileMs;
        long fileCalls;
        size_t lineBytes;   // what the caller had received up to the prompt
    };
    std::vector<Run> runs;
    for (int i = 0; i < 3; ++i) {
        dosbox::RunSpec plan = DoorCall(install, false);
        plan.program = "MEMPROBE.EXE";
        plan.files["VRLADOOR.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "VRLADOOR.EXE");
        plan.commandLine = "/X to_quit: 0 0 VRLADOOR.EXE VRLADOOR.CFG";
        dosbox::RunResult r = dosbox::Run(plan);
        if (!Check(r, "start time")) return;
        Figures f = Parse(r.output);
        size_t prompt = r.received.find("to quit: ");
        if (f.Num("watch-seen") == 1 && prompt != std::string::npos)
            runs.push_back({f.Num("watch-upper-clocks") / kTimerHz * 1000, f.Num("watch-file-clocks") / kTimerHz * 1000, f.Num("watch-file-calls"),
                            prompt + 9});
    }
    if (runs.empty()) {
        printf("  the roster prompt was not seen\n");
        return;
    }
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.ms < b.ms; });
    const Run& m = runs[runs.size() / 2];
    // The probe looks at the screen once a timer tick.
    double ms = m.ms;
    printf("  between %.0f and %.0f ms (median of %zu runs; the screen is looked at once a timer tick)\n",
           ms - kTickMs, ms, runs.size());
    printf("  host file access (DOS file calls, timer chip): %.1f ms in %ld calls, %.1f to %.1f %% of the start\n",
           m.fileMs, m.fileCalls, 100 * m.fileMs / ms, 100 * m.fileMs / (ms - kTickMs));
    Figure("start-to-prompt-ms", ms);
    Figure("start-file-calls", (double)m.fileCalls);
    Figure("start-file-ms", m.fileMs);
    double lineMs = m.lineBytes / kLineRate * 1000;
    printf("  the %zu bytes sent to the caller up to the prompt take %.0f ms at the line rate\n", m.lineBytes, lineMs);
}

// One SERBENCH run at a CPU speed; empty figures when it failed.
Figures SerbenchRun(const std::map<std::string, std::string>& install, const std::string& cycles, long lines,
                    bool receive) {
    dosbox::RunSpec plan;
    plan.files = install;
    plan.program = "SERBENCH.EXE";
    plan.commandLine = "VRLADOOR.CFG";
    plan.cycles = cycles;
    plan.before.push_back("SET SERBENCH_LINES=" + std::to_string(lines));
    plan.before.push_back(std::string("SET SERBENCH_RECEIVE=") + (receive ? "1" : "0"));
    plan.withCaller = true;
    if (receive) {
        std::string letters;
        for (int i = 0; i < 30000; ++i) letters += (char)('A' + i % 26);
        plan.caller = {{"RECV-READY", letters}};
    }
    plan.timeLimitSeconds = 120;
    dosbox::RunResult r = dosbox::Run(plan);
    if (!Check(r, ("serial bench at cycles=" + cycles).c_str())) return Figures();
    Figures f = Parse(r.output);
    if (!f.Has("color-local-clocks") || (receive && !f.Has("receive-bytes"))) {
        printf("  incomplete at cycles=%s:\n%s", cycles.c_str(), r.output.c_str());
        return Figures();
    }
    f.values["received"] = std::to_string(r.received.size());
    return f;
}

struct Range {
    double low = 1e300, high = -1e300;
    void Add(double v) { low = std::min(low, v), high = std::max(high, v); }
    bool Empty() const { return low > high; }
    std::string Text(const char* format) const {
        char a[32], b[32];
        snprintf(a, sizeof a, format, low);
        snprintf(b, sizeof b, format, high);
        return std::string(a) == b ? a : std::string(a) + " to " + b;
    }
};

// Bytes a second that the line carried (or would have) for kind and way.
double BytesPerSecond(const Figures& f, const std::string& kind, const std::string& way) {
    double clocks = f.Num(kind + "-" + way + "-clocks");
    return clocks > 0 ? f.Num("lines") * f.Num(kind + "-wire") / (clocks / kTimerHz) : 0;
}

struct Way {
    const char* way;
    const char* name;
};
const Way kWays[] = {{"door", "DoorPuts"}, {"raw", "ComSendByte alone"}, {"local", "LocalAnsiPut alone"}};
struct Kind {
    const char* kind;
    const char* name;
    double target;   // share of the line rate for DoorPuts at 3,000 cycles
};
const Kind kKinds[] = {{"plain", "plain text", 0.90}, {"color", "roster rows (3 colour changes)", 0.85}};

// Prints the figures of the runs at one speed; returns the worst cycles a
// byte of DoorPuts per kind (0 at cycles=max).
void SerialAtSpeed(const std::vector<Figures>& runs, const std::string& cycles, std::map<std::string, Range>* cost) {
    long perMs = cycles == "max" ? 0 : atol(cycles.c_str());
    printf("  cycles=%s, %zu runs of %ld lines:\n", cycles.c_str(), runs.size(), runs[0].Num("lines"));
    for (const Kind& k : kKinds) {
        printf("    %s, %ld bytes a line on the wire:\n", k.name, runs[0].Num(std::string(k.kind) + "-wire"));
        for (const Way& w : kWays) {
            Range rate, share, cyclesPerByte;
            for (const Figures& f : runs) {
                double b = BytesPerSecond(f, k.kind, w.way);
                rate.Add(b);
                share.Add(100 * b / kLineRate);
                if (perMs && b > 0) cyclesPerByte.Add(perMs * 1000.0 / b);
            }
            std::string line = "      " + std::string(w.name) + ": " + rate.Text("%.0f") + " bytes/s";
            if (std::string(w.way) != "local") line += ", " + share.Text("%.1f") + " % of line rate";
            if (perMs) line += ", " + cyclesPerByte.Text("%.0f") + " cycles a byte";
            if (perMs && std::string(w.way) != "local" && share.high >= 99) line += " (the line is full)";
            if (perMs == 3000 && std::string(w.way) == "door")
                line += std::string(" (target >= ") + std::to_string((int)(k.target * 100)) +
                        " %: " + (share.low >= 100 * k.target ? "ok" : "BELOW TARGET") + ")";
            printf("%s\n", line.c_str());
            if (perMs == 3000 && std::string(w.way) != "raw") {
                std::string key = std::string(k.kind) + "-" + w.way + "-3000";
                if (std::string(w.way) == "door") Figure(key + "-line-share", share.low / 100);
                Figure(key + "-cycles-per-byte", cyclesPerByte.high);
            }
            if (perMs) (*cost)[std::string(k.kind) + "-" + w.way].Add(cyclesPerByte.high);
        }
    }
    if (cycles == "3000") {
        for (const Kind& k : kKinds)
            for (const char* way : {"door", "local"}) {
                const Figures& f = runs[0];
                std::string key = std::string(k.kind) + "-" + way + "-int10";
                double chars = (double)f.Num("lines") * f.Num(std::string(k.kind) + "-chars");
                printf("    int 10h calls a character, %s through %s: %.3f (cursor reads %.3f, sets %.3f)\n", k.name,
                       std::string(way) == "door" ? "DoorPuts" : "LocalAnsiPut", f.Num(key) / chars,
                       f.Num(key + "-get") / chars, f.Num(key + "-set") / chars);
            }
    }
}

void Serial(const std::map<std::string, std::string>& install) {
    printf("== output at 115200 bit/s in DOSBox (line rate %.0f bytes/s)\n", kLineRate);
    struct Speed {
        const char* cycles;
        long lines;
    } speeds[] = {{"3000", 150}, {"10000", 300}, {"max", 750}};
    std::map<std::string, Range> cost;   // cycles a byte at the fixed speeds
    Figures last;
    // VRLA_BENCH_SPEEDS=3000 (a list of cycles) and VRLA_BENCH_RUNS=1 make a
    // quick look while working on the output path.
    std::string only = getenv("VRLA_BENCH_SPEEDS") ? getenv("VRLA_BENCH_SPEEDS") : "";
    int runCount = getenv("VRLA_BENCH_RUNS") ? std::max(1, atoi(getenv("VRLA_BENCH_RUNS"))) : 3;
    for (const Speed& speed : speeds) {
        if (!only.empty() && ("," + only + ",").find("," + std::string(speed.cycles) + ",") == std::string::npos)
            continue;
        std::vector<Figures> runs;
        for (int i = 0; i < runCount; ++i) {
            Figures f = SerbenchRun(install, speed.cycles, speed.lines, false);
            if (f.Has("lines")) runs.push_back(f);
        }
        if (runs.empty()) continue;
        SerialAtSpeed(runs, speed.cycles, &cost);
        if (std::string(speed.cycles) == "max") last = runs.back();
    }
    if (last.Has("lines")) {
        double door = BytesPerSecond(last, "plain", "door"), raw = BytesPerSecond(last, "plain", "raw");
        printf("  at cycles=max, plain DoorPuts / ComSendByte: %.1f %% (target >= 95 %%: %s)\n", 100 * door / raw,
               door >= 0.95 * raw ? "ok" : "BELOW TARGET");
    }
    // The speed the door needs: its cycles a byte, measured where the line
    // did not set the pace, times the bytes a second of the line.
    printf("  cycles a millisecond the door needs to keep the line busy (local display and line together):\n");
    for (const Kind& k : kKinds) {
        std::string door = std::string(k.kind) + "-door", local = std::string(k.kind) + "-local";
        if (!cost.count(door)) continue;
        double perByte = cost[door].low;
        printf("    %s: at most %.0f cycles a byte (local display alone %.0f): 115200 bit/s needs %.0f, 38400 bit/s %.0f\n",
               k.name, perByte, cost[local].low, perByte * kLineRate / 1000, perByte * kLineRate / 3 / 1000);
    }

    if (!only.empty()) return;
    Figures f = SerbenchRun(install, "max", 150, true);
    if (!f.Has("receive-bytes")) return;
    long got = f.Num("receive-bytes"), clocks = f.Num("receive-clocks");
    printf("  receive at cycles=max: %ld of 30000 bytes, %ld breaks in the sequence, %.0f bytes/s\n", got,
           f.Num("receive-breaks"), clocks > 0 ? (got - 1) / (clocks / kTimerHz) : 0.0);
}

// ---- echo latency -----------------------------------------------------------

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int ConnectTo(int port, double seconds) {
    Clock::time_point start = Clock::now();
    while (MsSince(start) < seconds * 1000) {
        int s = dosbox::ConnectLoopback(port);
        if (s >= 0) return s;
        usleep(20000);
    }
    return -1;
}

// Appends what arrives within ms; false once the other end has gone.
bool ReceiveFor(int fd, std::string* into, int ms) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into->append(buf, (size_t)n);
    return true;
}

// How a caller types for an echo figure: the nullmodem's extra settings
// and the pause before each key (a spread is added, so that the keys are
// not in step with the timer tick).
struct Typing {
    std::string serialExtra;   // " txdelay:1": no 12 ms hold of the output
    unsigned gapMs = 60;
    unsigned spreadMs = 40;
};

// Runs the plan with a caller of our own on COM1: once `ready` has come, each
// key is sent alone and timed to the first byte back; then `after` is sent.
std::vector<double> TimeEchoes(dosbox::RunSpec plan, const std::string& ready, const std::string& keys,
                               const std::string& after, const Typing& typing, std::string* error) {
    std::vector<double> ms;
    int port = dosbox::FreePort();
    plan.withCaller = false;
    plan.before.insert(plan.before.begin(), "CONFIG -set \"serial serial1=nullmodem port:" +
                                                std::to_string(port) + " usedtr:1 transparent:1 rxdelay:1000" +
                                                typing.serialExtra + "\"");
    dosbox::RunResult result;
    std::thread run([&] { result = dosbox::Run(plan); });
    int fd = ConnectTo(port, 15);
    std::string got;
    Clock::time_point start = Clock::now();
    while (fd >= 0 && got.find(ready) == std::string::npos && MsSince(start) < 20000)
        if (!ReceiveFor(fd, &got, 50)) break;
    if (fd < 0 || got.find(ready) == std::string::npos) {
        *error = fd < 0 ? "the caller's line did not connect" : "no \"" + ready + "\" came";
    } else {
        while (ReceiveFor(fd, &got, 300) && !got.empty() && MsSince(start) < 25000) {
            size_t before = got.size();
            ReceiveFor(fd, &got, 300);
            if (got.size() == before) break;
        }
        for (char key : keys) {
            usleep(1000 * (typing.gapMs + (unsigned)(ms.size() * 7919 % (typing.spreadMs + 1))));
            std::string echo;
            Clock::time_point sent = Clock::now();
            if (send(fd, &key, 1, MSG_NOSIGNAL) != 1) break;
            while (echo.empty() && MsSince(sent) < 2000)
                if (!ReceiveFor(fd, &echo, 1)) break;
            if (echo.empty()) break;
            ms.push_back(MsSince(sent));
            ReceiveFor(fd, &echo, 1);
        }
        if (send(fd, after.data(), after.size(), MSG_NOSIGNAL) < 0) ms.clear();
        usleep(500000);
    }
    if (fd >= 0) close(fd);
    run.join();
    if (error->empty() && (int)ms.size() < (int)keys.size()) *error = "not every key came back";
    return ms;
}

dosbox::RunSpec WithFossil(dosbox::RunSpec plan, const std::string& options) {
    plan.files["FOSSIL.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "fossil.exe");
    plan.before.push_back("FOSSIL /P:0 " + options + " > FOSSIL.TXT");
    return plan;
}

struct EchoTimes {
    double median = 0, worst = 0;
    bool ok = false;
};

EchoTimes Echoes(const dosbox::RunSpec& plan, bool door, int keys, const Typing& typing, const char* who) {
    std::string error;
    // At the door's roster prompt letters, then Enter twice: a refused
    // choice, and the empty one back to the BBS.
    std::vector<double> ms = TimeEchoes(plan, door ? "to quit: " : "ECHO-READY", std::string(keys, 'x'),
                                        door ? "\r\r" : "q", typing, &error);
    EchoTimes t;
    if (!error.empty() || ms.empty()) {
        printf("    %s: %s\n", who, error.c_str());
        return t;
    }
    std::sort(ms.begin(), ms.end());
    t.median = ms[ms.size() / 2];
    t.worst = ms.back();
    t.ok = true;
    printf("    %-44s median %5.1f ms, worst %5.1f ms\n", who, t.median, t.worst);
    return t;
}

// VRLA_BENCH_ROWS=text runs only the echo rows whose figure key holds it
// (a quick look at one row while working on it).
bool RowWanted(const std::string& key) {
    const char* only = getenv("VRLA_BENCH_ROWS");
    return !only || !*only || key.find(only) != std::string::npos;
}

// One echo row: the door against a polled echo on the same line and
// driver; the ratio of the medians against its target.
void EchoRow(const std::string& title, const std::string& key, dosbox::RunSpec door, dosbox::RunSpec polled,
             int keys, const Typing& typing, double ratioTarget) {
    if (!RowWanted(key)) return;
    printf("  %s:\n", title.c_str());
    EchoTimes d = Echoes(door, true, keys, typing, "the door");
    EchoTimes p = Echoes(polled, false, keys, typing, "a polled echo (ECHOPOLL) on the same path");
    if (!d.ok || !p.ok) return;
    double ratio = d.median / p.median;
    Figure(key + "-door-ms", d.median);
    Figure(key + "-polled-ms", p.median);
    Figure(key + "-ratio", ratio);
    printf("    door / polled, medians: %.2f (target <= %.1f: %s)\n", ratio, ratioTarget,
           ratio <= ratioTarget ? "met" : "not met");
}

// The first key after a quiet line: the door, a polled echo on the same
// path and (when given) one that halts between its looks, the least a
// program that sleeps can do there, through the same driver.
void QuietRow(const std::string& path, const std::string& key, dosbox::RunSpec door, dosbox::RunSpec polled,
              dosbox::RunSpec halting, const Typing& typing, const char* cycles, double moreMsTarget) {
    const int keys = 8;
    if (!RowWanted(key)) return;
    door.cycles = polled.cycles = halting.cycles = cycles;
    printf("  the first key after a quiet line (keys %u to %u ms apart), %s, cycles=%s:\n", typing.gapMs,
           typing.gapMs + typing.spreadMs, path.c_str(), cycles);
    EchoTimes d = Echoes(door, true, keys, typing, "the door");
    EchoTimes p = Echoes(polled, false, keys, typing, "a polled echo (ECHOPOLL) on the same path");
    EchoTimes h;
    if (!halting.program.empty())
        h = Echoes(halting, false, keys, typing, "an echo that halts between looks (ECHOPOLL /H)");
    if (!d.ok || !p.ok) return;
    double more = d.median - p.median;
    Figure(key + "-door-ms", d.median);
    Figure(key + "-polled-ms", p.median);
    Figure(key + "-more-ms", more);
    printf("    door - polled, medians: %.1f ms", more);
    if (moreMsTarget > 0) printf(" (target <= %.0f ms more: %s)", moreMsTarget, more <= moreMsTarget ? "met" : "not met");
    if (h.ok) {
        printf("; door - halting echo: %.1f ms", d.median - h.median);
        Figure(key + "-halting-ms", h.median);
    }
    printf("\n");
}

// Every row but the last, which VRLA_BENCH_ONLY=echo-txdelay runs alone.
void EchoRows(const dosbox::RunSpec& door, const dosbox::RunSpec& echo, const dosbox::RunSpec& fossilEcho, int keys,
              const Typing& typing) {
    EchoRow("the door's own UART driver while the caller types, cycles=max", "echo-uart", door, echo, keys,
            typing, 1.1);
    EchoRow("an interrupt-driven FOSSIL driver while the caller types, cycles=max", "echo-fossil",
            WithFossil(door, ""), WithFossil(fossilEcho, ""), keys, typing, 1.1);
    Typing quiet;
    quiet.gapMs = 1000;    // each key after a line quiet for longer than the door's quiet time
    quiet.spreadMs = 300;
    dosbox::RunSpec haltingFossilEcho = fossilEcho;
    haltingFossilEcho.commandLine = "/F /H";
    // At a fixed speed: what the door and the driver add. At max DOSBox
    // also runs the first instructions after a long halt slowly (the door's
    // path through the driver shows it, the halting echo's few do not).
    dosbox::RunSpec noHaltingEcho;   // ECHOPOLL takes the UART's bytes without its interrupt
    noHaltingEcho.program.clear();
    QuietRow("own UART", "echo-uart-quiet", door, echo, noHaltingEcho, quiet, "3000", 0);
    QuietRow("an interrupt-driven FOSSIL driver", "echo-fossil-quiet", WithFossil(door, ""), WithFossil(fossilEcho, ""),
             WithFossil(haltingFossilEcho, ""), quiet, "3000", 0);
    QuietRow("a FOSSIL driver filled from the timer tick (/T)", "echo-fossil-tick-quiet", WithFossil(door, "/T"),
             WithFossil(fossilEcho, "/T"), WithFossil(haltingFossilEcho, "/T"), quiet, "3000", kTickMs);
    QuietRow("an interrupt-driven FOSSIL driver", "echo-fossil-quiet-max", WithFossil(door, ""),
             WithFossil(fossilEcho, ""), WithFossil(haltingFossilEcho, ""), quiet, "max", 0);
}

void EchoLatency(const std::map<std::string, std::string>& install) {
    const int keys = 16;
    printf("== echo latency of a caller's key in DOSBox (%d keys, one at a time, 115200 bit/s; the\n"
           "   nullmodem's 12 ms output hold is in both unless a row says otherwise)\n", keys);
    dosbox::RunSpec door;
    door.files = install;
    door.commandLine = "VRLADOOR.CFG";
    door.timeLimitSeconds = 60;
    dosbox::RunSpec echo;
    echo.program = "echopoll.exe";
    echo.timeLimitSeconds = 45;
    // VRLA_BENCH_ECHO_CYCLES=3000 runs the rows at cycles=max at another speed.
    if (const char* cycles = getenv("VRLA_BENCH_ECHO_CYCLES")) door.cycles = echo.cycles = cycles;
    dosbox::RunSpec fossilEcho = echo;
    fossilEcho.commandLine = "/F";
    // VRLA_BENCH_ONLY=echo-txdelay runs the last row alone.
    const char* only = getenv("VRLA_BENCH_ONLY");
    bool lastRowOnly = only && std::string(only) == "echo-txdelay";
    Typing typing;   // 60 to 100 ms between keys: the caller types
    if (!lastRowOnly) EchoRows(door, echo, fossilEcho, keys, typing);
    Typing fast;
    fast.serialExtra = " txdelay:1";
    dosbox::RunSpec door3000 = door, echo3000 = echo;
    door3000.cycles = echo3000.cycles = "3000";
    EchoRow("the door's own UART driver, cycles=3000, without the nullmodem's output hold (txdelay:1)",
            "echo-uart-3000-txdelay1", door3000, echo3000, keys, fast, 1.2);
}

// ---- idle host CPU ----------------------------------------------------------

// The DOSBox processes this bench started: each is named dosbox and its
// parent is one of our children (the timeout(1) the harness runs it under).
std::set<pid_t> OwnDosboxes() {
    std::set<pid_t> found;
    pid_t self = getpid();
    auto parentOf = [](const std::string& stat) {
        size_t close = stat.rfind(')');
        return close == std::string::npos ? -1L : atol(stat.c_str() + close + 4);   // after ") S "
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.empty() || !isdigit((unsigned char)name[0])) continue;
        std::string stat = ReadFile(entry.path() / "stat");
        if (stat.find("(dosbox)") == std::string::npos) continue;
        std::string parent = ReadFile(fs::path("/proc") / std::to_string(parentOf(stat)) / "stat");
        if (parentOf(parent) == self) found.insert((pid_t)atol(name.c_str()));
    }
    return found;
}

// The DOSBox that appears among ours beside those known; -1 after 15 s.
pid_t NewDosbox(const std::set<pid_t>& known) {
    Clock::time_point start = Clock::now();
    while (MsSince(start) < 15000) {
        for (pid_t pid : OwnDosboxes())
            if (!known.count(pid)) return pid;
        usleep(50000);
    }
    return -1;
}

// CPU seconds the process has had, or -1: from the scheduler's own count
// in nanoseconds (schedstat, all threads), else from user and system time
// in the kernel's ticks.
bool gSchedstat = true;

double CpuSeconds(pid_t pid) {
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    if (gSchedstat) {
        std::error_code ec;
        double ns = 0;
        bool any = false;
        for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
            std::string line = ReadFile(task.path() / "schedstat");
            if (line.empty()) continue;
            ns += atof(line.c_str());
            any = true;
        }
        if (any) return ns / 1e9;
        if (ReadFile("/proc/self/schedstat").empty()) gSchedstat = false;
        else return -1;
    }
    std::string stat = ReadFile(proc / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = -1, stime = -1;
    for (int i = 3; fields >> field && i <= 15; ++i) {   // fields 14 and 15 of stat(5)
        if (i == 14) utime = atol(field.c_str());
        if (i == 15) stime = atol(field.c_str());
    }
    if (utime < 0 || stime < 0) return -1;
    return (double)(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Long enough that what the emulator spends on one timer tick of the
// program (a wake-up, a look, a halt) is spread over some 180 of them; read
// in nanoseconds, no kernel tick weighs in the figure. Without schedstat
// the kernel counts in hundredths of a second: a sample of 45 s keeps one
// hundredth under 3 % of an idle node's 0.01 of a core.
double IdleSampleSeconds() { return ReadFile("/proc/self/schedstat").empty() ? 45 : 10; }

// Shares of one host core each process took over the same sample (-1 for
// one that could not be read).
std::vector<double> SampleShares(const std::vector<pid_t>& pids) {
    std::vector<double> before, shares;
    for (pid_t pid : pids) before.push_back(pid < 0 ? -1 : CpuSeconds(pid));
    Clock::time_point start = Clock::now();
    usleep((useconds_t)(IdleSampleSeconds() * 1e6));
    double seconds = MsSince(start) / 1000;
    for (size_t i = 0; i < pids.size(); ++i) {
        double after = pids[i] < 0 ? -1 : CpuSeconds(pids[i]);
        shares.push_back(before[i] < 0 || after < 0 ? -1 : (after - before[i]) / seconds);
    }
    return shares;
}

// A run in a thread of its own, with the pid of its DOSBox.
struct Background {
    std::thread thread;
    dosbox::RunResult result;
    pid_t pid = -1;
    void Start(const dosbox::RunSpec& plan) {
        std::set<pid_t> known = OwnDosboxes();
        thread = std::thread([this, plan] { result = dosbox::Run(plan); });
        pid = NewDosbox(known);
    }
    ~Background() {
        if (thread.joinable()) thread.join();
    }
};

// Runs the door's plan with a caller of our own on COM1; once one of the
// `ready` texts has come and a second has passed, samples its DOSBox beside
// the references, then sends `after` (empty: the run ends at its limit).
// The shares: the door's first, then the references'.
std::vector<double> DoorIdleShares(dosbox::RunSpec plan, const std::vector<std::string>& ready,
                                   const std::string& after, const std::vector<pid_t>& references,
                                   std::string* error) {
    int port = dosbox::FreePort();
    plan.withCaller = false;
    plan.before.insert(plan.before.begin(), "CONFIG -set \"serial serial1=nullmodem port:" + std::to_string(port) +
                                                " usedtr:1 transparent:1 rxdelay:1000\"");
    Background door;
    door.Start(plan);
    std::vector<double> shares;
    int fd = ConnectTo(port, 15);
    std::string got;
    auto seen = [&] {
        for (const std::string& r : ready)
            if (got.find(r) != std::string::npos) return true;
        return false;
    };
    Clock::time_point start = Clock::now();
    while (fd >= 0 && !seen() && MsSince(start) < 25000)
        if (!ReceiveFor(fd, &got, 50)) break;
    if (fd >= 0 && seen() && door.pid >= 0) {
        usleep(1000000);
        std::vector<pid_t> pids = {door.pid};
        pids.insert(pids.end(), references.begin(), references.end());
        shares = SampleShares(pids);
        if (!after.empty()) send(fd, after.data(), after.size(), MSG_NOSIGNAL);
    } else {
        *error = fd < 0 ? "the caller's line did not connect" : "\"" + ready[0] + "\" did not come";
    }
    if (fd >= 0) {
        usleep(500000);
        close(fd);
    }
    return shares;
}

void IdleCpu(const std::map<std::string, std::string>& install) {
    const double seconds = IdleSampleSeconds();
    printf("== host CPU of one idle node in DOSBox (share of one host core; each door figure sampled over the same\n"
           "   %.0f s as a STI; HLT probe and DOSBox at its own prompt, which run beside it; CPU time read %s;\n"
           "   target: the door at most 1.3x the probe)\n",
           seconds, gSchedstat && !ReadFile("/proc/self/schedstat").empty() ? "in nanoseconds (schedstat)"
                                                                           : "in the kernel's hundredths");
    struct Row {
        const char* name;
        const char* key;
        const char* fossil;   // FOSSIL.EXE's options, or 0: the door's own UART driver
        bool chat;
    } rows[] = {
        {"own UART, at the roster prompt", "uart-roster", nullptr, false},
        {"own UART, in sysop chat", "uart-chat", nullptr, true},
        {"FOSSIL (interrupt), roster prompt", "fossil-roster", "", false},
        {"FOSSIL (interrupt), sysop chat", "fossil-chat", "", true},
        {"FOSSIL (from the tick), roster", "fossil-tick-roster", "/T", false},
    };
    double worst = 0;
    for (const char* cycles : {"3000", "10000", "max"}) {
        std::string error;
        // The references run through all the door's runs.
        dosbox::RunSpec probe;
        probe.program = "haltidle.exe";
        probe.commandLine = "240";
        probe.cycles = cycles;
        probe.timeLimitSeconds = 250;
        dosbox::RunSpec prompt;
        prompt.program = "wait.exe";
        prompt.after.push_back("COMMAND");   // a shell of DOSBox's own, waiting for a key
        prompt.cycles = cycles;
        prompt.timeLimitSeconds = 250;
        Background halting, shell;
        halting.Start(probe);
        shell.Start(prompt);
        usleep(2000000);
        std::vector<pid_t> references = {halting.pid, shell.pid};
        printf("  cycles=%s:                             door   probe  DOSBox's prompt\n", cycles);
        for (const Row& row : rows) {
            dosbox::RunSpec plan;
            plan.files = install;
            plan.commandLine = "VRLADOOR.CFG";
            plan.cycles = cycles;
            plan.timeLimitSeconds = 30 + (int)seconds;
            if (row.fossil) plan = WithFossil(plan, row.fossil);
            std::vector<double> s;
            if (row.chat) {
                plan.files["MEMPROBE.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "memprobe.exe");
                plan.before.push_back("MEMPROBE /K 4400");   // F10, served at the roster prompt's key wait
                plan.timeLimitSeconds = 10 + (int)seconds;    // chat is never left: the run ends at its limit
                s = DoorIdleShares(plan, {"Chat Mode", "Chat mode entered"}, "", references, &error);
            } else {
                s = DoorIdleShares(plan, {"to quit: "}, "\r", references, &error);
            }
            if (s.size() != 3 || s[0] < 0) {
                printf("    %-36s not measured\n", row.name);
                continue;
            }
            auto figure = [](double share) {
                char text[16];
                snprintf(text, sizeof text, share < 0 ? "  -  " : "%.4f", share);
                return std::string(text);
            };
            printf("    %-36s %s  %s  %s", row.name, figure(s[0]).c_str(), figure(s[1]).c_str(), figure(s[2]).c_str());
            if (s[1] > 0) {
                double ratio = s[0] / s[1];
                printf("   %.2fx the probe (target <= 1.3x: %s)", ratio, ratio <= 1.3 ? "met" : "not met");
                Figure(std::string("idle-") + row.key + "-" + cycles + "-ratio", ratio);
                worst = std::max(worst, ratio);
            }
            if (s[2] > 0) printf(", %.2fx the prompt", s[0] / s[2]);
            printf("\n");
            Figure(std::string("idle-") + row.key + "-" + cycles + "-share", s[0]);
        }
        // Done with the references: their DOSBoxes, ours by pid, are ended.
        for (pid_t pid : references)
            if (pid > 0) kill(pid, SIGTERM);
        if (!error.empty()) printf("    (%s)\n", error.c_str());
    }
    if (worst > 0) {
        printf("  the worst of the door's figures: %.2fx the probe\n", worst);
        Figure("idle-worst-ratio", worst);
    }
}

// ---- sysop chat, a caller's paste, the roster through a whole call ----------

// What the caller received, byte by byte, with the moment each arrived (ms
// from the connection).
struct Received {
    std::string bytes;
    std::vector<double> ms;
    double nowMs = 0;
    size_t Find(const std::string& text, size_t from = 0) const { return bytes.find(text, from); }
};

// The caller's script: given what has come so far, the bytes to send now
// ("" for nothing); done once it answers "\x04" (then nothing more is sent).
using CallerScript = std::function<std::string(const Received&)>;

// Runs plan with a caller of our own on COM1 (serialExtra: more nullmodem
// settings), recording every byte's arrival, until the script is done, the
// line goes quiet for quietMs after it, or limitSeconds pass.
Received TimedCall(dosbox::RunSpec plan, const std::string& serialExtra, CallerScript script, double limitSeconds,
                   std::string* error) {
    Received got;
    int port = dosbox::FreePort();
    plan.withCaller = false;
    plan.before.insert(plan.before.begin(), "CONFIG -set \"serial serial1=nullmodem port:" + std::to_string(port) +
                                                " usedtr:1 transparent:1" + serialExtra + "\"");
    dosbox::RunResult result;
    std::thread run([&] { result = dosbox::Run(plan); });
    int fd = ConnectTo(port, 15);
    if (fd < 0) {
        *error = "the caller's line did not connect";
    } else {
        Clock::time_point start = Clock::now();
        bool done = false;
        while (!done && MsSince(start) < limitSeconds * 1000) {
            std::string chunk;
            if (!ReceiveFor(fd, &chunk, 5)) break;
            double now = MsSince(start);
            got.nowMs = now;
            for (char c : chunk) {
                got.bytes += c;
                got.ms.push_back(now);
            }
            std::string out = script(got);
            if (out == "\x04") done = true;
            else if (!out.empty() && send(fd, out.data(), out.size(), MSG_NOSIGNAL) < 0) break;
        }
        if (!done) *error = "the caller's script did not finish in " + std::to_string((int)limitSeconds) + " s";
        close(fd);
    }
    run.join();
    return got;
}

std::string Mark(bool met) { return met ? "met" : "not met"; }

const int kChatKeys[2] = {3000, 8000};   // at cycles=3000 and at max

// Chars a second between the arrival of the text's first letter ('Q') and
// its last ('Z'), for `keys` keys; 0 when either did not come. *lineShare:
// the share of the line's rate the bytes in between took (the split screen
// sends more than a byte a key: word wrap, and the four rows a half keeps
// when it scrolls).
double TypedRate(const Received& got, int keys, double* lineShare) {
    size_t q = got.Find("Q"), z = q == std::string::npos ? q : got.Find("Z", q);
    if (z == std::string::npos || got.ms[z] <= got.ms[q]) return 0;
    double seconds = (got.ms[z] - got.ms[q]) / 1000;
    *lineShare = (z - q) / seconds / kLineRate;
    return (keys - 1) / seconds;
}

// One sysop-chat run: the door (chat opened with F10 from the keyboard
// buffer, keys typed, Esc, an empty choice at the roster prompt) or the
// key-to-UART reference, on the same feed.
double ChatRun(const std::map<std::string, std::string>& install, const std::string& cycles, bool door,
               double* lineShare, std::string* error) {
    int keys = cycles == "max" ? kChatKeys[1] : kChatKeys[0];
    dosbox::RunSpec plan;
    plan.files = install;
    plan.cycles = cycles;
    plan.timeLimitSeconds = 60;
    plan.files["KEYFEED.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "keyfeed.exe");
    plan.before.push_back(std::string(door ? "KEYFEED /C " : "KEYFEED /T ") + std::to_string(keys));
    if (door) plan.commandLine = "VRLADOOR.CFG";
    else plan.program = "keyref.exe";
    bool quit = false;
    Received got = TimedCall(plan, "", [&](const Received& r) -> std::string {
        size_t q = r.Find("Q");
        if (q == std::string::npos || r.Find("Z", q) == std::string::npos) return "";
        if (!door) return "\x04";
        // The screen is painted back after Esc, with the roster's prompt.
        if (!quit && r.Find("to quit: ", q) != std::string::npos) {
            quit = true;
            return "\r";
        }
        return quit ? "\x04" : "";
    }, 50, error);
    return TypedRate(got, keys, lineShare);
}

void SysopChatFigures(const std::map<std::string, std::string>& install) {
    printf("== sysop chat in DOSBox: keys typed by the sysop (a full BIOS keyboard buffer) to the caller,\n"
           "   115200 bit/s, against a key-to-UART reference (KEYREF) on the same feed\n");
    for (const char* cycles : {"3000", "max"}) {
        std::string error;
        double doorLine = 0, refLine = 0;
        double door = ChatRun(install, cycles, true, &doorLine, &error);
        if (!error.empty() || door <= 0) {
            printf("  cycles=%s, the door: %s\n", cycles, error.empty() ? "no rate" : error.c_str());
            continue;
        }
        double ref = ChatRun(install, cycles, false, &refLine, &error);
        if (!error.empty() || ref <= 0) {
            printf("  cycles=%s, the reference: %s\n", cycles, error.empty() ? "no rate" : error.c_str());
            continue;
        }
        int keys = std::string(cycles) == "max" ? kChatKeys[1] : kChatKeys[0];
        printf("  cycles=%s, %d keys: the door %.0f chars/s (line %.0f %% busy), the reference %.0f chars/s (line %.0f %%"
               " busy): %.0f %%", cycles, keys, door, 100 * doorLine, ref, 100 * refLine, 100 * door / ref);
        // At max the line is the limit: the split screen sends about two
        // bytes a key (its word wrap and the rows a half keeps at a scroll).
        if (std::string(cycles) == "max")
            printf("; target >= 90 %% of the reference: %s\n", Mark(door >= 0.9 * ref).c_str());
        else
            printf("; target >= 3000 chars/s: %s; %.0f cycles a key\n", Mark(door >= 3000).c_str(), 3000000 / door);
        Figure(std::string("chat-") + cycles + "-chars-per-second", door);
        Figure(std::string("chat-") + cycles + "-reference", ref);
    }
}

// The caller's paste: numbered words ("w0001 "), six bytes each, so that the
// words that never came back can be counted.
std::string PasteText(size_t bytes) {
    std::string text;
    for (int i = 1; text.size() < bytes; ++i) {
        char word[16];
        snprintf(word, sizeof word, "w%04d ", i);
        text += word;
    }
    text.resize(bytes);
    return text;
}

void PasteFigures(const std::map<std::string, std::string>& install) {
    printf("== a caller's paste in sysop chat in DOSBox, cycles=3000, 115200 bit/s, on the nullmodem (no flow\n"
           "   control; DOSBox's default rxdelay); the door's receive ring holds %d bytes\n", 4095);
    for (size_t bytes : {(size_t)2048, (size_t)8192}) {
        dosbox::RunSpec plan;
        plan.files = install;
        plan.cycles = "3000";
        plan.timeLimitSeconds = 20;   // chat is never ended: DOSBox is stopped
        plan.files["KEYFEED.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "keyfeed.exe");
        plan.before.push_back("KEYFEED /F");
        plan.commandLine = "VRLADOOR.CFG";
        std::string paste = PasteText(bytes);
        size_t sentAt = std::string::npos;
        double sentMs = 0;
        std::string error;
        Received got = TimedCall(plan, "", [&](const Received& r) -> std::string {
            size_t chat = r.Find(" Chat Mode ");
            if (chat == std::string::npos) return "";
            if (sentAt == std::string::npos) {
                if (r.nowMs - r.ms[chat] < 500) return "";
                sentAt = r.bytes.size();
                sentMs = r.ms.back();
                return paste;
            }
            // Done once nothing has come for two seconds.
            return r.nowMs - r.ms.back() > 2000 ? "\x04" : "";
        }, 25, &error);
        if (sentAt == std::string::npos) {
            printf("  %zu bytes: chat was not seen (%s)\n", bytes, error.c_str());
            continue;
        }
        std::string echo = got.bytes.substr(sentAt);
        int words = 0, missing = 0;
        for (size_t at = 0; at + 5 <= paste.size(); at += 6, ++words)
            if (echo.find(paste.substr(at, 5)) == std::string::npos) ++missing;
        double lastMs = got.ms.size() > sentAt ? got.ms.back() : sentMs;
        printf("  %zu bytes: %d of %d words never shown (about %d bytes lost); shown in %.0f ms (the line takes %.0f ms)",
               bytes, missing, words, missing * 6, lastMs - sentMs, bytes / kLineRate * 1000);
        if (bytes == 2048) printf("; target nothing lost: %s", Mark(missing == 0).c_str());
        Figure("paste-" + std::to_string(bytes) + "-lost-bytes", missing * 6);
        printf("\n");
    }
}

// The whole call's roster as the caller sees it: at each prompt a choice
// that is refused ("0"), so the door answers and shows the roster again;
// the bytes from the first prompt to the last, against the line rate. And
// the first byte to the first prompt against the time its bytes take.
void RosterWholeCall(const std::map<std::string, std::string>& install) {
    const int rounds = 6;
    printf("== the %d-node roster through a whole call in DOSBox, cycles=3000, 115200 bit/s (line rate %.0f bytes/s)\n",
           kNodes, kLineRate);
    dosbox::RunSpec plan;
    plan.files = install;
    plan.cycles = "3000";
    plan.commandLine = "VRLADOOR.CFG";
    plan.timeLimitSeconds = 60;
    std::vector<size_t> prompts;    // the end of each prompt
    std::string error;
    // txdelay:1: the nullmodem would otherwise hold the door's output 12 ms
    // before it goes, which would put the start of each round's answer a
    // packet late.
    Received got = TimedCall(plan, " txdelay:1", [&](const Received& r) -> std::string {
        size_t from = prompts.empty() ? 0 : prompts.back();
        size_t p = r.Find("to quit: ", from);
        if (p == std::string::npos) return "";
        prompts.push_back(p + 9);
        if ((int)prompts.size() <= rounds) return "0\r";
        return prompts.size() == (size_t)rounds + 2 ? "\x04" : "\r";
    }, 50, &error);
    if ((int)prompts.size() < rounds + 1) {
        printf("  the prompts did not come (%s)\n", error.c_str());
        return;
    }
    // Each round from the first byte of the door's answer (the echo of the
    // choice, after the colour for the typing that the door sends with the
    // prompt) to the end of the next prompt: the caller's turn-round and the
    // emulator's holding of output before it goes are not the door's.
    size_t bytes = 0;
    double ms = 0;
    for (int i = 0; i < rounds; ++i) {
        size_t from = prompts[i], to = prompts[i + 1] - 1;
        if (got.bytes[from] == '\x1b') from = got.bytes.find('m', from) + 1;
        bytes += to - from;
        ms += got.ms[to] - got.ms[from];
    }
    double rate = bytes / (ms / 1000);
    printf("  %d rosters shown again, %zu bytes: %.0f bytes/s, %.1f %% of the line rate, %.0f cycles a byte (the line's"
           " %.0f); target >= 95 %%: %s\n", rounds, bytes, rate, 100 * rate / kLineRate, 3000000 / rate,
           3000000 / kLineRate, Mark(rate >= 0.95 * kLineRate).c_str());
    Figure("roster-line-share", rate / kLineRate);
    size_t a = prompts[0] - 1;
    double connectMs = got.ms[a] - got.ms[0], lineMs = a / kLineRate * 1000;
    printf("  first byte to the first prompt: %.0f ms for %zu bytes, which take %.0f ms at the line rate: %.2fx;"
           " target <= 1.2x: %s\n", connectMs, a, lineMs, connectMs / lineMs, Mark(connectMs <= 1.2 * lineMs).c_str());
    Figure("roster-prompt-bytes", (double)a);
    Figure("roster-prompt-ratio", connectMs / lineMs);
}


// Alt-D rounds in one call, timed at the caller: the probe, as the shell,
// sends a byte as its first act and its last, and puts the next Alt-D in the
// keyboard buffer until it has run kSwapRounds times.
const int kSwapRounds = 11;
const uint8_t kShellStarted = 0x01, kShellEnding = 0x02;   // the probe's bytes

struct ShellTimes {
    // For each round, ms from the door's last byte before the shell to the
    // probe's first (the swap out and the probe's load), and from the
    // probe's last byte to the door's first after it (the probe's exit, the
    // swap in and the start of the repaint).
    std::vector<double> outMs, inMs;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The mean of the rounds left once a quarter at each end is dropped: the
// caller sees the emulator's output in steps of a millisecond, which a
// median of a few rounds follows whole.
double MiddleMean(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t drop = v.size() / 4;
    double sum = 0;
    for (size_t i = drop; i + drop < v.size(); ++i) sum += v[i];
    return v.size() > 2 * drop ? sum / (double)(v.size() - 2 * drop) : 0;
}

std::string Spread(const std::vector<double>& v) {
    char text[64];
    snprintf(text, sizeof text, "%5.1f %5.1f (%.1f to %.1f)", Median(v), MiddleMean(v),
             *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    return text;
}

ShellTimes TimeShellRounds(dosbox::RunSpec plan, std::string* error) {
    const std::string dropped = "Your sysop has dropped to DOS.....\n\r";
    plan.cycles = "3000";
    plan.timeLimitSeconds = 60;
    plan.before.push_back("SET MEMPROBE_ROUNDS=" + std::to_string(kSwapRounds));
    size_t ends = 0, from = 0;
    double quitMs = -1;
    std::string lineError;
    // txdelay:1: the nullmodem would otherwise hold each first byte up to
    // 12 ms before it goes, more than the swap takes.
    Received got = TimedCall(plan, " txdelay:1", [&](const Received& r) -> std::string {
        // The line is closed only after the bytes the door sends a second
        // after its goodbye: closed in that pause, the nullmodem holds CTS
        // low and the door waits out its send budget.
        if (quitMs >= 0) {
            size_t bye = r.Find("Returning you to the BBS.");
            return bye != std::string::npos && r.ms.back() - r.ms[bye] > 500 ? "\x04" : "";
        }
        for (size_t at; ends < (size_t)kSwapRounds && (at = r.bytes.find((char)kShellEnding, from)) != std::string::npos;
             from = at + 1)
            ++ends;
        // After the last round's repaint, an empty choice: back to the BBS.
        if (ends < (size_t)kSwapRounds || r.Find("to quit: ", from) == std::string::npos) return "";
        quitMs = r.nowMs;
        return "\r";
    }, 50, &lineError);
    // The rounds are whole once each has its bytes, however the call ended.
    ShellTimes t;
    for (size_t end = 0; error->empty() && t.outMs.size() < (size_t)kSwapRounds;) {
        size_t first = got.bytes.find((char)kShellStarted, end);
        if (first == std::string::npos || first < dropped.size() ||
            got.bytes.compare(first - dropped.size(), dropped.size(), dropped) != 0) {
            *error = "round " + std::to_string(t.outMs.size() + 1) + ": the shell's first byte did not follow \"" +
                     dropped.substr(0, dropped.size() - 2) + "\"";
            break;
        }
        end = got.bytes.find((char)kShellEnding, first);
        if (end == std::string::npos || end + 1 >= got.bytes.size()) {
            *error = "round " + std::to_string(t.outMs.size() + 1) + ": nothing came after the shell";
            break;
        }
        t.outMs.push_back(got.ms[first] - got.ms[first - 1]);
        t.inMs.push_back(got.ms[end + 1] - got.ms[end]);
    }
    if (!error->empty()) {
        if (!lineError.empty()) *error += " (" + lineError + ")";
        t = ShellTimes();
    }
    return t;
}

// The door swapped out for its shell (the probe as COMMAND.COM): what the
// shell gets against the probe started at DOSBox's prompt (target >= 99 %),
// the resident part (the door's block while shelled, less its PSP; target
// <= 4 KB), and with each medium at 3,000 cycles the time to swap out and
// the time to swap back in: each from several rounds, less the same with
// the door kept in memory.
void Swap(const std::map<std::string, std::string>& install) {
    printf("== the shell with the door swapped out (DOSBox)\n");
    std::string probe = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "memprobe.exe");
    dosbox::RunSpec prompt;
    prompt.program = "MEMPROBE.EXE";
    prompt.files["MEMPROBE.EXE"] = probe;
    dosbox::RunResult r = dosbox::Run(prompt);
    long atPrompt = -1;
    if (Check(r, "the probe at the prompt")) atPrompt = Parse(r.files["MEMSHELL.TXT"]).Num("shell-available");
    printf("  a program at DOSBox's prompt gets: %s\n", Kb(atPrompt).c_str());

    const struct {
        const char* name;
        bool xms, ems, noRoom;
    } media[] = {
        {"in memory (no room to swap)", false, false, true},
        {"XMS", true, true, false},
        {"EMS", false, true, false},
        {"disk", false, false, false},
    };
    std::vector<std::pair<std::string, ShellTimes>> timed;
    for (const auto& m : media) {
        dosbox::RunSpec plan = DoorCall(install, true);
        plan.xms = m.xms;
        plan.ems = m.ems;
        if (m.noRoom) {   // every swap file refused: the door keeps to memory
            plan.files["MEMFAULT.EXE"] = ReadFile(fs::path(dosbox::DosBuildDir()) / "tools" / "memfault.exe");
            plan.before.push_back("MEMFAULT");
            plan.before.push_back("MEMFAULT DISK");
        }
        r = dosbox::Run(plan);
        if (!Check(r, m.name)) continue;
        Figures f = Parse(r.files["MEMSHELL.TXT"]);
        long got = f.Num("shell-available"), resident = f.Num("shell-door-block") - 256;
        double share = atPrompt > 0 ? 100.0 * got / atPrompt : 0;
        if (m.xms) {
            Figure("shell-gets-xms-bytes", got);
            Figure("shell-share-xms-percent", share);
        }
        printf("  %-28s the shell gets %s, %.2f %% of it", m.name, Kb(got).c_str(), share);
        if (m.noRoom)
            printf(" (MEMFAULT.EXE, resident to refuse the swap file, holds some of it)\n");
        else
            printf(" (target >= 99 %%: %s); resident part %ld bytes (target <= 4096: %s)\n",
                   share >= 99 ? "ok" : "BELOW TARGET", resident, resident <= 4096 ? "ok" : "ABOVE TARGET");

        std::string error;
        ShellTimes t = TimeShellRounds(plan, &error);
        if (error.empty()) timed.push_back({m.name, t});
        else printf("    %s, not timed: %s\n", m.name, error.c_str());
    }

    printf("  timed at the caller, 3,000 cycles, 115200 bit/s, %d Alt-D rounds in one call a medium, in ms:\n"
           "  out = the door's last byte before the shell to the shell's first, in = the shell's last byte to\n"
           "  the door's first after it; each as median, mean of the middle %zu rounds, (range); the swap is\n"
           "  the middle mean less the same with the door in memory\n",
           kSwapRounds, (size_t)kSwapRounds - 2 * (kSwapRounds / 4));
    if (timed.empty() || timed[0].first != media[0].name) {
        printf("  the call with the door in memory was not timed: no swap times\n");
        return;
    }
    double outBase = MiddleMean(timed[0].second.outMs), inBase = MiddleMean(timed[0].second.inMs);
    for (const auto& [name, t] : timed) {
        printf("    %-28s out %s  in %s\n", name.c_str(), Spread(t.outMs).c_str(), Spread(t.inMs).c_str());
        if (name != media[0].name)
            printf("      swap out %.1f ms, swap in %.1f ms\n", MiddleMean(t.outMs) - outBase,
                   MiddleMean(t.inMs) - inBase);
    }
    printf("  (the door in memory has tried the disk first and written why it could not swap: a medium that\n"
           "  costs less than that shows a swap out below 0)\n");
}

}  // namespace

int main(int argc, char** argv) {
    Sizes s;
    if (argc == 5) {
        s.stack = atol(argv[1]);
        s.heap = atol(argv[2]);
        s.code = atol(argv[3]);
        s.data = atol(argv[4]);
    }
    fs::path stage = fs::absolute("build/bench/dos");
    if (!Stage(stage)) return 0;
    setenv("VRLA_DOS_BUILD", stage.c_str(), 1);
    std::map<std::string, std::string> install = Installation();
    if (install.empty()) return 0;
    std::string only = getenv("VRLA_BENCH_ONLY") ? getenv("VRLA_BENCH_ONLY") : "";
    if (only.empty() || only == "memory") Memory(install, s);
    if (only.empty() || only == "swap") Swap(install);
    if (only.empty() || only == "start") StartTime(install);
    if (only.empty() || only == "serial") Serial(install);
    if (only.empty() || only == "echo" || only == "echo-txdelay") EchoLatency(install);
    if (only.empty() || only == "idle") IdleCpu(install);
    if (only.empty() || only == "chat") SysopChatFigures(install);
    if (only.empty() || only == "paste") PasteFigures(install);
    if (only.empty() || only == "roster") RosterWholeCall(install);
    return 0;
}
