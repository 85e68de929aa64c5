// The command line of keldra-tool: a command word, then its options and
// operands. Options are "--name", "--name VALUE" or "--name=VALUE"; "--" ends
// the options, so an operand may begin with "--".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Exit codes of every command.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct OptionDefinition {
    std::string name;  // without the leading "--"
    bool takesValue = false;
};

struct ParsedArguments {
    std::vector<std::string> operands;
    std::set<std::string> flags;                 // options without a value
    std::map<std::string, std::string> values;  // options with a value
    bool Has(const std::string& name) const {
        return flags.count(name) != 0 || values.count(name) != 0;
    }
};

// Splits `args` (the words after the command) by `options`. False with
// `error` set for an unknown option, a missing or unexpected value, or an
// option given twice.
bool ParseArguments(const std::vector<std::string>& args, const std::vector<OptionDefinition>& options,
                    ParsedArguments& out, std::string& error);
