// The unit and scenario tests' main: every test starts from the program's
// load values, as a freshly loaded door does, whatever ran before it (tests
// run in any order, shuffled too). The simulated PC is each test's own to
// reset; whole-program runs reset both in their child.
#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

struct FromLoadValues : ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ProgramReset(); }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FromLoadValues);
    return RUN_ALL_TESTS();
}
