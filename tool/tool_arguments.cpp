#include "tool/tool_arguments.h"

namespace {

const OptionDefinition* FindOption(const std::vector<OptionDefinition>& options, const std::string& name) {
    for (const OptionDefinition& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

}  // namespace

bool ParseArguments(const std::vector<std::string>& args, const std::vector<OptionDefinition>& options,
                    ParsedArguments& out, std::string& error) {
    out = ParsedArguments{};
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (optionsEnded || word.size() < 2 || word.compare(0, 2, "--") != 0) {
            out.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const size_t equals = word.find('=');
        const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos
                                                                             : equals - 2);
        const OptionDefinition* option = FindOption(options, name);
        if (!option) {
            error = "unknown option --" + name;
            return false;
        }
        if (out.Has(name)) {
            error = "option --" + name + " given twice";
            return false;
        }
        if (!option->takesValue) {
            if (equals != std::string::npos) {
                error = "option --" + name + " takes no value";
                return false;
            }
            out.flags.insert(name);
        } else if (equals != std::string::npos) {
            out.values[name] = word.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            out.values[name] = args[++i];
        } else {
            error = "option --" + name + " needs a value";
            return false;
        }
    }
    return true;
}
