// keldra-tool verify CATALOG [--data]
#include <cinttypes>
#include <cstdio>

#include "engine/set/backup_set_check.h"
#include "tool/printable_text.h"
#include "tool/terminal_progress.h"
#include "tool/tool_commands.h"

int RunVerifyCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {{"data", false}}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("verify: give one catalog");
    const std::string& catalog = parsed.operands[0];
    std::vector<std::string> problems = CheckBackupSet(catalog);
    bool damaged = false;
    if (parsed.Has("data")) {
        TerminalProgress progress;
        const DataCheckResult data =
            CheckBackupSetData(catalog, [&progress](const std::string& file) { progress.SetText(file); });
        progress.Clear();
        problems.insert(problems.end(), data.problems.begin(), data.problems.end());
        for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", PrintableText(problem).c_str());
        std::printf("%" PRId64 " files checked, %" PRId64 " damaged\n", data.checked, data.damaged);
        damaged = data.damaged > 0;
    } else {
        for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", PrintableText(problem).c_str());
    }
    if (problems.empty() && !damaged) return kExitSuccess;
    // The problems name their files; the last line says what that means.
    for (const std::string& problem : problems)
        if (problem.rfind(catalog + ":", 0) == 0) return Failure("verify: the catalog is damaged");
    return Failure("verify: the backup set is damaged");
}
