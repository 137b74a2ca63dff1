// Four nodes paging at once on one installation: four processes run the
// door's own paging (a group chat each round) against one node status file
// through real byte-range locks, round after round, while the test puts the
// four nodes back to available between rounds. Nodes 5 to 8 are callers
// who only receive: every pager tells each of them every round. A pager
// tells another pager only when it finds that node still available, which
// depends on the race; each process's own record of its writes says whom it
// told. Afterwards every notice each node was given is in its ring, whole,
// and nothing else of any record has changed. Run with the sharing module
// (record locks and the door's directory lock) and without it (the
// directory lock alone), with a clock at twenty times real pace so that the
// lock's one-second waits are short but still let the holder finish.
#include "tests/support/dos_call_log.h"
#include "tests/support/doorway_fixture.h"
#include "tests/support/hostdata_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kWhosOn[] = "HOST/MWORK/WHOSON.DAT";
enum { PAGERS = 4, NODES = 8, ROUNDS = 7 };
// Each listener gets PAGERS notices of 32 bytes a round: 896 of the ring's
// 1024 bytes after seven rounds, so nothing wraps onto unread text.

std::string Name(int node) { return (node <= PAGERS ? "P" : "C") + std::to_string(node); }
std::string Notice(int node) { return Name(node) + " on node " + std::to_string(node) + " just entered chat!\n"; }

std::string InitialFile() {
    std::vector<NodeFixture> nodes;
    for (int n = 1; n <= NODES; n++) nodes.push_back({Name(n), NS_AVAILABLE});
    std::string file = NodeFileBytes(nodes);
    for (int n = 1; n <= NODES; n++) {
        // Rings start blank, so text written past the head would show.
        file.replace((size_t)(n - 1) * NODE_RECORD + OFF_RING, 1024, 1024, '.');
    }
    return file;
}

void WaitFor(int fd) {
    char c;
    if (read(fd, &c, 1) != 1) _exit(98);
}
void Signal(int fd) {
    if (write(fd, "!", 1) != 1) _exit(97);
}

void ExitNow(int code) { _exit(code); }

// One node process: waits for each round's start, pages a group chat, says
// it is done. Writes its call log to logPath at the end.
[[noreturn]] void RunPager(bool share, const std::string& root, int node, int goFd, int doneFd,
                          const std::string& logPath) {
    hostdata_test::ResetHostData();
    // The directory lock is taken with the sharing module too, so its waits
    // run on one clock for all nodes in either case.
    SimSetTimeScale(20);
    SimSetRealTime(true);
    SimDosSetRoot(root.c_str());
    SimDosSetShare(share);
    ShareLog = LogRefusal;
    SimSetExitHook(ExitNow);
    DataFileError = DataFileDefaultError;
    doslog::Install();
    SetMainDirectory("C:\\HOST");
    DetectShare();
    DoorwayConfig = DoorwayConfigRecord();
    DoorwayConfig.maxNodes = NODES;
    DoorwayConfig.ownNode = (int16_t)node;
    DoorContext.nodeNumber = (int16_t)node;   // names this node's lock, as the door's start-up does
    memset(NodeRoster, 0, sizeof NodeRoster);
    std::string name = Name(node);
    memcpy(NodeRoster[node - 1].name, name.data(), name.size());
    NodeRoster[node - 1].status = NS_AVAILABLE;
    for (int round = 0; round < ROUNDS; round++) {
        WaitFor(goFd);
        PageNodes(0);
        Signal(doneFd);
    }
    std::string log = doslog::Serialize();
    int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, log.data(), log.size()) != (ssize_t)log.size()) _exit(96);
    close(fd);
    _exit(SimDosLocksHeld() == 0 ? 0 : 3);
}

// The record numbers a pager wrote, in order: a record write starts at its
// record's first byte.
std::vector<int> RecordsWritten(const std::vector<doslog::Call>& calls) {
    std::vector<int> records;
    for (const doslog::Call& c : calls)
        if (c.kind == SIMDOS_WRITE && c.path == "C:\\HOST\\MWORK\\WHOSON.DAT" && c.offset % NODE_RECORD == 0)
            records.push_back((int)(c.offset / NODE_RECORD) + 1);
    return records;
}

void SetStatus(const std::string& path, int node, int16_t status) {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    uint8_t bytes[2] = {(uint8_t)(status & 0xFF), (uint8_t)((uint16_t)status >> 8)};
    ASSERT_EQ(2, pwrite(fd, bytes, 2, (off_t)(node - 1) * NODE_RECORD + OFF_STATUS));
    close(fd);
}

class Load : public ::testing::TestWithParam<bool> {};

TEST_P(Load, FourNodesPagingAtOnceLoseNoNotice) {
    const bool share = GetParam();
    SimTempDir dir;
    dir.Write("HOST/SYSDAT1.DAT", std::string(4096, 'S'));
    const std::string before = InitialFile();
    dir.Write(kWhosOn, before);
    const std::string whosOnPath = dir.path + "/" + kWhosOn;

    int go[PAGERS][2], done[2];
    ASSERT_EQ(0, pipe(done));
    std::vector<pid_t> pids;
    for (int k = 0; k < PAGERS; k++) {
        ASSERT_EQ(0, pipe(go[k]));
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) RunPager(share, dir.path, k + 1, go[k][0], done[1], dir.path + "/log" + std::to_string(k + 1));
        pids.push_back(pid);
    }
    for (int round = 0; round < ROUNDS; round++) {
        for (int k = 0; k < PAGERS; k++) Signal(go[k][1]);   // all four at once
        for (int k = 0; k < PAGERS; k++) WaitFor(done[0]);
        if (round + 1 < ROUNDS)
            for (int node = 1; node <= PAGERS; node++) SetStatus(whosOnPath, node, NS_AVAILABLE);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node process ended with " << status;
    }
    for (int k = 0; k < PAGERS; k++) close(go[k][0]), close(go[k][1]);
    close(done[0]);
    close(done[1]);

    // Whom each pager told: every record it wrote but its own.
    std::map<int, std::map<int, int>> told;   // ring's node -> pager -> notices
    for (int k = 1; k <= PAGERS; k++) {
        std::vector<int> written = RecordsWritten(doslog::Parse(dir.Read("log" + std::to_string(k))));
        int own = 0;
        for (int record : written) {
            if (record == k) own++;
            else told[record][k]++;
        }
        EXPECT_EQ(ROUNDS, own) << "pager " << k << "'s own record writes";
        for (int listener = PAGERS + 1; listener <= NODES; listener++)
            EXPECT_EQ(ROUNDS, told[listener].count(k) ? told[listener][k] : 0)
                << "pager " << k << " told node " << listener;
    }

    EXPECT_FALSE(dir.Exists("HOST/MWORK/VRLADOOR.LCK")) << "the node lock was left behind";
    EXPECT_EQ("", dir.Read(kRefusalLogName)) << "no lock was broken or given up";

    const std::string after = dir.Read(kWhosOn);
    ASSERT_EQ(before.size(), after.size());
    for (int node = 1; node <= NODES; node++) {
        SCOPED_TRACE("node " + std::to_string(node));
        const std::string was = RecordOf(before, node), now = RecordOf(after, node);
        const int head = GetLe16(now, OFF_HEAD);
        const std::string ring = now.substr(OFF_RING, 1024);
        // The ring from 0 to the head: whole notices, as many from each
        // pager as it handed over, and nothing written past the head.
        std::map<int, int> found;
        size_t at = 0;
        while (at < (size_t)head) {
            bool matched = false;
            for (int k = 1; k <= PAGERS && !matched; k++) {
                std::string n = Notice(k);
                if (ring.compare(at, n.size(), n) == 0) {
                    found[k]++;
                    at += n.size();
                    matched = true;
                }
            }
            ASSERT_TRUE(matched) << "torn text at ring position " << at << ": " << ring.substr(at, 40);
        }
        EXPECT_EQ((size_t)head, at);
        EXPECT_EQ(told[node], found);
        EXPECT_EQ(std::string(1024 - head, '.'), ring.substr(head)) << "bytes past the head";
        // Name, chat node and tail as they were; reserved zeroed by the writes.
        EXPECT_EQ(was.substr(0, OFF_RING), now.substr(0, OFF_RING));
        EXPECT_EQ(GetLe16(was, OFF_TAIL), GetLe16(now, OFF_TAIL));
        EXPECT_EQ(std::string(NODE_RECORD - OFF_RESERVED, '\0'), now.substr(OFF_RESERVED));
        if (node <= PAGERS) {
            EXPECT_EQ(NS_GROUP_CHAT, GetLe16(now, OFF_STATUS));
            EXPECT_EQ(0, GetLe16(now, OFF_CHAT));
        } else {
            EXPECT_EQ(NS_AVAILABLE, GetLe16(now, OFF_STATUS));
            EXPECT_EQ((int)ROUNDS * PAGERS * (int)Notice(1).size(), head);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharingModule, Load, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Loaded" : "Absent"; });

}  // namespace
