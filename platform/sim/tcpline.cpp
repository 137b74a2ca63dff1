// The interactive run's line: a TCP listener on 127.0.0.1. The line has
// carrier while a client is connected; the client's bytes reach the door as
// the peer's, and the door's bytes go to the client. Polled from an idle
// hook, which the core runs in real-time mode.
#include "platform/sim/serial.h"
#include "platform/sim/serialhw.h"
#include "platform/sim/sim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// All the state sits in one static record shared by the idle hook, the output hook and the public
// calls. A poll accepts a client if there is none, queues its input on the serial line, sends what
// the output hook has collected, and then brings carrier into step with the connection. A
// descriptor of -1 means closed; the hooks test for it, so the idle hook can stay registered after
// the listener is gone.
struct Bridge {
    int listenFd = -1;
    int clientFd = -1;
    int port = 0;
    int com = 0;          // 0: the line the door uses
    std::string toClient;
    bool hookAdded = false;
};

Bridge bridge;

// With com 0 the answer can change during a connection: the UART code moves the line in use when a
// nonzero IER is written on another port.
int BridgedLine() { return bridge.com ? bridge.com : SimSerialLineInUse(); }

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

void DropClient() {
    if (bridge.clientFd >= 0) close(bridge.clientFd);
    bridge.clientFd = -1;
    // Unsent output is dropped too, or the next client would receive it.
    bridge.toClient.clear();
}

void Accept() {
    int fd = accept(bridge.listenFd, nullptr, nullptr);
    if (fd < 0) return;
    // ReadClient loops until recv would block, so a blocking descriptor would stall the simulation
    // as soon as the client fell silent.
    SetNonBlocking(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    bridge.clientFd = fd;
}

void ReadClient() {
    char buffer[512];
    for (;;) {
        ssize_t n = recv(bridge.clientFd, buffer, sizeof buffer, 0);
        if (n > 0) {
            SimLineSend(BridgedLine(), std::string(buffer, (size_t)n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) DropClient();
        return;
    }
}

void WriteClient() {
    while (!bridge.toClient.empty()) {
        ssize_t n = send(bridge.clientFd, bridge.toClient.data(), bridge.toClient.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bridge.toClient.erase(0, (size_t)n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        DropClient();
        return;
    }
}

void Poll() {
    if (bridge.listenFd < 0) return;
    if (bridge.clientFd < 0) Accept();
    if (bridge.clientFd >= 0) ReadClient();
    if (bridge.clientFd >= 0) WriteClient();
    bool connected = bridge.clientFd >= 0;
    if (SimLineCarrierUp(BridgedLine()) != connected) SimLineSetCarrier(BridgedLine(), connected);
}

void ToClient(int com, uint8_t c) {
    if (bridge.clientFd >= 0 && com == BridgedLine()) bridge.toClient.push_back((char)c);
}

}  // namespace

bool SimSerialListenTcp(int port, int com) {
    // Closing first frees the port for a second call with the same number; a failure below then
    // leaves no listener at all.
    SimSerialCloseTcp();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&address, sizeof address) < 0 || listen(fd, 1) < 0) {
        close(fd);
        return false;
    }
    SetNonBlocking(fd);
    socklen_t length = sizeof address;
    // For port 0 the system picks a free port, and only getsockname tells which.
    getsockname(fd, (sockaddr*)&address, &length);
    bridge.port = ntohs(address.sin_port);
    bridge.listenFd = fd;
    bridge.com = (com >= 1 && com <= 4) ? com : 0;
    SimLineSetOutputHook(ToClient);
    if (!bridge.hookAdded) {
        bridge.hookAdded = true;
        SimAddIdleHook(Poll);
    }
    // SimUartReset leaves carrier up, so it is lowered here until a client connects.
    SimLineSetCarrier(BridgedLine(), false);
    return true;
}

int SimSerialTcpPort() { return bridge.listenFd >= 0 ? bridge.port : 0; }

bool SimSerialTcpConnected() { return bridge.clientFd >= 0; }

void SimSerialCloseTcp() {
    DropClient();
    if (bridge.listenFd >= 0) close(bridge.listenFd);
    bridge.listenFd = -1;
    SimLineSetOutputHook(nullptr);
}
