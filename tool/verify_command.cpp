// keldra-tool verify CATALOG
#include "tool/tool_commands.h"

int RunVerifyCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("verify: give one catalog");
    return Failure("verify: the consistency check is not built yet");
}
