// keldra-tool preview JOB [--files] [--stored]
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "app/job_runner.h"
#include "frame/log.h"
#include "tool/job_lookup.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

// The walk's problems (a directory that cannot be listed) go to standard
// error, not to the program's log: a preview is no run.
void LogToStandardError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The finished message is cleaned as a whole below, so control characters in a path it carries
    // are replaced too.
    const std::string text = FormatLogMessage(format, args);
    va_end(args);
    std::fprintf(stderr, "keldra-tool: %s\n", PrintableText(text).c_str());
}

// Only 1 takes the singular: 0 gives "0 files" and 1 gives "1 file".
std::string Counted(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string CountsText(uint64_t files, uint64_t bytes, uint64_t directories) {
    return Counted(files, "file", "files") + ", " + Counted(bytes, "byte", "bytes") + ", " +
           Counted(directories, "directory", "directories");
}

}  // namespace

// Nothing goes to standard output until PreviewJob has succeeded; then come the exclusions, the
// paths and the two totals, in that order.
int RunPreviewCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"files", false}, {"stored", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("preview: give one job, by its number or name");
    const std::vector<JobEntry> jobs = JobsNamed(&parsed.operands[0]);
    if (jobs.empty()) return UsageError("preview: there is no job " + parsed.operands[0]);
    // The job is passed on by number even when it was typed by name; if several jobs match, the
    // first is taken.
    const std::string job = std::to_string(jobs.front().number);
    RunPreview preview;
    // This is a request to PreviewJob, so it has to be set before the call; the fields printed
    // below are read after it.
    preview.listFiles = parsed.Has("files");
    if (!PreviewJob(job, preview, LogToStandardError)) return Failure("preview: job " + job + " cannot be read");
    for (const RunPreview::LeftOut& left : preview.leftOut)
        std::printf("Excluded %s: %s\n", left.reason.c_str(), PrintableText(left.path).c_str());
    for (const std::string& path : preview.paths)
        std::printf("%s\n", PrintableText(PrintedPath(path, parsed.Has("stored"))).c_str());
    // The preview's own totals supply the files and bytes left out, but directories are counted
    // here from the flagged entries: three entries with one flagged give "1 directory".
    const uint64_t directoriesLeftOut = static_cast<uint64_t>(std::count_if(
        preview.leftOut.begin(), preview.leftOut.end(), [](const RunPreview::LeftOut& left) { return left.directory; }));
    std::printf("Backed up: %s\n", CountsText(preview.files, preview.bytes, preview.directories).c_str());
    std::printf("Left out: %s\n",
                CountsText(preview.filesExcluded, preview.bytesExcluded, directoriesLeftOut).c_str());
    return kExitSuccess;
}
