// Which run ends reach the desktop, and in what words.
#include <gtest/gtest.h>

#include "app/run_notice.h"

namespace {

TEST(RunNoticeTest, TheChoiceAndTheEndDecideWhetherToNotify) {
    struct Case {
        RunEnd end;
        bool failures, always, never;
    };
    const Case cases[] = {
        {RunEnd::kNotRun, false, false, false},         {RunEnd::kFinished, false, true, false},
        {RunEnd::kStoppedByUser, false, true, false},   {RunEnd::kLeftOut, true, true, false},
        {RunEnd::kFailed, true, true, false},           {RunEnd::kDamaged, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.end));
        EXPECT_EQ(ShouldNotify(NotifyChoice::kFailures, c.end), c.failures);
        EXPECT_EQ(ShouldNotify(NotifyChoice::kAlways, c.end), c.always);
        EXPECT_EQ(ShouldNotify(NotifyChoice::kNever, c.end), c.never);
    }
}

TEST(RunNoticeTest, TheKeyReadsAnyCaseAndFallsBackToFailures) {
    const std::pair<const char*, NotifyChoice> cases[] = {
        {"always", NotifyChoice::kAlways}, {"NEVER", NotifyChoice::kNever}, {"failures", NotifyChoice::kFailures},
        {"", NotifyChoice::kFailures},     {"sometimes", NotifyChoice::kFailures},
    };
    for (const auto& [text, choice] : cases) {
        EXPECT_EQ(NotifyChoiceOf(text), choice) << text;
        EXPECT_EQ(NotifyChoiceOf(NotifyChoiceText(choice)), choice);
    }
}

TEST(RunNoticeTest, TheWordsNameTheJobAndTheReason) {
    struct Case {
        RunOutcome outcome;
        const char* summary;
        const char* body;
    };
    const Case cases[] = {
        {{RunEnd::kFailed, "1", "Documents", "the disk is full", 0, 0, 0}, "Backup of 'Documents' failed",
         "the disk is full"},
        {{RunEnd::kFailed, "1", "Documents", "", 0, 0, 0}, "Backup of 'Documents' failed", "The log says why."},
        {{RunEnd::kFailed, "7", "", "", 0, 0, 0}, "There is no job 7", "A scheduled run names a job that is gone."},
        {{RunEnd::kDamaged, "1", "Documents", "The catalog is damaged", 0, 0, 0},
         "The backup set of 'Documents' is damaged", "The catalog is damaged. Every run stops until it is salvaged."},
        {{RunEnd::kLeftOut, "1", "Documents", "share \\\\NAS\\HOME unreachable", 0, 0, 1},
         "Backup of 'Documents' left something out", "1 item left out: share \\\\NAS\\HOME unreachable"},
        {{RunEnd::kFinished, "1", "Documents", "", 12, 3 * 1024 * 1024 + 1024 * 512, 0},
         "Backup of 'Documents' finished", "12 files, 3.5 MB stored"},
        {{RunEnd::kFinished, "1", "Documents", "", 1, 10, 0}, "Backup of 'Documents' finished",
         "1 files, 10 bytes stored"},
    };
    for (const Case& c : cases) {
        const RunNotice notice = NoticeOf(c.outcome);
        EXPECT_EQ(notice.summary, c.summary);
        EXPECT_EQ(notice.body, c.body);
    }
}

}  // namespace
