// Headless DOSBox runs for the end-to-end tests. See harness.h.
#include "tests/dosbox/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace dosbox {

namespace {

// Names the harness itself puts at the root of drive C. CollectFiles compares them with the whole
// path below the drive, so a file of the same name in a subdirectory is still returned.
const char* const kHarnessFiles[] = {"RUN.BAT", "OUT.TXT", "RC.TXT", "WAIT.EXE"};

// The cast to unsigned char matters: toupper is undefined for a negative char, which bytes above
// 7Fh can be.
std::string Upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Leaves *out alone when the file cannot be opened, so a caller's default value survives a missing
// file.
bool ReadWhole(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// Makes missing parent directories first, so a plan may name "MWORK\\WHOSON.DAT" without creating
// MWORK. An error there is not reported by itself; it shows when the open fails.
bool WriteWhole(const fs::path& path, const std::string& data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << data;
    return (bool)out;
}

// The DOS path "MWORK\\WHOSON.DAT" as a host path under root, upper case.
fs::path HostPath(const fs::path& root, const std::string& dosPath) {
    std::string p = Upper(dosPath);
    std::replace(p.begin(), p.end(), '\\', '/');
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
    // The leading slashes had to go: with an absolute right-hand side, operator/ would drop root
    // and the file would land outside the test's drive.
    return root / p;
}

bool OnPath(const char* program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}


// The batch file DOSBox calls: the plan's lines before, the wait for the caller, the program with
// its output in OUT.TXT, its exit code into RC.TXT, then the plan's lines after.
std::string BatchFile(const RunSpec& plan, const std::string& program, bool wait) {
    std::string b = "@ECHO OFF\r\n";
    for (const std::string& line : plan.before) b += line + "\r\n";
    // The nullmodem accepts the caller's connection only once the batch
    // file runs; bytes the program sent before that would be lost.
    if (wait) b += "WAIT\r\n";
    b += program + (plan.commandLine.empty() ? "" : " " + plan.commandLine) + " > OUT.TXT\r\n";
    // IF ERRORLEVEL n is true for n and anything above, so the tests must run downwards. With exit
    // code 3, the tests for 255 to 4 fail and the one for 3 jumps to E3; counting upwards, 3 would
    // already match at 1.
    for (int code = 255; code >= 1; --code)
        b += "IF ERRORLEVEL " + std::to_string(code) + " GOTO E" + std::to_string(code) + "\r\n";
    b += "ECHO 0> RC.TXT\r\nGOTO END\r\n";
    for (int code = 255; code >= 1; --code)
        b += ":E" + std::to_string(code) + "\r\nECHO " + std::to_string(code) +
             "> RC.TXT\r\nGOTO END\r\n";
    // Each branch meets here with RC.TXT already written, so the plan's later commands cannot
    // change the recorded exit code.
    b += ":END\r\n";
    for (const std::string& line : plan.after) b += line + "\r\n";
    return b;
}

std::string Config(const RunSpec& plan, int port) {
    // With a caller, COM1 is a nullmodem that listens on the host port Caller::Connect dials.
    // Without one the port number is not used.
    std::string serial1 = plan.withCaller ? "nullmodem port:" + std::to_string(port) +
                                                " usedtr:1 transparent:1 rxdelay:1000"
                                          : "disabled";
    return "[sdl]\nfullscreen=false\noutput=surface\n"
           "[dosbox]\nmemsize=16\n"
           "[cpu]\ncycles=max\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
           "[sblaster]\nsbtype=none\n"
           "[gus]\ngus=false\n"
           "[midi]\nmpu401=none\n"
           "[joystick]\njoysticktype=none\n"
           "[serial]\nserial1=" + serial1 + "\nserial2=disabled\n";
}

// The caller: connects, records what arrives and answers by the script.
class Caller {
public:
    // The thread starts in the constructor's body, when all members, including those declared
    // after stop_, have been built; Serve uses them at once.
    Caller(int port, const std::vector<CallerStep>& steps) : port_(port), steps_(steps) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Called once DOSBox has ended: drains what is left and stops.
    std::string Finish() {
        // Order matters: the flag lets Serve leave its loop, and only after the join may received_
        // be read here, since no lock guards it.
        stop_ = true;
        thread_.join();
        return received_;
    }

private:
    void Serve() {
        int s = Connect();
        if (s < 0) return;
        // next is the step waited for; searchFrom is the place in received_ just past the last
        // match.
        size_t next = 0, searchFrom = 0;
        for (;;) {
            // One chunk of input may satisfy several steps, so this runs on until a step has to
            // wait. Two steps that both wait for "A" need two of them: in "xAyA" the first matches
            // at 1 and moves searchFrom to 2, the second matches at 3.
            while (next < steps_.size()) {
                const CallerStep& step = steps_[next];
                // An empty waitFor matches at once and leaves searchFrom where it is. Searching
                // the gathered text, not the last chunk, finds a prompt split over two reads.
                size_t at = step.waitFor.empty() ? searchFrom : received_.find(step.waitFor, searchFrom);
                if (at == std::string::npos) break;
                searchFrom = at + step.waitFor.size();
                // Without MSG_NOSIGNAL, sending after DOSBox has closed the connection would raise
                // SIGPIPE and end the whole test program.
                if (!step.send.empty()) send(s, step.send.data(), step.send.size(), MSG_NOSIGNAL);
                ++next;
            }
            pollfd p = {s, POLLIN, 0};
            // The 20 ms limit lets the loop notice new state while the line is silent. stop_ is
            // looked at only when nothing is ready, so bytes still queued when DOSBox ends are
            // read first.
            int ready = poll(&p, 1, 20);
            if (ready > 0) {
                char buf[4096];
                ssize_t n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                received_.append(buf, (size_t)n);
            } else if (stop_) {
                break;
            }
        }
        close(s);
    }

    // The caller starts before DOSBox does, so the first attempts are normally refused. It tries
    // again every 20 ms with a new socket and gives up with -1 only once Finish has set stop_.
    int Connect() {
        while (!stop_) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = {};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
            close(s);
            usleep(20000);
        }
        return -1;
    }

    int port_;
    std::vector<CallerStep> steps_;
    std::atomic<bool> stop_{false};
    std::string received_;
    // Must be joined through Finish before the object is destroyed: destroying a joinable
    // std::thread calls std::terminate.
    std::thread thread_;
};

// The full path of a program on PATH, or "".
std::string FindOnPath(const char* program) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return (fs::path(dir) / program).string();
    return "";
}

// Runs DOSBox under timeout(1); returns the wait status. The caller's
// thread runs while this forks, so the child may find the allocator's lock
// held by it: everything the child needs is made before the fork, and the
// child only duplicates descriptors and calls execve.
int RunDosbox(const fs::path& root, const fs::path& drive, double seconds) {
    std::string timeout = FindOnPath("timeout");
    // timeout sends TERM after the given seconds and KILL two seconds later if DOSBox is still
    // there. The first entry is only argv[0]; execve gets the full path separately, as it does not
    // search PATH.
    std::vector<std::string> args = {"timeout", "-k", "2", std::to_string(seconds), "dosbox",
                                     "-conf", (root / "dosbox.conf").string(),
                                     "-c", "mount c \"" + drive.string() + "\"",
                                     "-c", "c:", "-c", "call RUN.BAT", "-c", "exit"};
    // DOSBox keeps its own files under ~/.dosbox.
    std::map<std::string, std::string> set = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", root.string()}};
    // Inherited entries whose names are in set are left out, so each of those variables occurs
    // once, with the harness's value.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!set.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    // These pointers lead into the strings of args and env, so neither vector may change from here
    // to the execve.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Close-on-exec keeps the original descriptors out of DOSBox; the copies dup2 makes as 0, 1
    // and 2 do not inherit the flag.
    int log = open((root / "dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (timeout.empty() || log < 0 || null < 0) {
        if (log >= 0) close(log);
        if (null >= 0) close(null);
        return -1;
    }

    pid_t pid = fork();
    if (pid == 0) {
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        // Returns only on failure. _exit then avoids running the parent's exit handlers and
        // flushing its stdio buffers a second time; Run recognises the 127.
        execve(timeout.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(log);
    close(null);
    int status = 0;
    if (pid < 0) return -1;
    // A signal may interrupt the wait, which is then simply resumed.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
}

// Returns the drive's files keyed by upper-case DOS path, such as "MWORK\\WHOSON.DAT". The plan's
// own input files come back too, changed or not.
void CollectFiles(const fs::path& drive, const std::string& program, RunResult* r) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(drive, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string name = Upper(fs::relative(it->path(), drive).generic_string());
        std::replace(name.begin(), name.end(), '/', '\\');
        if (std::find(std::begin(kHarnessFiles), std::end(kHarnessFiles), name) != std::end(kHarnessFiles))
            continue;
        if (name == program) continue;
        ReadWhole(it->path(), &r->files[name]);
    }
}

// The program from build/dos/, or a test tool from build/dos/tools/.
bool FindProgram(const std::string& name, fs::path* found) {
    // For "WAIT.EXE" this tries build/WAIT.EXE, then build/tools/wait.exe; only the tools
    // directory is searched in lower case.
    fs::path build(DosBuildDir());
    for (const fs::path& p : {build / name, build / "tools" / Lower(name)})
        if (fs::exists(p)) {
            *found = p;
            return true;
        }
    return false;
}

}  // namespace

// Binding with port 0 makes the kernel choose a free port, which getsockname reads back. The
// socket is closed so that DOSBox can listen on that number; -1 means no port was found.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string DosBuildDir() {
    const char* dir = getenv("VRLA_DOS_BUILD");
    return dir && *dir ? dir : "build/dos";
}

// Splits at LF and drops one CR before it: "a\r\n\r\nb" gives "a", "" and "b". A final line end
// adds no empty line, and empty output gives no lines.
std::vector<std::string> RunResult::OutputLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string RunResult::Describe() const {
    std::ostringstream s;
    if (!error.empty()) s << "error: " << error << "\n";
    if (timedOut) s << "DOSBox stopped at the time limit\n";
    s << "exit code " << exitCode << "\nstandard output:\n" << output << "\ncaller received "
      << received.size() << " bytes\n";
    if (!log.empty()) s << "DOSBox log:\n" << log;
    return s.str();
}

// Checks for all programs come before anything is created, so those early returns leave nothing to
// remove. Such failures are told in error.
RunResult Run(const RunSpec& plan) {
    RunResult r;
    if (!OnPath("dosbox")) {
        r.error = "dosbox is not installed: apt-get install dosbox (tools/install-deps.sh does it as root)";
        return r;
    }
    if (!OnPath("timeout")) {
        r.error = "timeout (coreutils) is not on PATH";
        return r;
    }
    fs::path program, waitTool;
    if (!FindProgram(plan.program, &program)) {
        r.error = plan.program + " not found in " + DosBuildDir() + ": run make dos";
        return r;
    }
    if (plan.withCaller && !FindProgram("WAIT.EXE", &waitTool)) {
        r.error = "the wait tool is not built (" + DosBuildDir() + "/tools/wait.exe)";
        return r;
    }
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/vrla-dosbox-XXXXXX";
    if (!mkdtemp(pattern)) {
        r.error = "cannot make a temporary directory";
        return r;
    }
    // The configuration and the log stay in root, outside drive C, so DOS programs do not see them
    // and CollectFiles does not return them.
    fs::path root(pattern), drive = root / "c";
    fs::create_directories(drive);
    for (const auto& [name, data] : plan.files) WriteWhole(HostPath(drive, name), data);
    std::string dosName = Upper(program.filename().string());
    fs::copy_file(program, drive / dosName, fs::copy_options::overwrite_existing);
    if (plan.withCaller) fs::copy_file(waitTool, drive / "WAIT.EXE", fs::copy_options::overwrite_existing);
    std::string base = dosName.substr(0, dosName.rfind('.'));
    int port = plan.withCaller ? FreePort() : 0;
    WriteWhole(drive / "RUN.BAT", BatchFile(plan, base, plan.withCaller));
    WriteWhole(root / "dosbox.conf", Config(plan, port));

    // Must exist before RunDosbox, which blocks until DOSBox has ended; the caller works on its
    // own thread meanwhile.
    Caller* caller = plan.withCaller ? new Caller(port, plan.caller) : nullptr;
    int status = RunDosbox(root, drive, plan.timeLimitSeconds);
    if (caller) {
        r.received = caller->Finish();
        delete caller;
    }
    if (status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        r.error = "could not start dosbox";
    // 124 is timeout's code for a limit reached; 137 is 128 + 9, the end by KILL.
    r.timedOut = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
    std::string rc;
    // Without a number in RC.TXT, as when DOSBox was stopped before the program ended, exitCode
    // keeps its initial value; atoi alone would turn other text into 0.
    if (ReadWhole(drive / "RC.TXT", &rc) && !rc.empty() && isdigit((unsigned char)rc[0]))
        r.exitCode = atoi(rc.c_str());
    ReadWhole(drive / "OUT.TXT", &r.output);
    ReadWhole(root / "dosbox.log", &r.log);
    CollectFiles(drive, dosName, &r);

    // Everything wanted from the drive has been read by now, so the directory can go unless this
    // variable is set and not empty.
    const char* keep = getenv("VRLA_KEEP_DOSBOX");
    if (keep && *keep)
        fprintf(stderr, "DOSBox run kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    return r;
}

}  // namespace dosbox
