/*
 * Interprets the program's arguments, which JoinArguments first puts into one line.
 * ParseLogPageRequest recognises the log page form and stays silent about anything else;
 * ParseCommandLine handles the job options and shows the usage text on bad input. Since
 * ParseCommandLine rejects "--log" as bad usage, the log page form has to be tried before it.
 */
#include "frame/command_line.h"

#include <cstdio>
#include <vector>

#include "frame/log.h"
#include "frame/program_info.h"
#include "platform/message_box.h"
#include "platform/file_system.h"
#include "platform/program_paths.h"
#include "platform/system_error.h"
#include "platform/terminal.h"

const char* const kUsageText =
    "Usage: Keldra  [-J JobNumber]\r\n"
    "                 [-J JobNumber --if-missed: run it only to make up a missed\r\n"
    "                  scheduled run, else end at once and log nothing]\r\n"
    "                 [--log JobNumber: open the window on the job's Log page]\r\n"
    "                 [-? show syntax summary (this screen)]\r\n"
    "\r\n"
    "Example:\r\n"
    "\r\n"
    "Keldra -J 1\r\n"
    "\r\n"
    "Exit status: 0 the job's run finished and left nothing out (also on a day\r\n"
    "without backup), 1 the run stopped or could not start (see the log), 2 bad\r\n"
    "usage, 3 the run finished but left out something it was asked to back up.\r\n";

namespace {

// Splits at blanks and line ends without regard to quotes, and never yields an empty word, so
// callers may look at word[0].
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

void WriteUsageToTerminal(std::FILE* stream) {
    // The text has "\r\n" line ends; a terminal needs just the "\n".
    for (const char* c = kUsageText; *c; ++c)
        if (*c != '\r') std::fputc(*c, stream);
    std::fflush(stream);
}

}  // namespace

// Returns false when the usage was shown, with the exit code to use: 0 if help was asked for, else
// kExitBadUsage. An empty line is valid and leaves jobText as it was.
bool ParseCommandLine(const std::string& commandLine, std::string& jobText, int* exitCode, bool* ifMissed) {
    const auto usage = [&](int code) {
        // A person at a terminal reads it there; a box would wait for OK and
        // hold up a script.
        if (platform::StandardOutputIsTerminal() || platform::StandardErrorIsTerminal())
            WriteUsageToTerminal(code == 0 ? stdout : stderr);
        else
            platform::ShowMessageBox(kUsageText, "Usage", platform::MessageIcon::Information);
        if (exitCode) *exitCode = code;
        return false;
    };
    if (exitCode) *exitCode = 0;
    if (ifMissed) *ifMissed = false;
    bool haveTarget = false;
    bool valueExpected = false;
    bool missedAsked = false;
    for (const std::string& word : SplitWords(commandLine)) {
        if (word == kIfMissedOption) {
            // A caller that passes no ifMissed does not support the option, so it counts as bad
            // usage.
            if (!ifMissed) return usage(kExitBadUsage);
            missedAsked = true;
            continue;
        }
        if (word[0] == '-') {
            const char option = word.size() > 1 ? word[1] : '\0';
            if (word == "--help") return usage(0);
            if (option != 'J' && option != 'j') return usage(option == '?' ? 0 : kExitBadUsage);
            haveTarget = true;
            jobText.clear();
            // Accepts the value attached or separate: "-J12" and "-J 12" both give "12".
            if (word.size() > 2) {
                jobText = word.substr(2);
                valueExpected = false;
            } else {
                valueExpected = true;
            }
            continue;
        }
        if (!haveTarget) return usage(kExitBadUsage);
        // The first word after a bare "-J" is the value; later words are appended, so "-J My Job"
        // gives "My Job", with runs of blanks reduced to one space.
        if (valueExpected) jobText = word;
        else jobText += " " + word;
        valueExpected = false;
    }
    // Making up a missed run needs a job, while "-J" without a value is otherwise accepted and
    // gives an empty jobText.
    if (missedAsked && jobText.empty()) return usage(kExitBadUsage);
    if (ifMissed) *ifMissed = missedAsked;
    return true;
}

bool ParseLogPageRequest(const std::string& commandLine, std::string& jobText) {
    const std::vector<std::string> words = SplitWords(commandLine);
    // Exactly two words are accepted: "--log 12" gives "12", but "--log=12" or an extra word
    // returns false with jobText untouched.
    if (words.size() != 2 || words[0] != "--log" || words[1].empty()) return false;
    for (char c : words[1])
        if (c < '0' || c > '9') return false;
    jobText = words[1];
    return true;
}

std::string JoinArguments(int argc, char** argv) {
    std::string line;
    // Skips the program name. Argument boundaries are lost, so a quoted "My Job" becomes two words
    // that ParseCommandLine joins again.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}
