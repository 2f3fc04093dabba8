// One question per operation: which answer holds for how long.
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "common/Platform.h"
#include "diskio/ReadFaults.h"

namespace {

// Checks how long an answer about an unreadable sector stays in force. TAnswers installs itself as
// the message receiver, replies from a script and keeps the question texts, so a test can count
// how often the user was asked. Fail reports a failure of one sector, and the run and operation
// objects alive at that moment form the scope that remembers the answer. They are therefore
// declared in nested blocks, where leaving the block ends the operation.
class TAnswers : public IMessages {
 public:
  explicit TAnswers(std::deque<TMsgResult> answers) : Answers(std::move(answers)) {
    SetMessages(this);
  }
  ~TAnswers() override { SetMessages(nullptr); }
  TMsgResult Show(TMsgKind, TMsgButtons buttons, const std::string&,
                  const std::string& text) override {
    EXPECT_EQ(buttons, TMsgButtons::ReadError);
    Texts.push_back(text);
    if (Answers.empty()) return TMsgResult::Cancel;
    const TMsgResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::deque<TMsgResult> Answers;
  std::vector<std::string> Texts;
};

TReadFaultDecision Fail(uint64_t sector) {
  return DecideReadFault("/dev/sdb", sector, EIO);
}

TEST(ReadFaults, TheQuestionSpeaksOfTheDeviceSectorAndReason) {
  EXPECT_EQ(ReadFaultText("/dev/sdb", 80952, EIO),
            "Cannot read sector 80952 of /dev/sdb (input/output error).");
  // An error code of 0 gives the same wording as EIO.
  EXPECT_EQ(ReadFaultText("card.img", 7, 0),
            "Cannot read sector 7 of card.img (input/output error).");
}

TEST(ReadFaults, SkippingAFileHoldsForThatFileOnly) {
  TAnswers answers({TMsgResult::SkipFile, TMsgResult::SkipFile});
  TReadFaultRun run;
  {
    TReadFaultOperation file;
    EXPECT_EQ(Fail(10), TReadFaultDecision::Skip);
    EXPECT_EQ(Fail(11), TReadFaultDecision::Skip);
    EXPECT_EQ(Fail(12), TReadFaultDecision::Skip);
    EXPECT_EQ(file.SkippedSectors(), 3u);
  }
  TReadFaultOperation next;
  EXPECT_EQ(Fail(90), TReadFaultDecision::Skip);
  // Four failures but two questions: sectors 11 and 12 reuse the answer given for sector 10, and
  // sector 90 belongs to a new operation.
  EXPECT_EQ(answers.Texts.size(), 2u);
  // The run adds up its operations, 3 and 1.
  EXPECT_EQ(run.SkippedSectors(), 4u);
}

TEST(ReadFaults, SkippingAllHoldsForTheWholeRunAndNestedRuns) {
  TAnswers answers({TMsgResult::SkipAll});
  TReadFaultRun run;
  {
    TReadFaultOperation file;
    EXPECT_EQ(Fail(10), TReadFaultDecision::Skip);
  }
  TReadFaultRun inner;
  TReadFaultOperation other;
  // The script is empty by now and would answer Cancel, so Skip can only come from the remembered
  // answer.
  EXPECT_EQ(Fail(20), TReadFaultDecision::Skip);
  EXPECT_EQ(answers.Texts.size(), 1u);
}

TEST(ReadFaults, RetryAsksAgainAndCancelEndsTheRun) {
  TAnswers answers({TMsgResult::Retry, TMsgResult::Cancel});
  TReadFaultRun run;
  {
    TReadFaultOperation file;
    EXPECT_EQ(Fail(10), TReadFaultDecision::Retry);
    // Retry is not remembered, so the same sector is asked about again.
    EXPECT_EQ(Fail(10), TReadFaultDecision::Fail);
    EXPECT_TRUE(file.Cancelled());
  }
  TReadFaultOperation next;
  // The cancelled run fails this sector without a third question.
  EXPECT_EQ(Fail(30), TReadFaultDecision::Fail);
  EXPECT_TRUE(run.Cancelled());
  EXPECT_EQ(answers.Texts.size(), 2u);
}

TEST(ReadFaults, OutsideAnyRunEachFailureIsItsOwnQuestion) {
  TAnswers answers({TMsgResult::SkipAll, TMsgResult::Cancel, TMsgResult::SkipFile});
  // With no run to hold it, even SkipAll covers this one failure, and sector 2 is asked about
  // anew.
  EXPECT_EQ(Fail(1), TReadFaultDecision::Skip);
  EXPECT_EQ(Fail(2), TReadFaultDecision::Fail);
  EXPECT_EQ(Fail(3), TReadFaultDecision::Skip);
  EXPECT_EQ(answers.Texts.size(), 3u);
}

}  // namespace
