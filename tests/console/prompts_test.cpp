// prompts_test.cpp -- the disk prompt and the overwrite question with
// scripted keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/prompts.h"
#include "tests/support/fake_platform.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Each test scripts key codes in fake_state().keys, captures standard output around the call, and
// then checks the text, the beeps and whether keys were left over. An empty key list stands for
// console input that has ended.
class Prompts : public FakePlatformTest {};

TEST_F(Prompts, DiskPromptIsOneLineThenBeepsAndWaitsForAnyKey)
{
    fake_state().keys = {'q'};
    // Three polls find no key and the fourth does, which gives the four key_available calls
    // expected below.
    fake_state().unavailable_polls = 3;
    CaptureStdout();
    EXPECT_TRUE(prompt_for_disk(2, "A:"));
    EXPECT_EQ(GetCapturedStdout(), "Please insert disk #2 in drive A:. Press any key when ready.\n");
    EXPECT_EQ(fake_state().beeps, 1);
    EXPECT_EQ(call_count("key_available"), 4);
    EXPECT_TRUE(fake_state().keys.empty());
}

TEST_F(Prompts, DiskPromptPrintsTheNumberInDecimalAndAtMostTwoDriveCharacters)
{
    fake_state().keys = {'x'};
    CaptureStdout();
    // Only "B:" of this longer path may reach the message, and 10 must come out as two digits.
    prompt_for_disk(10, "B:\\EXTRA");
    EXPECT_EQ(GetCapturedStdout(), "Please insert disk #10 in drive B:. Press any key when ready.\n");
}

TEST_F(Prompts, ExtendedKeyEndsOneWaitWholeAndLeavesTheNextKeyForTheNextWait)
{
    // Five codes make three keys: 224 72, 0 59 and a plain z. Each wait returns the first code and
    // must also consume the second. If 72 stayed behind, the second wait would return it instead
    // of 0.
    fake_state().keys = {224, 72, 0, 59, 'z'};
    CaptureStdout();
    EXPECT_EQ(wait_for_key(), 224);
    EXPECT_EQ(wait_for_key(), 0);
    EXPECT_EQ(wait_for_key(), 'z');
    GetCapturedStdout();
    EXPECT_TRUE(fake_state().keys.empty());
}

TEST_F(Prompts, DiskPromptStopsWhenConsoleInputHasEnded)
{
    CaptureStdout();
    EXPECT_FALSE(prompt_for_disk(3, "A:"));
    EXPECT_EQ(GetCapturedStdout(),
              "Please insert disk #3 in drive A:. Press any key when ready.\n"
              "\nNo key can be read: console input has ended.\n");
    // A single read is enough to learn that input has ended; the prompt must not retry.
    EXPECT_EQ(call_count("read_key"), 1);
}

TEST_F(Prompts, OverwriteAnswerIsDecidedByTheFirstCodeOnly)
{
    struct row {
        std::vector<int> keys;
        overwrite_answer expected;
    } rows[] = {
        {{'y'}, ANSWER_YES},       {{'Y'}, ANSWER_YES},      {{'n'}, ANSWER_NO},
        {{'N'}, ANSWER_NO},        {{0, 'y'}, ANSWER_EXTENDED}, {{224, 'Y'}, ANSWER_EXTENDED},
        {{0, 'n'}, ANSWER_EXTENDED}, {{224, 72}, ANSWER_EXTENDED}, {{13}, ANSWER_OTHER},
        {{27}, ANSWER_OTHER},      {{' '}, ANSWER_OTHER},    {{'5'}, ANSWER_OTHER},
        {{'q'}, ANSWER_OTHER},     {{255}, ANSWER_OTHER},
    };
    for (const row &r : rows) {
        // Every row expects exactly one beep, so each needs fresh state rather than counts carried
        // over from the row before.
        install_fake_platform();
        fake_state().keys.assign(r.keys.begin(), r.keys.end());
        CaptureStdout();
        overwrite_answer answer = ask_overwrite("D:\\OUT\\BIG.DAT");
        std::string output = GetCapturedStdout();
        SCOPED_TRACE("first key " + std::to_string(r.keys[0]));
        EXPECT_EQ(answer, r.expected);
        EXPECT_EQ(output, "D:\\OUT\\BIG.DAT already exists.  Overwrite? (Y/N): \n");
        // For {0, 'y'} the y is the second half of an extended key: it must be consumed, yet must
        // not count as a yes.
        EXPECT_TRUE(fake_state().keys.empty()) << "a code was left for the next wait";
        EXPECT_EQ(fake_state().beeps, 1);
    }
}

TEST_F(Prompts, OverwriteQuestionCountsEndedInputAsNoAndSaysWhy)
{
    CaptureStdout();
    // With no key to read, the answer falls to the choice that keeps the existing file.
    EXPECT_EQ(ask_overwrite("OUT/BIG.DAT"), ANSWER_NO);
    EXPECT_EQ(GetCapturedStdout(),
              "OUT/BIG.DAT already exists.  Overwrite? (Y/N): \n"
              "No key can be read: console input has ended. OUT/BIG.DAT is left as it was.\n");
}

}  // namespace
