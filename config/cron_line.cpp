/*
 * Turns a daily trigger and a command into crontab lines and reads such lines back. Formatting
 * first refuses what one line cannot carry, then puts the time fields before a command quoted for
 * the shell. Parsing goes the other way: it takes five time fields, splits the rest into words and
 * assigns them by position. FormatCommand and ParseCommand must therefore agree on the order of
 * the parts, and ShellQuote and SplitShellWords on the quoting. The parsers and formatters set
 * their results only on success.
 */
#include "config/cron_line.h"

#include <sstream>
#include <utility>
#include <vector>

#include "frame/command_line.h"

namespace {

bool IsPlainShellCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("_-./=:,+@").find(c) != std::string::npos;
}

bool HasLineBreak(const std::string& text) {
    // The explicit length 3 keeps the zero byte in the search set; without it the string would end
    // before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

std::vector<std::string> SplitBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Splits a command the way the shell would for what ShellQuote writes:
// single quotes, backslash escapes outside them, cron's "\%".
bool SplitShellWords(const std::string& text, std::vector<std::string>& words) {
    std::string word;
    // inWord is kept apart from the text of the word, so that a quoted empty word '' still counts
    // as a word.
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\'') quoted = false;
            else word += c;
        } else if (c == '\'') {
            quoted = inWord = true;
        } else if (c == '\\' && i + 1 < text.size()) {
            // Takes the next character literally, which undoes both escapes of ShellQuote:
            // 'a'\''b' gives a'b, and 'a'\%'b' gives a%b. A backslash at the very end of the text
            // has nothing to escape and is kept as it is.
            word += text[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) words.push_back(word);
    return true;
}

bool ParseNumber(const std::string& text, int low, int high, int& value) {
    // At most two digits and nothing else, so std::stoi can neither throw nor overflow. Both "5"
    // and "05" pass.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

}  // namespace

std::string ShellQuote(const std::string& word, bool always) {
    // An empty word is not plain: unquoted it would vanish from the command line, so it becomes
    // ''.
    bool plain = !word.empty();
    for (char c : word) plain = plain && IsPlainShellCharacter(c);
    if (plain && !always) return word;
    std::string quoted = "'";
    for (char c : word) {
        // A single quote cannot be escaped inside single quotes. The quoted part is closed, an
        // escaped quote is added and a new part is opened, so it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else if (c == '%') quoted += "'\\%'";  // outside the quotes, where cron's escape ends
        else quoted += c;
    }
    return quoted + "'";
}

namespace {

bool IsUsableCommand(const CronCommand& command) {
    return !HasLineBreak(command.workingDirectory) && !HasLineBreak(command.keldraHome) &&
           !HasLineBreak(command.logDirectory) && !HasLineBreak(command.application) &&
           !HasLineBreak(command.parameters) && !command.application.empty();
}

bool IsDailyTrigger(const TaskTriggerRecord& trigger) {
    // Only an interval of 1 passes, since the line is written with "* * *" for its days and so
    // runs every day.
    return trigger.type == TASK_TIME_TRIGGER_DAILY && trigger.daysInterval == 1 &&
           trigger.startHour <= 23 && trigger.startMinute <= 59;
}

// The command part of a line, after the five time fields.
std::string FormatCommand(const CronCommand& command) {
    std::string text;
    if (!command.workingDirectory.empty())
        text += "cd " + ShellQuote(command.workingDirectory, true) + " && ";
    if (!command.keldraHome.empty()) text += "KELDRA_HOME=" + ShellQuote(command.keldraHome, true) + " ";
    if (!command.logDirectory.empty())
        text += "KELDRA_LOG_DIR=" + ShellQuote(command.logDirectory, true) + " ";
    text += ShellQuote(command.application, true);
    // Each parameter is quoted separately and only if it needs it. Splitting at blanks turns a run
    // of them into a single one, so "-J  3" is written as "-J 3".
    for (const std::string& word : SplitBlanks(command.parameters)) text += " " + ShellQuote(word, false);
    return text;
}

// Reads the command part back: the words after the five time fields.
bool ParseCommand(const std::string& rest, CronCommand& command) {
    std::vector<std::string> words;
    if (!SplitShellWords(rest, words)) return false;
    CronCommand parsed;
    size_t next = 0;
    // After splitting, the words no longer show whether they were quoted, so the directory is
    // recognised only by "cd" and "&&" around the second word.
    if (words.size() >= 3 && words[0] == "cd" && words[2] == "&&") {
        parsed.workingDirectory = words[1];
        next = 3;
    }
    const std::pair<const char*, std::string*> assignments[] = {
        {"KELDRA_HOME=", &parsed.keldraHome}, {"KELDRA_LOG_DIR=", &parsed.logDirectory}};
    // Each assignment is optional, but they are tried once and in this order, the one in which
    // FormatCommand writes them. The prefix must stand at the start of the word; the first word
    // that fits neither is the application.
    for (const auto& [prefix, value] : assignments) {
        const std::string name = prefix;
        if (next < words.size() && words[next].rfind(name, 0) == 0)
            *value = words[next++].substr(name.size());
    }
    if (next >= words.size()) return false;
    parsed.application = words[next++];
    for (; next < words.size(); ++next)
        parsed.parameters += (parsed.parameters.empty() ? "" : " ") + words[next];
    command = parsed;
    return true;
}

// The minute field of the catch-up line: half a period after the daily
// line's minute, so that a check never starts beside the run it checks.
std::string CatchUpMinutes(uint16_t dailyMinute) {
    // Daily minute 30 gives (30 + 5) % 10 = 5, so "5-59/10" runs at 5, 15, 25 and so on, five
    // minutes away from the daily run. Minute 7 gives 2, so 2, 12, 22.
    return std::to_string((dailyMinute + kCatchUpMinutes / 2) % kCatchUpMinutes) + "-59/" +
           std::to_string(kCatchUpMinutes);
}

}  // namespace

bool FormatCronLine(const TaskTriggerRecord& trigger, const CronCommand& command,
                    std::string& line) {
    if (!IsUsableCommand(command) || !IsDailyTrigger(trigger)) return false;
    line = std::to_string(trigger.startMinute) + " " + std::to_string(trigger.startHour) + " * * * " +
           FormatCommand(command);
    return true;
}

bool FormatCatchUpLine(const TaskTriggerRecord& trigger, const CronCommand& command,
                       std::string& line) {
    if (!IsUsableCommand(command) || !IsDailyTrigger(trigger)) return false;
    CronCommand checking = command;
    // The option goes last because ParseCatchUpLine looks for it at the end of the parameters.
    checking.parameters += std::string(checking.parameters.empty() ? "" : " ") + kIfMissedOption;
    line = CatchUpMinutes(trigger.startMinute) + " * * * * " + FormatCommand(checking);
    return true;
}

bool ParseCatchUpLine(const std::string& line, CronCommand& command) {
    std::istringstream in(line);
    std::string minute, hour, dayOfMonth, month, dayOfWeek;
    if (!(in >> minute >> hour >> dayOfMonth >> month >> dayOfWeek)) return false;
    if (minute.find("-59/" + std::to_string(kCatchUpMinutes)) == std::string::npos || hour != "*" ||
        dayOfMonth != "*" || month != "*" || dayOfWeek != "*")
        return false;
    std::string rest;
    std::getline(in, rest);
    CronCommand parsed;
    // The blank before the option is part of the match and is cut off with it, so "-J 3
    // --if-missed" would become "-J 3", the same text as in the daily line.
    const std::string option = std::string(" ") + kIfMissedOption;
    if (!ParseCommand(rest, parsed) || parsed.parameters.size() < option.size() ||
        parsed.parameters.compare(parsed.parameters.size() - option.size(), option.size(), option) != 0)
        return false;
    parsed.parameters.resize(parsed.parameters.size() - option.size());
    command = parsed;
    return true;
}

bool ParseCronLine(const std::string& line, TaskTriggerRecord& trigger, CronCommand& command) {
    std::istringstream in(line);
    std::string minute, hour, dayOfMonth, month, dayOfWeek;
    if (!(in >> minute >> hour >> dayOfMonth >> month >> dayOfWeek)) return false;
    int m = 0, h = 0;
    // Plain numbers only. This also turns down catch-up lines, whose minute field looks like
    // "5-59/10", so a line is never taken for both kinds.
    if (!ParseNumber(minute, 0, 59, m) || !ParseNumber(hour, 0, 23, h)) return false;
    std::string rest;
    std::getline(in, rest);

    TaskTriggerRecord record;
    record.size = sizeof record;
    record.startHour = static_cast<uint16_t>(h);
    record.startMinute = static_cast<uint16_t>(m);
    if (dayOfMonth == "*" && month == "*" && dayOfWeek == "*") {
        record.type = TASK_TIME_TRIGGER_DAILY;
        record.daysInterval = 1;
    } else if (dayOfMonth == "*" && month == "*") {
        record.type = TASK_TIME_TRIGGER_WEEKLY;
        for (char c : dayOfWeek)
            if (c >= '0' && c <= '7') record.weekdays |= static_cast<uint16_t>(1u << ((c - '0') % 7));
    } else {
        record.type = TASK_TIME_TRIGGER_ONCE;
    }

    CronCommand parsed;
    // The rest still begins with the blank after the fifth field; SplitShellWords skips it.
    if (!ParseCommand(rest, parsed)) return false;
    trigger = record;
    command = parsed;
    return true;
}
