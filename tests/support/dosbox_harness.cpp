// Headless DOSBox runs for the end-to-end tests. See dosbox_harness.h.
#include "tests/support/dosbox_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace dosbox {

namespace {

// Upper case, because CollectFiles compares them with names it has already put in upper case. In a
// run together the same names carry the instance number.
const char* const kHarnessFiles[] = {"RUN.BAT", "OUT.TXT", "RC.TXT", "WAIT.EXE"};

// The harness's own files of instance n of a RunTogether (0: a lone run).
std::string Numbered(const char* name, int instance) {
    // The number goes in before the dot: OUT.TXT of instance 2 is OUT2.TXT. Instances run together
    // share one drive, so without it they would overwrite each other's batch file, output and exit
    // code.
    if (instance == 0) return name;
    std::string s = name;
    return s.insert(s.find('.'), std::to_string(instance));
}

// Takes a name as stem, digits, extension. OUT.TXT has an empty middle and OUT12.TXT the middle
// "12", so both match; OUTER.TXT has "ER" and is left to the program. A name with a directory in
// front does not begin with the stem and so is not matched.
bool IsHarnessFile(const std::string& name) {
    for (const char* f : kHarnessFiles) {
        std::string stem(f, strchr(f, '.')), ext(strchr(f, '.'));
        // The length test has to come first: for a name shorter than the extension, the unsigned
        // subtraction below would wrap round.
        if (name.size() < stem.size() + ext.size() || name.compare(0, stem.size(), stem) != 0 ||
            name.compare(name.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        std::string middle = name.substr(stem.size(), name.size() - stem.size() - ext.size());
        if (std::all_of(middle.begin(), middle.end(), [](char c) { return isdigit((unsigned char)c); }))
            return true;
    }
    return false;
}

std::string Upper(std::string s) {
    for (char& c : s) c = (char)toupper((unsigned char)c);
    return s;
}

std::string Lower(std::string s) {
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// When the file cannot be opened, *out keeps what it held, so a run that left no such file shows
// an empty string in its result.
bool ReadWhole(const fs::path& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// A directory that cannot be made does not throw; the stream then fails to open and the result is
// false. Binary mode keeps the CR LF of batch files and the bytes of data files as given.
bool WriteWhole(const fs::path& path, const std::string& data) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << data;
    return (bool)out;
}

// The DOS path "MWORK\\WHOSON.DAT" as a host path under root, upper case.
fs::path HostPath(const fs::path& root, const std::string& dosPath) {
    // Backslashes are turned before the leading slashes come off, so "\\MWORK\\X.DAT" loses its
    // first one too. That matters because joining an absolute path to root would drop root and
    // write outside the test's drive.
    std::string p = Upper(dosPath);
    std::replace(p.begin(), p.end(), '\\', '/');
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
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


// The exit code is stored straight after the program ends, before the plan's `after` lines run,
// since a command among them could change ERRORLEVEL.
std::string BatchFile(const RunSpec& plan, const std::string& program, bool wait, int instance = 0) {
    const std::string out = Numbered("OUT.TXT", instance), rc = Numbered("RC.TXT", instance);
    std::string b = "@ECHO OFF\r\n";
    for (const std::string& line : plan.before) b += line + "\r\n";
    // The nullmodem accepts the caller's connection only once the batch
    // file runs; bytes the program sent before that would be lost.
    if (wait) b += "WAIT\r\n";
    b += program + (plan.commandLine.empty() ? "" : " " + plan.commandLine) + " > " + out + "\r\n";
    // IF ERRORLEVEL n holds for n and anything above it, so the tests go downwards and the first
    // that holds is exact. For exit code 3, the tests from 255 to 4 fail and 3 jumps to E3; code 0
    // passes them all and reaches the ECHO 0 below.
    for (int code = 255; code >= 1; --code)
        b += "IF ERRORLEVEL " + std::to_string(code) + " GOTO E" + std::to_string(code) + "\r\n";
    b += "ECHO 0> " + rc + "\r\nGOTO END\r\n";
    // Each label ends in a GOTO, or the next label's ECHO would overwrite the code. The number
    // must be the first character in the file, because the reader accepts only text that starts
    // with a digit.
    for (int code = 255; code >= 1; --code)
        b += ":E" + std::to_string(code) + "\r\nECHO " + std::to_string(code) + "> " + rc +
             "\r\nGOTO END\r\n";
    b += ":END\r\n";
    for (const std::string& line : plan.after) b += line + "\r\n";
    return b;
}

std::string Config(const RunSpec& plan, int port) {
    // With transparent:1 the socket carries only the serial bytes, which Caller relies on: it
    // searches and sends raw data and knows no control codes. The port matters only with a caller;
    // otherwise COM1 is disabled.
    std::string serial1 = plan.withCaller ? "nullmodem port:" + std::to_string(port) +
                                                " usedtr:1 transparent:1 rxdelay:1000"
                                          : "disabled";
    return "[sdl]\nfullscreen=false\noutput=surface\n"
           "[dosbox]\nmemsize=16\n"
           "[cpu]\ncycles=" + plan.cycles + "\n"
           "[dos]\nxms=" + (plan.xms ? "true" : "false") + "\nems=" + (plan.ems ? "true" : "false") + "\n"
           "[mixer]\nnosound=true\n"
           "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
           "[sblaster]\nsbtype=none\n"
           "[gus]\ngus=false\n"
           "[midi]\nmpu401=none\n"
           "[joystick]\njoysticktype=none\n"
           "[serial]\nserial1=" + serial1 + "\nserial2=disabled\n";
}

// Callers of instances run together wait for each other at a step marked
// `together`: each counts itself in and sends once all have.
struct Meeting {
    // RunTogether sets this to the number of plans with a caller, so an instance without one is
    // not waited for.
    int callers = 1;
    std::atomic<int> arrived{0};
    Running* running = nullptr;   // told once all have come
};

// The caller: connects, records what arrives and answers by the script.
class Caller {
public:
    // The thread starts in the body, once all members are initialised. It holds `this`, so the
    // object must stay where it is until Finish has joined the thread.
    Caller(int port, const std::vector<CallerStep>& steps, Meeting* meeting = nullptr)
        : port_(port), steps_(steps), meeting_(meeting) {
        thread_ = std::thread([this] { Serve(); });
    }
    // Called once DOSBox has ended: drains what is left and stops.
    std::string Finish() {
        // The flag does not cut the reading short: Serve looks at it only when no data is waiting.
        // After the join no other thread touches received_, so it needs no lock. Finish must come
        // before the object is deleted, since destroying a thread that is still joinable ends the
        // process.
        stop_ = true;
        thread_.join();
        return received_;
    }

private:
    // Each round first sends the steps that are due, then waits briefly for more bytes. If no
    // connection was made before the run ended, the record stays empty.
    void Serve() {
        int s = Connect();
        if (s < 0) return;
        // searchFrom lies just past the last text matched, so one arrival cannot serve two steps.
        // If "Name:" is found at 10, the next search starts at 15, and a second step waiting for
        // "Name:" needs it to arrive again.
        size_t next = 0, searchFrom = 0;
        for (;;) {
            while (next < steps_.size()) {
                const CallerStep& step = steps_[next];
                // The search covers all that has been received, so a text split over several reads
                // is still found. A step with an empty waitFor is due at once.
                size_t at = step.waitFor.empty() ? searchFrom : received_.find(step.waitFor, searchFrom);
                if (at == std::string::npos) break;
                // Leaves only the inner loop, with next and searchFrom unchanged: the same step is
                // tried again after the next poll, and bytes arriving meanwhile are still
                // recorded.
                if (step.together && meeting_ && !Meet()) break;
                searchFrom = at + step.waitFor.size();
                // MSG_NOSIGNAL makes a send to a closed connection return an error; a SIGPIPE
                // would by default end the whole test process.
                if (!step.send.empty()) send(s, step.send.data(), step.send.size(), MSG_NOSIGNAL);
                ++next;
            }
            pollfd p = {s, POLLIN, 0};
            // The 20 ms limit lets a silent line still notice stop_ and lets a `together` step
            // look again at whether the others have come.
            int ready = poll(&p, 1, 20);
            if (ready > 0) {
                char buf[4096];
                ssize_t n = recv(s, buf, sizeof buf, 0);
                if (n <= 0) break;
                received_.append(buf, (size_t)n);
            } else if (stop_) {
                // Reached only when the poll found nothing to read, so bytes still waiting in the
                // socket when DOSBox ended are taken in first.
                break;
            }
        }
        close(s);
    }

    // True once every caller has come here; counts this one in first. One
    // meeting per run: a later `together` step finds it done.
    bool Meet() {
        // A waiting step calls this on every round; counted_ keeps the caller from being counted
        // more than once. Only this caller's thread uses it, while `arrived` is shared and
        // therefore atomic.
        if (!counted_) {
            counted_ = true;
            meeting_->arrived++;
        }
        bool all = meeting_->arrived >= meeting_->callers;
        // More than one caller can see the full count, and later `together` steps see it too, so
        // AllMet may be called several times.
        if (all && meeting_->running) meeting_->running->AllMet();
        return all;
    }

    // The caller is started before DOSBox, so refused connections are expected at first and are
    // tried again every 20 ms. Finish ends the attempts if DOSBox never listened.
    int Connect() {
        while (!stop_) {
            int s = ConnectLoopback(port_);
            if (s >= 0) return s;
            usleep(20000);
        }
        return -1;
    }

    int port_;
    std::vector<CallerStep> steps_;
    Meeting* meeting_;
    bool counted_ = false;
    std::atomic<bool> stop_{false};
    std::string received_;
    std::thread thread_;
};

// The full path of a program on PATH, or "".
std::string FindOnPath(const char* program) {
    // execve does not search PATH, and a search in the child would allocate memory, so the path is
    // found before the fork.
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
// child only makes system calls (a signal when this thread ends, the
// descriptors, execve). The thread waits for the child, so the signal comes
// only when the test process is stopped.
int RunDosbox(const fs::path& root, const fs::path& drive, double seconds, const std::string& batch = "RUN.BAT",
              Running* running = nullptr, size_t instance = 0) {
    std::string timeout = FindOnPath("timeout");
    // timeout sends SIGTERM after the given seconds and SIGKILL two seconds later if that did not
    // help. The -c commands run in order; `call` brings control back from the batch file so that
    // `exit` is reached and DOSBox closes.
    std::vector<std::string> args = {"timeout", "-k", "2", std::to_string(seconds), "dosbox",
                                     "-conf", (root / "dosbox.conf").string(),
                                     "-c", "mount c \"" + drive.string() + "\"",
                                     "-c", "c:", "-c", "call " + batch, "-c", "exit"};
    // DOSBox keeps its own files under ~/.dosbox.
    std::map<std::string, std::string> set = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"HOME", root.string()}};
    // Variables that `set` replaces are left out of the copy, so no name appears twice in the
    // child's environment.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!set.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    // These point into the strings of args and env, so neither vector may change from here until
    // execve. Both lists end in a null pointer, as execve requires.
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // Close-on-exec keeps these descriptors out of programs that other instance threads start at
    // the same moment. The copies dup2 makes in the child do not carry the flag and stay open for
    // DOSBox.
    int log = open((root / "dosbox.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (timeout.empty() || log < 0 || null < 0) {
        if (log >= 0) close(log);
        if (null >= 0) close(null);
        return -1;
    }

    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A stopped test process takes its DOSBox with it (timeout passes
        // the signal on).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test process ended before prctl took effect, its signal would never come; a
        // changed parent shows that, and the child gives up.
        if (getppid() != parent) _exit(127);
        dup2(null, 0);
        dup2(log, 1);
        dup2(log, 2);
        execve(timeout.c_str(), argv.data(), envp.data());
        // Reached only when execve failed. timeout also ends with 127 when it cannot find its
        // command, so one test in the caller covers both.
        _exit(127);
    }
    close(log);
    close(null);
    int status = 0;
    if (pid < 0) return -1;
    // This is the pid of timeout, not of DOSBox; DosboxPid looks up the child from it.
    if (running) running->Started(instance, pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (running) running->Ended(instance);
    return status;
}

// Keys are the paths under the drive in DOS form, so mwork/whoson.dat on the host becomes
// MWORK\WHOSON.DAT. The harness's files and the named program are left out.
void CollectFiles(const fs::path& drive, const std::string& program, RunResult* r) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(drive, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string name = Upper(fs::relative(it->path(), drive).generic_string());
        std::replace(name.begin(), name.end(), '/', '\\');
        if (IsHarnessFile(name)) continue;
        if (name == program) continue;
        ReadWhole(it->path(), &r->files[name]);
    }
}

// The program from build/dos/, or a test tool from build/dos/tools/.
bool FindProgram(const std::string& name, fs::path* found) {
    // The name is tried as given in the build directory first and in lower case under tools after
    // that: WAIT.EXE is found as tools/wait.exe.
    fs::path build(DosBuildDir());
    for (const fs::path& p : {build / name, build / "tools" / Lower(name)})
        if (fs::exists(p)) {
            *found = p;
            return true;
        }
    return false;
}

// The ports FreePort hands out lie just below the kernel's ephemeral range
// (8192 of them), so no bind to port 0 and no outgoing connection anywhere
// on the machine takes one between the choice and DOSBox's bind. Among the
// harness's own users (test streams run side by side, other checkouts, the
// bench) a lock file per port in /tmp/vrla-ports decides, held until the
// process ends: DOSBox gives no sign when its port is taken, and the
// caller would reach another run's DOSBox.
struct PortRange {
    int first, last;
};

PortRange HarnessPorts() {
    int low = 32768, high = 60999;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        // A read that got only the first number has already changed low, so both are set back
        // together.
        if (fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        fclose(f);
    }
    // With the range 32768 to 60999 this gives 24576 to 32767. With 1024 to 50000 there is no room
    // below, so 50001 to 58192 is used. When neither side has room, any port from 1024 up may be
    // tried.
    if (low - 8192 >= 1024) return {low - 8192, low - 1};
    if (high + 8192 <= 65535) return {high + 1, high + 8192};
    return {1024, 65535};
}

const char kPortLocks[] = "/tmp/vrla-ports";

// The port's lock file, locked; -1 when another process holds it.
int LockPort(int port) {
    std::string path = std::string(kPortLocks) + "/" + std::to_string(port);
    // Close-on-exec matters here: a flock is shared with inherited descriptors, so a DOSBox that
    // outlived the test process would go on holding the port.
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    // The lock belongs to this one opening of the file, so a second try from the same process is
    // refused too. That is how instances run together get different ports.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    close(fd);
    return -1;
}

// True when nothing is bound to the port on any address (DOSBox listens on
// all of them), a closing connection's wait included.
bool NobodyBinds(int port) {
    // SO_REUSEADDR is left unset, so the bind also fails while an old connection on the port is
    // still in its closing wait. The socket never listens and is closed again, leaving the port to
    // DOSBox.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool unbound = s >= 0 && bind(s, (sockaddr*)&a, sizeof a) == 0;
    if (s >= 0) close(s);
    return unbound;
}

}  // namespace

// Gives a connected socket that the caller must close, or -1 with nothing left open.
int ConnectLoopback(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof a) == 0) return s;
    close(s);
    return -1;
}

int FreePort() {
    static std::mutex choosing;
    // Processes started side by side begin at different places in the range and seldom compete for
    // the same lock. The generator is shared by all threads, hence the mutex.
    static std::minstd_rand pick((unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr));
    std::lock_guard<std::mutex> hold(choosing);
    PortRange range = HarnessPorts();
    int span = range.last - range.first + 1;
    int start = (int)(pick() % (unsigned)span);
    // The umask can narrow the mode given to mkdir, so whoever creates the directory sets it
    // again. The sticky bit lets other users add lock files without removing each other's.
    if (mkdir(kPortLocks, 0777) == 0) chmod(kPortLocks, 01777);
    for (int i = 0; i < span; i++) {
        // Wraps at the end so that each port is tried once: with first 24576, span 8192 and start
        // 8190, the order is 32766, 32767, 24576 and onwards.
        int port = range.first + (start + i) % span;
        int lock = LockPort(port);
        if (lock < 0) continue;
        if (NobodyBinds(port)) return port;  // the lock stays open until this process ends
        close(lock);
    }
    return -1;
}

std::string DosBuildDir() {
    const char* dir = getenv("VRLA_DOS_BUILD");
    return dir && *dir ? dir : "build/dos";
}

// A last line without a line end still counts, and a final line end adds no empty line:
// "A\r\n\r\nB" gives "A", "" and "B".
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
    // mkdtemp writes the chosen name over the X's, so afterwards pattern is the directory's path.
    char pattern[] = "/tmp/vrla-dosbox-XXXXXX";
    if (!mkdtemp(pattern)) {
        r.error = "cannot make a temporary directory";
        return r;
    }
    // Only c is mounted as the DOS drive. The configuration and log lie beside it, where the
    // program cannot see them and CollectFiles does not pick them up.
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

    // Must come before RunDosbox, which blocks until DOSBox has ended.
    Caller* caller = plan.withCaller ? new Caller(port, plan.caller) : nullptr;
    int status = RunDosbox(root, drive, plan.timeLimitSeconds);
    if (caller) {
        r.received = caller->Finish();
        delete caller;
    }
    if (status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        r.error = "could not start dosbox";
    // timeout returns 124 when the limit ran out, and 137 (128 + 9) when it had to use SIGKILL.
    r.timedOut = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
    std::string rc;
    // A run stopped before the batch file stored a code leaves exitCode at its initial value.
    // Without the digit test, atoi would turn other text into 0, which reads as success.
    if (ReadWhole(drive / "RC.TXT", &rc) && !rc.empty() && isdigit((unsigned char)rc[0]))
        r.exitCode = atoi(rc.c_str());
    ReadWhole(drive / "OUT.TXT", &r.output);
    ReadWhole(root / "dosbox.log", &r.log);
    CollectFiles(drive, dosName, &r);

    const char* keep = getenv("VRLA_KEEP_DOSBOX");
    if (keep && *keep)
        fprintf(stderr, "DOSBox run kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    return r;
}

// Instances count from 1. The result is 0 for a number out of range, when no pid is recorded, and
// while timeout has not yet started its child, so a watcher may have to ask again.
int Running::DosboxPid(int instance) const {
    if (instance < 1 || (size_t)instance > pids_.size()) return 0;
    int parent = pids_[instance - 1];
    if (!parent) return 0;
    // timeout(1) runs DOSBox as its only child.
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    int pid = 0;
    return children >> pid ? pid : 0;
}

std::vector<RunResult> RunTogether(const std::vector<RunSpec>& plans) { return RunTogether(plans, TogetherHooks()); }

std::vector<RunResult> RunTogether(const std::vector<RunSpec>& plans, const TogetherHooks& hooks) {
    std::vector<RunResult> results(plans.size());
    std::string error;
    if (!OnPath("dosbox") || !OnPath("timeout")) error = "dosbox or timeout is not installed";
    char pattern[] = "/tmp/vrla-dosbox-XXXXXX";
    if (error.empty() && !mkdtemp(pattern)) error = "cannot make a temporary directory";
    fs::path root(pattern), drive = root / "c";
    std::vector<std::string> names(plans.size());
    // Everything is checked and placed before any DOSBox starts; the first error ends the loop and
    // goes into every result. Where two plans name the same file, the later plan's data stays.
    for (size_t i = 0; i < plans.size() && error.empty(); i++) {
        fs::path program, waitTool;
        if (!FindProgram(plans[i].program, &program)) error = plans[i].program + " not found: run make dos";
        if (plans[i].withCaller && !FindProgram("WAIT.EXE", &waitTool)) error = "the wait tool is not built";
        if (!error.empty()) break;
        fs::create_directories(drive);
        for (const auto& [name, data] : plans[i].files) WriteWhole(HostPath(drive, name), data);
        names[i] = Upper(program.filename().string());
        fs::copy_file(program, drive / names[i], fs::copy_options::overwrite_existing);
        if (plans[i].withCaller) fs::copy_file(waitTool, drive / "WAIT.EXE", fs::copy_options::overwrite_existing);
    }
    if (!error.empty()) {
        for (RunResult& r : results) r.error = error;
        return results;
    }
    if (hooks.placed) hooks.placed(drive.string());
    Running running(plans.size());
    std::thread watcher;
    if (hooks.watch) watcher = std::thread([&] { hooks.watch(drive.string(), running); });
    Meeting meeting;
    // Fixed before the first Caller exists, since a caller that saw a smaller count would take the
    // meeting as complete and send too early.
    meeting.callers = (int)std::count_if(plans.begin(), plans.end(), [](const RunSpec& p) { return p.withCaller; });
    meeting.running = &running;
    std::vector<Caller*> callers(plans.size(), nullptr);
    // Sized in advance: each instance thread writes only its own element, so no lock is needed and
    // nothing moves.
    std::vector<int> statuses(plans.size(), -1);
    std::vector<std::thread> instances;
    for (size_t i = 0; i < plans.size(); i++) {
        int n = (int)i + 1;
        fs::path own = root / ("i" + std::to_string(n));
        fs::create_directories(own);
        int port = plans[i].withCaller ? FreePort() : 0;
        std::string base = names[i].substr(0, names[i].rfind('.'));
        WriteWhole(drive / Numbered("RUN.BAT", n), BatchFile(plans[i], base, plans[i].withCaller, n));
        WriteWhole(own / "dosbox.conf", Config(plans[i], port));
        if (plans[i].withCaller) callers[i] = new Caller(port, plans[i].caller, &meeting);
        // i, n and own are copied because they change or go out of scope with each pass; what is
        // taken by reference lives until the join below.
        instances.emplace_back([&, i, n, own] {
            statuses[i] = RunDosbox(own, drive, plans[i].timeLimitSeconds, Numbered("RUN.BAT", n), &running, i);
        });
    }
    for (std::thread& t : instances) t.join();
    // Comes before the watcher is joined, so that a watch hook waiting on `running` for the end
    // can return.
    running.AllEnded();
    if (watcher.joinable()) watcher.join();
    // Runs before the files are collected, so changes the hook makes on the drive show in the
    // results.
    if (hooks.ended) hooks.ended(drive.string());
    for (size_t i = 0; i < plans.size(); i++) {
        RunResult& r = results[i];
        int n = (int)i + 1;
        if (callers[i]) {
            r.received = callers[i]->Finish();
            delete callers[i];
        }
        int status = statuses[i];
        if (status < 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 127)) r.error = "could not start dosbox";
        r.timedOut = WIFEXITED(status) && (WEXITSTATUS(status) == 124 || WEXITSTATUS(status) == 137);
        std::string rc;
        if (ReadWhole(drive / Numbered("RC.TXT", n), &rc) && !rc.empty() && isdigit((unsigned char)rc[0]))
            r.exitCode = atoi(rc.c_str());
        ReadWhole(drive / Numbered("OUT.TXT", n), &r.output);
        ReadWhole(root / ("i" + std::to_string(n)) / "dosbox.log", &r.log);
        // The drive is shared, so each result holds its final state, including files other
        // instances wrote.
        CollectFiles(drive, names[i], &r);
    }
    const char* keep = getenv("VRLA_KEEP_DOSBOX");
    if (keep && *keep)
        fprintf(stderr, "DOSBox runs kept in %s\n", root.c_str());
    else
        fs::remove_all(root);
    return results;
}

}  // namespace dosbox
