/*
 * Turns a printf-style call into one time-stamped line at the end of the log file. WriteLog takes
 * the time and formats the message first, then holds a lock while AppendLogLine rotates, opens,
 * writes and closes the file, so the file is opened anew for each line. RunReportingFailures runs
 * a program's main routine and reports what it throws on standard error and through the same
 * WriteLog path.
 */
#include "frame/log.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "frame/program_info.h"
#include "platform/file_system.h"
#include "platform/program_paths.h"

namespace {

// Turns the "%I64" length prefix into the "ll" the C library knows.
std::string TranslateFormat(const char* format) {
    std::string out;
    for (const char* p = format; *p; ++p) {
        out += *p;
        if (*p != '%') continue;
        ++p;
        // "%%" is copied whole, so its second percent sign is not taken for the start of a
        // conversion.
        if (*p == '%') {
            out += '%';
            continue;
        }
        while (*p && std::string("-+ #0123456789.*").find(*p) != std::string::npos) out += *p++;
        // Flags, width and precision are already copied, so "%08I64x" becomes "%08llx".
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            out += "ll";
            p += 3;
        }
        // The format ended inside a conversion; going on would let the loop step past the
        // terminator.
        if (!*p) break;
        out += *p;
    }
    return out;
}

// Text mode: every line feed of the message reaches the disk as CR LF.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        // A line feed that already follows a carriage return is left alone, so "a\r\nb" does not
        // gain a second one.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string LogFileName(const std::string& directory, const char* suffix) {
    return directory + "/" + kProductName + suffix;
}

void RotateWhenTooLarge(const std::string& directory) {
    const std::string current = LogFileName(directory, ".log");
    platform::FileInfo info;
    if (platform::GetFileInfo(current, info) != 0 || info.type != platform::EntryType::File) return;
    // A file of exactly 400000 bytes stays. The test comes before the write, so the last line may
    // carry the file past the limit.
    if (static_cast<uint32_t>(info.size) <= static_cast<uint32_t>(kLogRotationLimit)) return;
    const std::string first = LogFileName(directory, ".1");
    const std::string second = LogFileName(directory, ".2");
    // Oldest first: each rename needs its target name vacated, or the newer file would replace one
    // still to be moved.
    platform::RemoveFile(second);
    platform::RenameFile(first, second);
    platform::RenameFile(current, first);
}

}  // namespace

std::string FormatLogMessage(const char* format, va_list args) {
    const std::string translated = TranslateFormat(format);
    // The first vsnprintf uses up the list it is given, so the measuring pass gets a copy and the
    // real pass keeps `args`.
    va_list dryRun;
    va_copy(dryRun, args);
    const int length = std::vsnprintf(nullptr, 0, translated.c_str(), dryRun);
    va_end(dryRun);
    if (length < 0) return "";
    std::vector<char> buffer(static_cast<size_t>(length) + 10);
    std::vsnprintf(buffer.data(), buffer.size(), translated.c_str(), args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string LogTimeStamp(const platform::SystemTime& t) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d   ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, t.milliseconds);
    return stamp;
}

// Rotation and the static spare handle have no lock of their own. WriteLog calls this under its
// mutex; other callers must not overlap either.
void AppendLogLine(const std::string& directory, const platform::SystemTime& time,
                   const std::string& message) {
    RotateWhenTooLarge(directory);
    // A handle kept in reserve: the line that says a run ran out of file
    // handles is the one that must not be lost for the lack of one.
    static std::unique_ptr<platform::File> spare;
    const auto open = [&directory](int& error) {
        return platform::OpenFile(LogFileName(directory, ".log"),
                                  platform::kOpenWrite | platform::kOpenCreate | platform::kOpenAppend, error,
                                  platform::kPrivateFileMode);  // it names private files
    };
    int error = 0;
    std::unique_ptr<platform::File> file = open(error);
    // Closing the spare frees one handle for a second try, and only running out of handles is
    // worth that; other errors would simply recur.
    if (!file && (error == EMFILE || error == ENFILE) && spare) {
        spare.reset();
        file = open(error);
    }
    // Kept aside because opening the spare below reuses `error`.
    const int openError = error;
    // Comes after the log file's own open, so the line has first claim on a free handle. A spare
    // given up above is replaced here or, failing that, on a later call.
    if (!spare) spare = platform::OpenFile("/dev/null", platform::kOpenRead, error);
    if (!file) {
        // Not even the spare was had: standard error is the only record left.
        if (openError == EMFILE || openError == ENFILE) std::fprintf(stderr, "Keldra: %s\n", message.c_str());
        return;
    }
    const std::string line = LogTimeStamp(time) + WithCrLf(message) + "\r\n";
    file->Write(line.data(), line.size());
    file->Close();
}

const std::string& LogDirectory() {
    static const std::string directory = platform::LogDirectoryPath();
    return directory;
}

std::string LogFilePath() { return LogFileName(LogDirectory(), ".log"); }

void WriteLog(const char* format, ...) {
    // Taken before waiting for the lock, so the stamp tells when the call was made; lines from
    // several threads may therefore stand slightly out of time order.
    const platform::SystemTime now = platform::GetLocalTime();
    va_list args;
    va_start(args, format);
    const std::string message = FormatLogMessage(format, args);
    va_end(args);
    // The window logs from its worker threads too; one line (and one
    // rotation) at a time.
    static std::mutex lineMutex;
    const std::lock_guard<std::mutex> lock(lineMutex);
    AppendLogLine(LogDirectory(), now, message);
}

namespace {

void LogUnhandledFailure(const char* program, const char* line, const char* what) {
    // Standard error comes first because WriteLog allocates memory and may itself throw when
    // memory has run out.
    std::fprintf(stderr, "%s: %s\n", program, what);
    try {
        WriteLog("%s %s", line, what);
    } catch (...) {
        // Standard error has it.
    }
}

}  // namespace

int RunReportingFailures(const char* program, const char* line, int failedStatus, int (*run)(int, char**),
                         int argc, char** argv) {
    // std::bad_alloc derives from std::exception, so its handler has to stand before the general
    // one to give its own text.
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        LogUnhandledFailure(program, line, "out of memory");
    } catch (const std::exception& e) {
        LogUnhandledFailure(program, line, e.what());
    } catch (...) {
        LogUnhandledFailure(program, line, "an unknown failure");
    }
    return failedStatus;
}
