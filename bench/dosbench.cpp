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
//     least a polled program can do on the same nullmodem.
// Prints figures only; a run that fails is reported and the rest go on.
//   dosbench STACK HEAP CODE DATA   (the door's sizes, from bench.sh)
#include "tests/support/dosbox_harness.h"
#include "tools/installation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const int kNodes = 30;
const double kTickMs = 1000.0 / 18.2065;
const double kTimerHz = 1193182;   // clocks of the timer chip a second
const double kLineRate = 11520;   // bytes a second at 115200 bit/s, 10 bits a byte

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
                  {dos / "bench" / "memprobe.exe", stage / "tools" / "memprobe.exe"},
                  {dos / "bench" / "serbench.exe", stage / "tools" / "serbench.exe"},
                  {dos / "bench" / "echopoll.exe", stage / "tools" / "echopoll.exe"}};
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

// Runs the plan with a caller of our own on COM1: once `ready` has come, each
// key is sent alone and timed to the first byte back; then `after` is sent.
std::vector<double> TimeEchoes(dosbox::RunSpec plan, const std::string& ready, const std::string& keys,
                               const std::string& after, std::string* error) {
    std::vector<double> ms;
    int port = dosbox::FreePort();
    plan.withCaller = false;
    plan.before.insert(plan.before.begin(), "CONFIG -set \"serial serial1=nullmodem port:" +
                                                std::to_string(port) + " usedtr:1 transparent:1 rxdelay:1000\"");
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
            std::string echo;
            Clock::time_point sent = Clock::now();
            if (send(fd, &key, 1, MSG_NOSIGNAL) != 1) break;
            while (echo.empty() && MsSince(sent) < 2000)
                if (!ReceiveFor(fd, &echo, 1)) break;
            if (echo.empty()) break;
            ms.push_back(MsSince(sent));
            usleep(60000 + (unsigned)(ms.size() * 7919 % 40000));   // not in step with the timer tick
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

void EchoLatency(const std::map<std::string, std::string>& install) {
    const int keys = 16;
    printf("== echo latency of a caller's key in DOSBox (%d keys, one at a time, 115200 bit/s)\n", keys);
    dosbox::RunSpec door;
    door.files = install;
    door.commandLine = "VRLADOOR.CFG";
    door.timeLimitSeconds = 60;
    std::string error;
    // Sixteen letters at the roster prompt, then Enter twice: a refused
    // choice, and the empty one back to the BBS.
    std::vector<double> doorMs = TimeEchoes(door, "to quit: ", std::string(keys, 'x'), "\r\r", &error);
    if (!error.empty()) {
        printf("  the door: %s\n", error.c_str());
        return;
    }
    dosbox::RunSpec echo;
    echo.program = "echopoll.exe";
    echo.timeLimitSeconds = 45;
    std::vector<double> echoMs = TimeEchoes(echo, "ECHO-READY", std::string(keys, 'x'), "q", &error);
    if (!error.empty()) {
        printf("  the polled echo: %s\n", error.c_str());
        return;
    }
    std::sort(doorMs.begin(), doorMs.end());
    std::sort(echoMs.begin(), echoMs.end());
    double doorMedian = doorMs[doorMs.size() / 2], echoMedian = echoMs[echoMs.size() / 2];
    printf("  the door:             median %.1f ms, worst %.1f ms\n", doorMedian, doorMs.back());
    printf("  a polled echo (ECHOPOLL): median %.1f ms, worst %.1f ms\n", echoMedian, echoMs.back());
    double ratio = doorMedian / echoMedian;
    printf("  door / polled echo, medians: %.2f (target <= 1.5: %s)\n", ratio, ratio <= 1.5 ? "ok" : "ABOVE TARGET");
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
    if (only.empty() || only == "start") StartTime(install);
    if (only.empty() || only == "serial") Serial(install);
    if (only.empty() || only == "echo") EchoLatency(install);
    return 0;
}
