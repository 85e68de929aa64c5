#include "frame/command_line.h"

#include <vector>

#include "config/settings_file.h"
#include "frame/log.h"
#include "frame/program_info.h"
#include "frame/registry_settings.h"
#include "platform/message_box.h"
#include "platform/program_paths.h"

const char* const kUsageText =
    "Usage: Keldra  [-J JobNumber]\r\n"
    "                 [-? show syntax summary (this screen)]\r\n"
    "\r\n"
    "Example:\r\n"
    "\r\n"
    "Keldra -J 1\r\n";

namespace {

std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

bool ParseCommandLine(const std::string& commandLine, std::string& jobText) {
    bool haveTarget = false;
    bool valueExpected = false;
    for (const std::string& word : SplitWords(commandLine)) {
        if (word[0] == '-') {
            const char option = word.size() > 1 ? word[1] : '\0';
            if (option != 'J' && option != 'j') {
                platform::ShowMessageBox(kUsageText, "Usage", platform::MessageIcon::Information);
                return false;
            }
            haveTarget = true;
            jobText.clear();
            if (word.size() > 2) {
                jobText = word.substr(2);
                valueExpected = false;
            } else {
                valueExpected = true;
            }
            continue;
        }
        if (!haveTarget) return false;
        if (valueExpected) jobText = word;
        else jobText += " " + word;
        valueExpected = false;
    }
    return true;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

bool InitProgram(SettingsFile& settings) {
    settings.SetLogFunction(WriteLog);
    const std::string computer = platform::ComputerName(28);
    WriteLog("%s (version %s) starting on %s...", kProductName, kVersionText, computer.c_str());
    RegistrySettings::SetKeyPath(kMakerName, kProductName, "");
    std::string executable = platform::ExecutablePath();
    if (executable.size() > 259) executable.resize(259);
    RegistrySettings::WriteString("Program", executable);
    return true;
}
