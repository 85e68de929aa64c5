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
    const size_t room = width - line.size() - 2;
    std::string file = status.current;
    for (char& c : file)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (file.size() > room) file = "..." + file.substr(file.size() - (room - 3));
    return line + ": " + file;
}

void RunProgressLine::Progress(const RunStatus& status) {
    if (!enabled_) return;
    std::fprintf(stderr, "\r\033[K%s", LineOf(status, kLineWidth).c_str());
    std::fflush(stderr);
    shown_ = true;
}
