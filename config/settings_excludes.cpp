// The current job's exclude keys in the settings file.
#include <string>

#include "config/settings_file.h"
#include "platform/ini_file.h"

namespace {

std::string ExcludeKey(size_t number) { return "Exclude" + std::to_string(number); }

// Numbered keys are read until the first missing one, so the file holds no
// rule that the window cannot show.
constexpr size_t kMostRules = 1000;

}  // namespace

void SettingsFile::LoadExcludes() {
    excludes = Excludes{};
    const std::string section = "Job" + std::to_string(currentJobNumber);
    for (size_t number = 1; number <= kMostRules; ++number) {
        const std::string rule = platform::GetProfileString(settingsPath_, section, ExcludeKey(number), "");
        if (rule.empty()) break;
        excludes.patterns.push_back(rule);
    }
    excludes.skipCacheDirectories =
        platform::GetProfileNumber(settingsPath_, section, "SkipCacheDirectories", 0) != 0;
    const int64_t limit = platform::GetProfileNumber(settingsPath_, section, "SkipLargerThanMB", 0);
    excludes.skipLargerThanMB = limit > 0 ? static_cast<uint64_t>(limit) : 0;
}

void SettingsFile::SaveExcludes() {
    const std::string section = "Job" + std::to_string(currentJobNumber);
    size_t number = 1;
    for (const std::string& rule : excludes.patterns)
        if (!rule.empty()) Write(section, ExcludeKey(number++), rule);
    // Rules removed since the last save.
    for (; !Read(section, ExcludeKey(number)).empty(); ++number) RemoveKey(section, ExcludeKey(number));
    // Only a job that chose them carries the keys, so older files read as before.
    if (excludes.skipCacheDirectories || !Read(section, "SkipCacheDirectories").empty())
        Write(section, "SkipCacheDirectories", excludes.skipCacheDirectories ? "1" : "0");
    if (excludes.skipLargerThanMB > 0) Write(section, "SkipLargerThanMB", std::to_string(excludes.skipLargerThanMB));
    else if (!Read(section, "SkipLargerThanMB").empty()) RemoveKey(section, "SkipLargerThanMB");
}
