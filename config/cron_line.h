// One work item as crontab lines: the daily line
//   MM HH * * * cd 'DIR' && [KELDRA_HOME='HOME' ][KELDRA_LOG_DIR='LOG' ]'APP' PARAMETERS
// and its catch-up line
//   K-59/10 * * * * cd 'DIR' && ... 'APP' PARAMETERS --if-missed
// Every word is quoted for the shell that cron hands the line to, and every
// "%" is escaped, since cron turns a bare one into a line break.
#pragma once

#include <string>

#include "config/task_scheduler.h"

struct CronCommand {
    std::string workingDirectory;
    std::string keldraHome;  // empty: not set
    std::string application;
    std::string parameters;    // words separated by single blanks
    std::string logDirectory = {};  // KELDRA_LOG_DIR; empty: not set
};

// The word as the shell reads it back: unchanged when it holds only
// characters the shell leaves alone, else in single quotes.
std::string ShellQuote(const std::string& word, bool always);

// The line for a daily trigger (the only kind cron items take). False when a
// text holds a line break or zero byte, or the trigger is not daily every day.
bool FormatCronLine(const TaskTriggerRecord& trigger, const CronCommand& command,
                    std::string& line);

// The catch-up line that goes with the daily line of `trigger`: the same
// command with kIfMissedOption added, every kCatchUpMinutes minutes, at
// minutes that never meet the daily line's own (cron runs nothing it
// missed; the program decides whether a run is due). Same refusals as
// FormatCronLine.
inline constexpr int kCatchUpMinutes = 10;
bool FormatCatchUpLine(const TaskTriggerRecord& trigger, const CronCommand& command,
                       std::string& line);

// Reads a line written by FormatCatchUpLine back: its command, without the
// added option. False when the line is not of that form.
bool ParseCatchUpLine(const std::string& line, CronCommand& command);

// Reads a line written by FormatCronLine back. The trigger gets its time and,
// for "* * *" days, the daily type; a weekday field gives a weekly trigger.
// False when the line is not of that form.
bool ParseCronLine(const std::string& line, TaskTriggerRecord& trigger, CronCommand& command);
