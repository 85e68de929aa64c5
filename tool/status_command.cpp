// keldra-tool status [JOB]: how safe each job is, for a person or a
// monitoring script (exit 0 when every job shown is healthy, 1 when one is not).
#include <cstdio>

#include "engine/backup/job_health.h"
#include "platform/local_time.h"
#include "tool/job_lookup.h"
#include "tool/local_time_text.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"

namespace {

std::string TimeText(int64_t when) { return LocalTimeText(platform::FileTimeFromUnix(when, 0)); }

std::string StoredText(uint64_t files, uint64_t bytes) {
    return "stored " + std::to_string(files) + (files == 1 ? " file, " : " files, ") + std::to_string(bytes) +
           " bytes";
}

void PrintHealth(const JobEntry& job, const JobHealth& h) {
    std::printf("Job %d '%s': %s\n", job.number, PrintableText(job.name).c_str(),
                h.Healthy() ? "healthy" : "not healthy");
    for (const std::string& line : HealthMessages(h)) std::printf("  %s\n", PrintableText(line).c_str());
    if (!h.statusProblem.empty()) {
        std::printf("  Last run: unknown\n");
    } else if (!h.ran) {
        std::printf("  Last run: none\n");
    } else if (h.running) {
        std::printf("  Last run: running since %s\n", TimeText(h.lastStarted).c_str());
    } else {
        std::string line = h.lastState + " " + TimeText(h.lastEnded) + ", " +
                           StoredText(h.lastFilesStored, h.lastBytesStored) + ", left out " +
                           std::to_string(h.lastLeftOut);
        if (!h.lastReason.empty()) line += " (" + h.lastReason + ")";
        std::printf("  Last run: %s\n", PrintableText(line).c_str());
    }
    if (h.lastGoodTime != 0)
        std::printf("  Last good run: %s, %s\n", TimeText(h.lastGoodTime).c_str(),
                    StoredText(h.lastGoodFiles, h.lastGoodBytes).c_str());
    else
        std::printf("  Last good run: none\n");
    std::printf("  Next run: %s\n", h.nextRun != 0 ? TimeText(h.nextRun).c_str() : "none scheduled within a year");
    switch (h.set) {
        case SetState::Sound: std::printf("  Backup set: sound as of %s\n", TimeText(h.setCheckedAt).c_str()); break;
        case SetState::Damaged:
            std::printf("  Backup set: damaged since %s (%s)\n", TimeText(h.damagedSince).c_str(),
                        PrintableText(h.damage).c_str());
            break;
        case SetState::Unknown: std::printf("  Backup set: not checked yet\n"); break;
    }
}

}  // namespace

int RunStatusCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() > 1) return UsageError("status: too many arguments");
    const std::string* wanted = parsed.operands.empty() ? nullptr : &parsed.operands.front();
    const std::vector<JobEntry> jobs = JobsNamed(wanted);
    if (jobs.empty()) return wanted ? UsageError("status: there is no job " + *wanted) : Failure("there are no jobs");
    const int64_t now = SecondsSinceEpoch();
    bool healthy = true;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (i > 0) std::printf("\n");
        const JobHealth health = LoadJobHealth(jobs[i].number, jobs[i].name, now);
        PrintHealth(jobs[i], health);
        healthy = healthy && health.Healthy();
    }
    std::fflush(stdout);
    return healthy ? kExitSuccess : kExitFailure;
}
