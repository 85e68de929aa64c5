// keldra-tool verify CATALOG [--data] [--stored]
#include <cinttypes>
#include <cstdio>

#include "engine/set/backup_set_check.h"
#include "platform/display_path.h"
#include "tool/job_lookup.h"
#include "tool/printable_text.h"
#include "tool/terminal_progress.h"
#include "tool/tool_commands.h"
#include "tool/tool_paths.h"

namespace {

// A problem about a stored file begins with its path: printed natively.
std::string PrintedProblem(const std::string& line, bool storedForm) {
    // With --stored, and for a line that does not start in stored form, the text is returned as it
    // came.
    if (storedForm || !platform::IsStoredForm(line)) return line;
    // The path ends at the first ": " from index 2 on, so one at index 0 or 1 is not taken for its
    // end. Without one, the line stays whole.
    const size_t end = line.find(": ", 2);
    if (end == std::string::npos) return line;
    return PrintedPath(line.substr(0, end), false) + line.substr(end);
}

}  // namespace

int RunVerifyCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"data", false}, {"stored", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("verify: give one catalog");
    const std::string catalog = CatalogNamed(parsed.operands[0]);
    // The set is checked with or without --data. These problems come first in the list, and those
    // of the data check are appended to them.
    std::vector<std::string> problems = CheckBackupSet(catalog);
    const bool storedForm = parsed.Has("stored");
    bool damaged = false;
    if (parsed.Has("data")) {
        TerminalProgress progress;
        const DataCheckResult data = CheckBackupSetData(catalog, [&](const std::string& file) {
            progress.SetText(PrintedPath(file, storedForm));
        });
        // The progress text is taken away before the problems are printed, so that the two do not
        // mix on the terminal.
        progress.Clear();
        problems.insert(problems.end(), data.problems.begin(), data.problems.end());
        for (const std::string& problem : problems)
            std::fprintf(stderr, "%s\n", PrintableText(PrintedProblem(problem, storedForm)).c_str());
        std::printf("%" PRId64 " files checked, %" PRId64 " damaged\n", data.checked, data.damaged);
        damaged = data.damaged > 0;
    } else {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "%s\n", PrintableText(PrintedProblem(problem, storedForm)).c_str());
    }
    // A damaged count above zero fails the command even when the problem list is empty.
    if (problems.empty() && !damaged) return kExitSuccess;
    // The problems name their files; the last line says what that means.
    for (const std::string& problem : problems)
        if (problem.rfind(catalog + ":", 0) == 0) return Failure("verify: the catalog is damaged");
    // Reached when no problem begins with the catalog's name and a colon, which includes a failure
    // by the damaged count alone.
    return Failure("verify: the backup set is damaged");
}
