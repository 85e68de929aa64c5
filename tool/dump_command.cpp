// keldra-tool dump TABLE
#include <cstdio>

#include "tool/table_dump.h"
#include "tool/tool_commands.h"

int RunDumpCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 1) return UsageError("dump: give one table file");
    std::string text;
    const bool complete = DumpTableFile(parsed.operands[0], text, error);
    // Printed before `complete` is looked at, so rows gathered ahead of a failure still reach
    // standard output; the failure then sets the exit code.
    std::fputs(text.c_str(), stdout);
    if (!complete) return Failure("dump: " + parsed.operands[0] + ": " + error);
    return kExitSuccess;
}
