// Several nodes on one installation: separate processes sharing the node
// status file through real byte-range locks.
#include "tests/support/hostdata_test.h"

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace hostdata_test;

namespace {

// A node that fails ends here, after its exit routines, as the program would.
void ExitNow(int code) { _exit(code); }

class NodesTest : public HostDataTest {
protected:
    void SetUp() override {
        HostDataTest::SetUp();
        std::string node1(4096, '\0'), node2(4096, '\0');
        node1.replace(0, 3, "ANN");
        node2.replace(0, 3, "BOB");
        dir.Write("BBS/MWORK/WHOSON.DAT", node1 + node2);
    }

    // A node process: the machine as a fresh run of the program finds it,
    // SHARE loaded. Its exit code is what body returns.
    pid_t StartNode(const std::function<int()>& body) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            ResetHostData();
            SimDosSetRoot(dir.path.c_str());
            SimDosSetShare(true);
            SetMainDirectory("C:\\BBS");
            DataFileError = DataFileDefaultError;
            SimSetExitHook(ExitNow);
            DetectShare();
            _exit(body());
        }
        return pid;
    }
    static int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string NodeRecord(int n) const {
        return dir.Read("BBS/MWORK/WHOSON.DAT").substr((size_t)(n - 1) * 4096, 4096);
    }
    static uint16_t Head(const std::string& record) {
        return (uint16_t)((uint8_t)record[1089] | ((uint8_t)record[1090] << 8));
    }
};

// Blocks until the other side writes a byte (or closes the pipe).
void WaitFor(int fd) {
    char c;
    if (read(fd, &c, 1) < 0) _exit(98);
}
void Signal(int fd) {
    if (write(fd, "!", 1) != 1) _exit(97);
}

TEST_F(NodesTest, TwoNodesAppendingToOneRingLoseNothing) {
    const int kNotices = 120;   // two writers, 4 bytes each: 960 of the 1024
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> nodes;
    for (char who : {'A', 'B'}) {
        nodes.push_back(StartNode([=] {
            close(go[1]);
            WaitFor(go[0]);
            // Every fourth notice on a fresh open, as the doorway opens the
            // file around each use; the others back to back.
            for (int i = 0; i < kNotices; ++i) {
                char notice[8];
                snprintf(notice, sizeof notice, "%c%02d\n", who, i % 100);
                if (i % 4 == 0) WhosOn.Open();
                WhosOn.AppendMessage(2, notice);
            }
            WhosOn.file.Close();
            return 0;
        }));
    }
    close(go[0]);
    close(go[1]);  // both start at once
    for (pid_t pid : nodes) EXPECT_EQ(Wait(pid), 0);

    std::string record = NodeRecord(2);
    ASSERT_EQ(Head(record), 2 * kNotices * 4);
    std::string ring = record.substr(61, 1024);
    int next[2] = {0, 0};
    for (int at = 0; at < 2 * kNotices * 4; at += 4) {
        std::string notice = ring.substr((size_t)at, 4);
        ASSERT_TRUE(notice[0] == 'A' || notice[0] == 'B') << "torn at " << at << ": " << notice;
        int who = notice[0] - 'A';
        char expected[8];
        snprintf(expected, sizeof expected, "%c%02d\n", notice[0], next[who] % 100);
        ASSERT_EQ(notice, expected) << "at " << at;
        next[who]++;
    }
    EXPECT_EQ(next[0], kNotices);
    EXPECT_EQ(next[1], kNotices);
    EXPECT_EQ(record.substr(1093), std::string(3003, '\0'));
    EXPECT_EQ(NodeRecord(1).substr(0, 4), std::string("ANN\0", 4));
}

// One node holds node 1's record from its read to its write; another node
// reading it meanwhile waits, then sees what the holder wrote.
TEST_F(NodesTest, ReaderWaitsForTheNodeHoldingTheRecord) {
    int locked[2], result[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(result), 0);
    pid_t holder = StartNode([=] {
        WhosOn.Open();
        HoldRecordLock = 1;
        WhosOn.file.ReadRecord(1);
        Signal(locked[1]);
        usleep(300 * 1000);
        strcpy(WhosOn.file.record.userName, "HOLDER");
        WhosOn.file.WriteRecord(1);
        return SimDosLocksHeld() == 0 ? 0 : 3;
    });
    WaitFor(locked[0]);
    pid_t reader = StartNode([=] {
        WhosOn.Open();
        WhosOn.file.ReadRecord(1);
        std::string name = WhosOn.file.record.userName;
        if (write(result[1], name.data(), name.size()) < 0) return 4;
        WhosOn.AppendMessage(1, "hi\n");
        return 0;
    });
    close(result[1]);
    std::string seen;
    char buffer[64];
    ssize_t n;
    while ((n = read(result[0], buffer, sizeof buffer)) > 0) seen.append(buffer, (size_t)n);
    EXPECT_EQ(Wait(holder), 0);
    EXPECT_EQ(Wait(reader), 0);
    EXPECT_EQ(seen, "HOLDER");
    std::string record = NodeRecord(1);
    EXPECT_EQ(record.substr(0, 7), std::string("HOLDER\0", 7));
    EXPECT_EQ(record.substr(61, 3), "hi\n");
    EXPECT_EQ(Head(record), 3);
    close(locked[0]);
    close(locked[1]);
    close(result[0]);
}

}  // namespace
