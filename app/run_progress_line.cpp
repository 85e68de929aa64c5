/*
 * Shows a running backup as one line on standard error that is rewritten in place, and prints a
 * summary when it ends. LineOf and SummaryOf only build text; Progress and Finish write it. The
 * flag shown_ records that a line is on screen and must be erased, by Finish or else by the
 * destructor.
 */
#include "app/run_progress_line.h"

#include <cstdio>

#include "platform/stop_signals.h"
#include "platform/terminal.h"

namespace {

// The line fits in 80 columns, so that a carriage return rewrites it.
constexpr size_t kLineWidth = 79;

std::string Bytes(uint64_t bytes) {
    const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// Control bytes become '?', so a newline or escape sequence in a file name cannot break the line
// or move the cursor. The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as
// negative and being replaced.
std::string Printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return text;
}

// Gives "59 s", "2 min 05 s" for 125 and "1 h 02 min" for 3725, where the seconds are dropped. A
// negative span, as when the clock was set back during the run, counts as 0.
std::string DurationText(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    char text[48];
    if (seconds < 60) std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lld min %02lld s", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld h %02lld min", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60));
    return text;
}

}  // namespace

RunProgressLine::RunProgressLine() : enabled_(platform::StandardErrorIsTerminal()) {}

RunProgressLine::~RunProgressLine() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

bool RunProgressLine::StopRequested() { return platform::StopSignalReceived(); }

std::string RunProgressLine::LineOf(const RunStatus& status, size_t width) {
    char counts[160];
    std::snprintf(counts, sizeof counts, "%llu files seen, %llu stored (%s)",
                  static_cast<unsigned long long>(status.filesSeen),
                  static_cast<unsigned long long>(status.filesStored),
                  Bytes(status.bytesStored).c_str());
    std::string line = counts;
    if (status.state != kRunRunning) return line + ", " + status.state;
    if (line.size() + 4 >= width || status.current.empty()) return line.substr(0, width);
    // The check above leaves at least 3 here, so room - 3 cannot wrap around. With 40 characters
    // of counts and a width of 79, room is 37: a longer path keeps its last 34 bytes after "...",
    // and ": " fills the line to exactly 79.
    const size_t room = width - line.size() - 2;
    std::string file = Printable(status.current);
    if (file.size() > room) file = "..." + file.substr(file.size() - (room - 3));
    return line + ": " + file;
}

void RunProgressLine::Progress(const RunStatus& status) {
    if (!enabled_) return;
    // Erasing to the end of the line keeps the tail of a longer earlier line from showing.
    std::fprintf(stderr, "\r\033[K%s", LineOf(status, kLineWidth).c_str());
    std::fflush(stderr);
    shown_ = true;
}

std::string RunProgressLine::SummaryOf(const std::string& jobName, const RunStatus& status) {
    const auto count = [](uint64_t n) { return std::to_string(static_cast<unsigned long long>(n)); };
    std::string line = "Job '" + Printable(jobName) + "' " + status.state + ": stored " + count(status.filesStored) +
                       (status.filesStored == 1 ? " file (" : " files (") + Bytes(status.bytesStored) +
                       "), unchanged " + count(status.filesUnchanged) + ", left out " + count(status.LeftOut()) +
                       ", in " + DurationText(status.updated - status.started);
    if (!status.reason.empty()) line += " (" + Printable(status.reason) + ")";
    return line;
}

void RunProgressLine::Finish(const std::string& jobName, const RunStatus& status) {
    if (shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        // Keeps the destructor from erasing again after the summary is printed.
        shown_ = false;
    }
    // Standard output is preferred, then standard error; when neither is a terminal, nothing is
    // printed.
    std::FILE* stream = platform::StandardOutputIsTerminal() ? stdout : enabled_ ? stderr : nullptr;
    if (!stream) return;
    std::fprintf(stream, "%s\n", SummaryOf(jobName, status).c_str());
    std::fflush(stream);
}

// Writes even when standard error is not a terminal, unlike Progress.
void RunProgressLine::CannotStart(const std::string& text) {
    std::fprintf(stderr, "%s\n", Printable(text).c_str());
    std::fflush(stderr);
}
