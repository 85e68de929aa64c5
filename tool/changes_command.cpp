// keldra-tool changes CATALOG [FROM TO] [--stored]
#include <cinttypes>
#include <cstdio>

#include "engine/set/catalog_search.h"
#include "tool/job_lookup.h"
#include "tool/local_time_text.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

// Run times are held as local FILETIMEs while LocalTimeText takes UTC, so the value goes to UTC
// here and LocalTimeText turns it back.
std::string StoredTimeText(uint64_t local) { return LocalTimeText(platform::LocalFileTimeToUtc(local)); }

// A moment: a run's number (its end) or a local time. False when `text` is
// neither.
bool MomentOf(const std::string& text, const std::vector<CatalogRun>& runs, uint64_t& utc) {
    // Digits alone are taken as a run number and never tried as a time, so a wrong number fails at
    // once.
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        // Nine digits fit any unsigned long, so stoul cannot throw here.
        const size_t number = std::stoul(text.substr(0, 9));
        // Run numbers count from 1: with three runs, "3" picks runs[2], while "0" and "4" are
        // refused.
        if (number < 1 || number > runs.size()) return false;
        utc = platform::LocalFileTimeToUtc(runs[number - 1].last);
        return true;
    }
    platform::SystemTime local{};
    platform::FileTime fileTime = 0;
    if (!ParseLocalTimeText(text, local) || !platform::FileTimeFromSystemTime(local, fileTime)) return false;
    utc = platform::LocalFileTimeToUtc(fileTime);
    return true;
}

}  // namespace

int RunChangesCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"stored", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.empty()) return UsageError("changes: no catalog given");
    // One operand lists the runs and three compare two moments; a single moment has nothing to be
    // compared with.
    if (parsed.operands.size() != 1 && parsed.operands.size() != 3)
        return UsageError("changes: give a catalog, or a catalog and two moments");
    const std::string path = CatalogNamed(parsed.operands[0]);
    std::vector<CatalogRun> runs;
    if (!RunsOf(path, runs, error)) return Failure(CatalogOpenProblem(path, error));
    if (parsed.operands.size() == 1) {
        // The number printed first, i + 1, is the one MomentOf accepts as FROM or TO.
        for (size_t i = 0; i < runs.size(); ++i)
            std::printf("%zu\t%s\t%s\t%d\t%" PRIu64 "\n", i + 1, StoredTimeText(runs[i].first).c_str(),
                        StoredTimeText(runs[i].last).c_str(), runs[i].files, runs[i].bytes);
        return kExitSuccess;
    }
    uint64_t from = 0, to = 0;
    // Each text is paired with the address of its result, so MomentOf fills `from` and then `to`;
    // when both are bad, FROM is the one reported.
    for (const auto& [text, moment] : {std::pair{parsed.operands[1], &from}, std::pair{parsed.operands[2], &to}})
        if (!MomentOf(text, runs, *moment))
            return UsageError("changes: \"" + text + "\" is no run number (1 to " + std::to_string(runs.size()) +
                              ") and no local time \"YYYY-MM-DD HH:MM:SS\"");
    std::vector<PathChange> changes;
    if (!ChangesBetween(path, from, to, changes, error))
        return Failure("problem reading catalog " + path + " (" + error + ")");
    const bool storedForm = parsed.Has("stored");
    for (const PathChange& change : changes) {
        std::string name = PrintedPath(change.file, storedForm);
        // The whole "||" expression is the condition of "?:". A directory /home/a is thus shown as
        // /home/a/, and with --stored C:\A becomes C:\A\.
        if (change.directory) name += storedForm || name.back() == '\\' ? "\\" : "/";
        std::printf("%s\t%s\t%" PRIu64 "\t%" PRIu64 "\n", ChangeKindText(change.kind), PrintableText(name).c_str(),
                    change.oldSize, change.newSize);
    }
    return kExitSuccess;
}
