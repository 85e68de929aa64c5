// keldra-tool salvage CATALOG TARGET-DIRECTORY
#include <cstdio>

#include "engine/set/backup_set_salvage.h"
#include "platform/file_system.h"
#include "tool/printable_text.h"
#include "tool/tool_commands.h"

int RunSalvageCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 2) return UsageError("salvage: give CATALOG and TARGET-DIRECTORY");
    const std::string& catalog = parsed.operands[0];
    const std::string& target = parsed.operands[1];
    if (!platform::IsRegularFile(catalog)) return Failure("salvage: no file " + catalog);
    if (!platform::IsDirectory(target)) return Failure("salvage: no directory " + target);
    const SalvageResult result = SalvageBackupSet(catalog, target);
    for (const std::string& line : result.problems) std::fprintf(stderr, "%s\n", PrintableText(line).c_str());
    for (const std::string& line : result.dropped) std::fprintf(stderr, "%s\n", PrintableText(line).c_str());
    if (!result.failure.empty()) return Failure("salvage: " + result.failure);
    std::printf("%d versions kept, %zu lost\n", result.copied, result.dropped.size());
    return result.dropped.empty() && result.problems.empty() ? kExitSuccess : kExitFailure;
}
