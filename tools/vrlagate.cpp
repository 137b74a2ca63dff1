// vrlagate: answers a caller for the demo, as a modem would. Listens on
// 127.0.0.1:PORT and waits for a terminal program to connect; then starts
// the command (the interactive simulated PC) with "{port}" in its arguments
// replaced by a free port, connects that port's line to the caller and
// passes bytes both ways until one side ends. The door's line has carrier
// only while its bridge has a client, so the door is started only once the
// caller is there. A telnet client is put in character mode once it sends
// its first telnet command, and its commands are kept from the door; a raw
// client gets the door's bytes alone (tools/telnet.h). Ends with the
// command's exit code, or 125 when PORT cannot be listened on.
//   vrlagate PORT -- command args...
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/telnet.h"

namespace {

// Not an exit code the door gives (0 to 2), so that the demo can tell the
// port was taken from a door that could not start.
const int kCannotListen = 125;

sockaddr_in Loopback(int port) {
    sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Loopback(port);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int FreePort() {
    int fd = Listen(0);
    if (fd < 0) return -1;
    sockaddr_in a;
    socklen_t length = sizeof a;
    getsockname(fd, (sockaddr*)&a, &length);
    close(fd);
    return ntohs(a.sin_port);
}

void NoDelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Keeps trying while the command starts up and binds its port; -1 once the
// command has ended (its status in *status, *ended set) or a few seconds
// have gone by.
int ConnectToDoor(int port, pid_t child, int* status, bool* ended) {
    for (int attempt = 0; attempt < 20000; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(port);
        if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0) {
            NoDelay(fd);
            return fd;
        }
        if (fd >= 0) close(fd);
        if (waitpid(child, status, WNOHANG) == child) {
            *ended = true;
            return -1;
        }
        struct timespec pause = {0, 200000};
        nanosleep(&pause, nullptr);
    }
    return -1;
}

bool SendAll(int to, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        ssize_t w = send(to, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return false;
        done += (size_t)w;
    }
    return true;
}

// Copies what is waiting on one side to the other, through the telnet
// filter; false when a side has ended.
bool Pass(int from, int to, TelnetFilter* telnet, bool fromCaller) {
    char buffer[4096];
    ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && (errno == EINTR || errno == EAGAIN);
    if (!fromCaller) return SendAll(to, TelnetToCaller(*telnet, buffer, (size_t)n));
    std::string reply;
    std::string data = TelnetFromCaller(telnet, buffer, (size_t)n, &reply);
    return SendAll(from, reply) && SendAll(to, data);
}

void Relay(int caller, int door, TelnetFilter* telnet) {
    pollfd fds[2] = {{caller, POLLIN, 0}, {door, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents && !Pass(caller, door, telnet, true)) return;
        if (fds[1].revents && !Pass(door, caller, telnet, false)) return;
    }
}

int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || strcmp(argv[2], "--") != 0) {
        fprintf(stderr, "usage: vrlagate PORT -- command args... (\"{port}\" in args: the door's line)\n");
        return 2;
    }
    int port = atoi(argv[1]);
    int listener = Listen(port);
    if (listener < 0) {
        fprintf(stderr, "vrlagate: cannot listen on 127.0.0.1:%d: %s\n", port, strerror(errno));
        return kCannotListen;
    }
    printf("Waiting for the caller on 127.0.0.1:%d; connect a terminal program, for example:\n"
           "  socat -,raw,echo=0 tcp:127.0.0.1:%d    or    telnet -- 127.0.0.1 -%d\n"
           "The door starts when the caller connects. Ctrl-C gives up.\n",
           port, port, port);
    fflush(stdout);
    int caller = accept(listener, nullptr, nullptr);
    close(listener);
    if (caller < 0) return 1;
    NoDelay(caller);
    TelnetFilter telnet;

    int doorPort = FreePort();
    std::vector<std::string> words;
    for (int i = 3; i < argc; i++) {
        std::string w = argv[i];
        size_t at = w.find("{port}");
        if (at != std::string::npos) w.replace(at, 6, std::to_string(doorPort));
        words.push_back(w);
    }
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);

    pid_t child = fork();
    if (child == 0) {
        close(caller);
        execvp(args[0], args.data());
        fprintf(stderr, "vrlagate: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // Ctrl-C goes to the command, which restores the terminal; this side
    // only waits for it.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    int status = 0;
    bool ended = false;
    int door = ConnectToDoor(doorPort, child, &status, &ended);
    if (door >= 0) {
        Relay(caller, door, &telnet);
        // The caller hung up, or the door closed the line: either way the
        // door sees its carrier go.
        close(door);
    } else {
        fprintf(stderr, "vrlagate: the door's line on port %d never answered\n", doorPort);
    }
    close(caller);
    while (!ended && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ExitCodeOf(status);
}
