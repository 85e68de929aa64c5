// The program's log: one time-stamped line per call appended to Keldra.log in
// the log directory (platform::LogDirectoryPath), rotated into Keldra.1 and Keldra.2 once it grows
// past 400000 bytes. Lines end in CR LF.
#pragma once

#include <cstdarg>
#include <string>

#include "platform/local_time.h"

// The type of the log function that objects are handed. The format follows
// printf, with "%I64u" (and "%I64d", "%I64x") for 64-bit numbers.
using LogFunction = void (*)(const char* format, ...);

// Appends one line to the program's log. Never reports a failure; a line that
// cannot be written is dropped. Safe to call from any thread.
void WriteLog(const char* format, ...);

// Runs a program's `run` and gives its exit status; a failure no caller
// handled (out of memory, say) ends in "<program>: <what>" on standard
// error, "<line> <what>" in the log and `failedStatus`, never an abort.
int RunReportingFailures(const char* program, const char* line, int failedStatus, int (*run)(int, char**),
                         int argc, char** argv);

inline constexpr long kLogRotationLimit = 400000;

// The pieces of WriteLog, for tests and for callers with a va_list.
std::string FormatLogMessage(const char* format, va_list args);
std::string LogTimeStamp(const platform::SystemTime& time);
void AppendLogLine(const std::string& directory, const platform::SystemTime& time,
                   const std::string& message);
// The log directory, fixed on first use.
const std::string& LogDirectory();
std::string LogFilePath();
