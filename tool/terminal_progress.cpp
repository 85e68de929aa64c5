#include "tool/terminal_progress.h"

#include <cstdio>

#include "platform/terminal.h"
#include "tool/printable_text.h"

namespace {

// Long paths keep their end, where the file name is; the line fits in 80
// columns, so that a carriage return rewrites it.
constexpr size_t kShownLength = 68;

}  // namespace

TerminalProgress::TerminalProgress() : enabled_(platform::StandardErrorIsTerminal()) {}

TerminalProgress::~TerminalProgress() { Clear(); }

void TerminalProgress::SetText(const std::string& text) {
    if (!enabled_) return;
    const std::string printable = PrintableText(text);
    const std::string shown = printable.size() <= kShownLength
                                  ? printable
                                  : "..." + printable.substr(printable.size() - kShownLength + 3);
    std::fprintf(stderr, "\r\033[KRestoring %s", shown.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void TerminalProgress::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void ErrorLineSink::SetText(const std::string& text) {
    std::fprintf(stderr, "keldra-tool: %s\n", PrintableText(text).c_str());
}
