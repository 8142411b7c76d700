// The unit-test program's entry point: GoogleTest's own, plus standard output
// pushed out at every test start and result. A Windows test program run under
// Wine prints through a fully buffered pipe; without the flushes a program that
// dies in a test leaves no line at all, which scripts/wine-run could not tell
// from Wine failing to start it (the one case it runs again).
//
// The tests sign their documents with the DEMO key (demo/keys): the program
// trusts it for its whole run, whatever key this build compiled in.

#include <gtest/gtest.h>

#include <cstdio>

#include "fakes/trust_demo_key.h"

namespace {

class FlushingListener : public testing::EmptyTestEventListener {
  void OnTestProgramStart(const testing::UnitTest&) override { std::fflush(stdout); }
  void OnTestStart(const testing::TestInfo&) override { std::fflush(stdout); }
  void OnTestPartResult(const testing::TestPartResult&) override { std::fflush(stdout); }
  void OnTestEnd(const testing::TestInfo&) override { std::fflush(stdout); }
};

}  // namespace

int main(int argc, char** argv) {
  const cvca::fakes::TrustDemoKey trustDemoKey;
  testing::InitGoogleTest(&argc, argv);
  // Appended after the default printer, so each flush follows its line.
  testing::UnitTest::GetInstance()->listeners().Append(new FlushingListener);
  return RUN_ALL_TESTS();
}
