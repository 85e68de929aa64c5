// Which run ends reach the desktop, and in what words.
#include <gtest/gtest.h>

#include "app/run_notice.h"
#include "frame/command_line.h"

namespace {

// Each row pairs one way a run can end with the answer expected under each of the three choices. A
// run that did not take place notifies under none of them. A finished or user-stopped run notifies
// only under kAlways. The left-out, failed and damaged ends notify under kFailures as well, and
// kNever silences all six.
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
        // The rows carry no label, so the number of the end is attached to any failure of the
        // three checks below.
        SCOPED_TRACE(static_cast<int>(c.end));
        EXPECT_EQ(ShouldNotify(NotifyChoice::kFailures, c.end), c.failures);
        EXPECT_EQ(ShouldNotify(NotifyChoice::kAlways, c.end), c.always);
        EXPECT_EQ(ShouldNotify(NotifyChoice::kNever, c.end), c.never);
    }
}

// Matching ignores case, as "NEVER" shows. Empty text and an unknown word such as "sometimes" both
// give kFailures, so a mistyped setting still reports failed runs.
TEST(RunNoticeTest, TheKeyReadsAnyCaseAndFallsBackToFailures) {
    const std::pair<const char*, NotifyChoice> cases[] = {
        {"always", NotifyChoice::kAlways}, {"NEVER", NotifyChoice::kNever}, {"failures", NotifyChoice::kFailures},
        {"", NotifyChoice::kFailures},     {"sometimes", NotifyChoice::kFailures},
    };
    for (const auto& [text, choice] : cases) {
        EXPECT_EQ(NotifyChoiceOf(text), choice) << text;
        // The text written for a choice has to read back as the same choice, so the two functions
        // must change together when a spelling changes.
        EXPECT_EQ(NotifyChoiceOf(NotifyChoiceText(choice)), choice);
    }
}

// The outcomes are filled by position: end, job number as text, job name, reason, files, bytes and
// items left out. Neighbouring members share a type, so reordering RunOutcome could still compile
// while putting a reason where the name belongs.
TEST(RunNoticeTest, TheWordsNameTheJobAndTheReason) {
    struct Case {
        RunOutcome outcome;
        const char* summary;
        const char* body;
    };
    // An empty reason is replaced by a pointer to the log, and a failure with an empty job name is
    // reported by its number, as with job 7. The size 3 * 1024 * 1024 + 1024 * 512 is 3670016
    // bytes, which is 3.5 MB in units of 1048576, while 10 stays in bytes. One file or item takes
    // the singular.
    const Case cases[] = {
        {{RunEnd::kFailed, "1", "Documents", "the disk is full", 0, 0, 0}, "Backup of 'Documents' failed",
         "the disk is full"},
        {{RunEnd::kFailed, "1", "Documents", "", 0, 0, 0}, "Backup of 'Documents' failed", "The log says why."},
        {{RunEnd::kFailed, "7", "", "", 0, 0, 0}, "There is no job 7", "A scheduled run names a job that is gone."},
        {{RunEnd::kDamaged, "1", "Documents", "The catalog is damaged", 0, 0, 0},
         "The backup set of 'Documents' is damaged", "The catalog is damaged. Runs stop until the set is salvaged."},
        {{RunEnd::kLeftOut, "1", "Documents", "share \\\\NAS\\HOME unreachable", 0, 0, 1},
         "Backup of 'Documents' left something out", "1 item left out: share \\\\NAS\\HOME unreachable"},
        {{RunEnd::kFinished, "1", "Documents", "", 12, 3 * 1024 * 1024 + 1024 * 512, 0},
         "Backup of 'Documents' finished", "12 files, 3.5 MB stored"},
        {{RunEnd::kFinished, "1", "Documents", "", 1, 10, 0}, "Backup of 'Documents' finished",
         "1 file, 10 bytes stored"},
    };
    for (const Case& c : cases) {
        const RunNotice notice = NoticeOf(c.outcome);
        EXPECT_EQ(notice.summary, c.summary);
        EXPECT_EQ(notice.body, c.body);
    }
}

// What the run did, as the runner tells it, read as one of the ends.
TEST(RunNoticeTest, TheRunsResultAndExitStatusGiveTheOutcome) {
    // Builds the result of a job that was found, with only the state varying. The cases below add
    // the one or two members that make them different.
    const auto ran = [](const char* state) {
        JobRunResult r;
        r.found = true;
        r.jobName = "Documents";
        r.status.state = state;
        return r;
    };
    // Has the same state and exit code as `full` below. A set damagedSince goes with kDamaged,
    // where a plain failure gives kFailed.
    JobRunResult damaged = ran(kRunFailed);
    damaged.status.damagedSince = 1;
    damaged.status.reason = "The catalog is damaged";
    JobRunResult full = ran(kRunFailed);
    full.status.reason = "the disk is full";
    JobRunResult leftOut = ran(kRunFinished);
    leftOut.status.leftOutShares = 1;
    leftOut.status.leftOutText = "\\\\NAS\\HOME";
    // The empty state and the failing exit code also occur in the "could not start" row. The
    // alreadyRunning flag turns that failure into kNotRun, which notifies nobody.
    JobRunResult busy = ran("");
    busy.alreadyRunning = true;
    // Left as constructed, without the found flag and the name that `ran` sets. The outcome then
    // has no job name and no reason, the form NoticeOf words as a missing job.
    JobRunResult noJob;
    struct Case {
        const char* what;
        JobRunResult result;
        int exitCode;
        RunEnd end;
        std::string reason;
    };
    // State and exit code are read together. An empty state with kExitFinished means nothing was
    // due, while with kExitRunFailed it means the run never got going, and a fixed reason is
    // supplied because the status has none.
    const Case cases[] = {
        {"finished", ran(kRunFinished), kExitFinished, RunEnd::kFinished, ""},
        {"no backup today", ran(""), kExitFinished, RunEnd::kNotRun, ""},
        {"stopped by the user", ran(kRunStopped), kExitFinished, RunEnd::kStoppedByUser, ""},
        {"failed", full, kExitRunFailed, RunEnd::kFailed, "the disk is full"},
        {"damaged", damaged, kExitRunFailed, RunEnd::kDamaged, "The catalog is damaged"},
        {"left out", leftOut, kExitLeftOut, RunEnd::kLeftOut, "\\\\NAS\\HOME"},
        {"already running", busy, kExitRunFailed, RunEnd::kNotRun, ""},
        {"could not start", ran(""), kExitRunFailed, RunEnd::kFailed, "The run could not start; the log says why."},
        {"no such job", noJob, kExitRunFailed, RunEnd::kFailed, ""},
    };
    for (const Case& c : cases) {
        const RunOutcome outcome = OutcomeOfRun("4", c.result, c.exitCode);
        EXPECT_EQ(outcome.end, c.end) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what;
        EXPECT_EQ(outcome.jobName, c.result.found ? "Documents" : "") << c.what;
        EXPECT_EQ(outcome.itemsLeftOut, c.result.status.LeftOut()) << c.what;
    }
}

}  // namespace
