// keldra-tool compact SOURCE TARGET
#include <exception>
#include <filesystem>
#include <system_error>

#include "platform/file_system.h"
#include "platform/system_error.h"
#include "platform/table_journal.h"
#include "recordstore/cmydb.h"
#include "recordstore/table_check.h"
#include "tool/tool_commands.h"

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// The copy is built here and renamed to the target only once whole, so a
// compact that is killed leaves no table under the target's name; the next
// compact to that target removes what it left.
std::string WorkingNameOf(const std::string& target) { return target + ".compacting"; }

void RemoveWorkingCopy(const std::string& working) {
    platform::RemoveFile(working);
    platform::RemoveFile(platform::JournalPathOf(working));
}

std::string DirectoryOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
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
    // A copy of a damaged table would pass every check while lacking what
    // the damage hid: such a source is refused, and salvage is the way on.
    const std::vector<std::string> problems = recordstore::CheckTable(source.c_str());
    if (!problems.empty())
        return Failure("compact: cannot copy " + source + " into " + target + " (" + source + " is damaged: " +
                       problems.front() + "; keldra-tool salvage keeps what its set still holds)");
    const std::string working = WorkingNameOf(target);
    RemoveWorkingCopy(working);
    bool copied = false;
    std::string reason = "the source is no table with a key, or the target cannot be created";
    try {
        copied = CompactDB(source.c_str(), working.c_str());
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (copied) {
        // A journal left by an earlier writer of the target would be played
        // back onto the new copy: it goes first.
        platform::RemoveFile(platform::JournalPathOf(target));
        const int renamed = platform::RenameFile(working, target);
        if (renamed == 0) {
            platform::SyncDirectory(DirectoryOf(target));
            return kExitSuccess;
        }
        reason = platform::ErrorMessage(static_cast<uint32_t>(renamed));
    }
    RemoveWorkingCopy(working);
    return Failure("compact: cannot copy " + source + " into " + target + " (" + reason + ")");
}
