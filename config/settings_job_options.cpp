// The current job's options beside its schedule: what it leaves out, how
// many full sets it keeps and when its health warns.
#include <algorithm>
#include <string>

#include "config/settings_file.h"
#include "platform/ini_file.h"

namespace {

std::string ExcludeKey(size_t number) { return "Exclude" + std::to_string(number); }

// Numbered keys are read until the first missing one, so the file holds no
// rule that the window cannot show.
constexpr size_t kMostRules = 1000;
constexpr int64_t kMostFullSets = 1000;
constexpr int64_t kMostMegabytes = int64_t{1} << 40;  // a million terabytes
constexpr int64_t kMostWarnDays = 3660;                // ten years

}  // namespace

void SettingsFile::LoadJobOptions() {
    excludes = Excludes{};
    const std::string section = "Job" + std::to_string(currentJobNumber);
    for (size_t number = 1; number <= kMostRules; ++number) {
        const std::string rule = platform::GetProfileString(settingsPath_, section, ExcludeKey(number), "");
        if (rule.empty()) break;
        excludes.patterns.push_back(rule);
    }
    excludes.skipCacheDirectories =
        platform::GetProfileNumber(settingsPath_, section, "SkipCacheDirectories", 0) != 0;
    // Bounded so that the sizes in bytes cannot wrap: a larger number means
    // no limit anyone has.
    const int64_t limit = platform::GetProfileNumber(settingsPath_, section, "SkipLargerThanMB", 0);
    excludes.skipLargerThanMB = limit > 0 ? static_cast<uint64_t>(std::min(limit, kMostMegabytes)) : 0;
    const int64_t kept = platform::GetProfileNumber(settingsPath_, section, "KeepFullSets", 0);
    keepFullSets = kept >= 1 && kept <= kMostFullSets ? static_cast<int32_t>(kept) : 0;
    const int64_t history = platform::GetProfileNumber(settingsPath_, section, "KeepHistoryGB", 0);
    keepHistoryGB = history > 0 ? static_cast<uint64_t>(std::min(history, kMostMegabytes >> 10)) : 0;
    const int64_t warn = platform::GetProfileNumber(settingsPath_, section, "WarnAfterDays", 0);
    warnAfterDays = warn >= 1 && warn <= kMostWarnDays ? static_cast<int32_t>(warn) : 0;
}

int32_t SettingsFile::FullSetsKept() const {
    if (keepFullSets > 0) return keepFullSets;
    return schedule.makeBackupOfLastFull ? 2 : 1;
}

void SettingsFile::SaveJobOptions() {
    const std::string section = "Job" + std::to_string(currentJobNumber);
    size_t number = 1;
    for (const std::string& rule : excludes.patterns)
        if (!rule.empty()) Write(section, ExcludeKey(number++), rule);
    // Rules removed since the last save.
    for (; !Read(section, ExcludeKey(number)).empty(); ++number) RemoveKey(section, ExcludeKey(number));
    // Only a job that chose them carries the keys, so older files read as before.
    if (excludes.skipCacheDirectories || !Read(section, "SkipCacheDirectories").empty())
        Write(section, "SkipCacheDirectories", excludes.skipCacheDirectories ? "1" : "0");
    const auto writeOrRemove = [&](const char* key, uint64_t value) {
        if (value > 0) Write(section, key, std::to_string(value));
        else if (!Read(section, key).empty()) RemoveKey(section, key);
    };
    writeOrRemove("SkipLargerThanMB", excludes.skipLargerThanMB);
    writeOrRemove("KeepFullSets", static_cast<uint64_t>(std::max(keepFullSets, 0)));
    writeOrRemove("KeepHistoryGB", keepHistoryGB);
    writeOrRemove("WarnAfterDays", static_cast<uint64_t>(std::max(warnAfterDays, 0)));
}
