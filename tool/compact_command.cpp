// keldra-tool compact SOURCE TARGET
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "recordstore/cmydb.h"
#include "tool/tool_commands.h"

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

}  // namespace

int RunCompactCommand(const Words& args) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(args, {}, parsed, error)) return UsageError(error);
    if (parsed.operands.size() != 2) return UsageError("compact: give SOURCE and TARGET");
    const std::string& source = parsed.operands[0];
    const std::string& target = parsed.operands[1];
    // Creating the target truncates it: it must not be the source itself.
    if (source == target || SameFile(source, target))
        return Failure("compact: the target " + target + " is the source itself");
    if (!platform::IsRegularFile(source)) return Failure("compact: no file " + source);
    const bool targetExisted = platform::PathExists(target);
    bool copied = false;
    std::string reason = "the source is no table with a key, or the target cannot be created";
    try {
        copied = CompactDB(source.c_str(), target.c_str());
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (copied) return kExitSuccess;
    // A half-written new copy would look like a table with records missing.
    if (!targetExisted) platform::RemoveFile(target);
    return Failure("compact: cannot copy " + source + " into " + target + " (" + reason + ")");
}
