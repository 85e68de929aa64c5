// keldra-tool verify CATALOG
#include <cstdio>

#include "engine/backup_set_check.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"

int RunVerifyCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("verify: give one catalog");
    const std::vector<std::string> problems = CheckBackupSet(parsed.operands[0]);
    for (const std::string& problem : problems) std::fprintf(stderr, "%s\n", PrintableText(problem).c_str());
    return problems.empty() ? kExitSuccess : kExitFailure;
}
