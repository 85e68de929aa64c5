// keldra-tool preview JOB [--files] [--stored]
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "app/job_runner.h"
#include "config/settings_file.h"
#include "frame/log.h"
#include "platform/ini_file.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

// The walk's problems (a directory that cannot be listed) go to standard
// error, not to the program's log: a preview is no run.
void LogToStandardError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatLogMessage(format, args);
    va_end(args);
    std::fprintf(stderr, "keldra-tool: %s\n", PrintableText(text).c_str());
}

// The job's number in "Jobs": `typed` itself, or the number of the job so
// named. Empty when there is none.
std::string JobNumberOf(const std::string& typed) {
    const std::string path = SettingsFile().SettingsPath();
    for (const std::string& number : platform::GetProfileKeys(path, "Jobs"))
        if (number == typed || platform::GetProfileString(path, "Jobs", number, "") == typed) return number;
    return {};
}

}  // namespace

int RunPreviewCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"files", false}, {"stored", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("preview: give one job, by its number or name");
    const std::string job = JobNumberOf(parsed.operands[0]);
    if (job.empty()) return Failure("preview: no job " + parsed.operands[0] + " in the settings");
    RunPreview preview;
    preview.listFiles = parsed.Has("files");
    if (!PreviewJob(job, preview, LogToStandardError)) return Failure("preview: job " + job + " cannot be read");
    for (const RunPreview::LeftOut& left : preview.leftOut)
        std::printf("Excluded %s: %s\n", left.reason.c_str(), PrintableText(left.path).c_str());
    for (const std::string& path : preview.paths)
        std::printf("%s\n", PrintableText(PrintedPath(path, parsed.Has("stored"))).c_str());
    std::printf("Backed up: %" PRIu64 " files, %" PRIu64 " bytes, %" PRIu64 " directories\n", preview.files,
                preview.bytes, preview.directories);
    std::printf("Left out: %" PRIu64 " files, %" PRIu64 " bytes, %zu directories\n", preview.filesExcluded,
                preview.bytesExcluded,
                static_cast<size_t>(std::count_if(preview.leftOut.begin(), preview.leftOut.end(),
                                                  [](const RunPreview::LeftOut& left) { return left.directory; })));
    return kExitSuccess;
}
