// keldra-tool: the backup sets and table files of Keldra from the command
// line, for machines without a display. Composition root of the tool.
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "frame/log.h"
#include "platform/process.h"
#include "platform/program_paths.h"
#include "tool/tool_commands.h"

namespace {

struct Command {
    const char* name;
    int (*run)(const Words& args);
};

constexpr Command kCommands[] = {
    {"list", RunListCommand},       {"verify", RunVerifyCommand}, {"restore", RunRestoreCommand},
    {"compact", RunCompactCommand}, {"dump", RunDumpCommand}, {"salvage", RunSalvageCommand},
    {"changes", RunChangesCommand}, {"sets", RunSetsCommand},     {"status", RunStatusCommand},
    {"preview", RunPreviewCommand},
};

int Run(int argc, char** argv) {
    // The drive table and drive letters are keldra's own settings.
    platform::UseSettingsOf("keldra");
    const Words words(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (words.empty()) return UsageError("no command given");
    const std::string& name = words.front();
    if (name == "--help" || name == "-h" || name == "help") {
        std::fputs(HelpText().c_str(), stdout);
        return kExitSuccess;
    }
    const Words args(words.begin() + 1, words.end());
    for (const Command& command : kCommands) {
        if (name != command.name) continue;
        if (AsksForHelp(args)) {
            std::fputs(HelpText().c_str(), stdout);
            return kExitSuccess;
        }
        return command.run(args);
    }
    return UsageError("unknown command '" + name + "'");
}

}  // namespace

int main(int argc, char** argv) {
    platform::ReturnLargeBlocksPromptly();
    return RunReportingFailures("keldra-tool", "keldra-tool stopped:", kExitFailure, Run, argc, argv);
}
