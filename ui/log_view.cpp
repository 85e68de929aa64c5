/*
 * Reads at most the last 32,000 bytes of a file and cuts them into lines. LogViewLines opens,
 * positions, reads and closes the file, then passes the text to SplitLines; a file that cannot be
 * opened or positioned gives an empty list.
 */
#include "ui/log_view.h"

#include "platform/file_system.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);  // a run of breaks is one
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> LogViewLines(const std::string& path) {
    int error = 0;
    std::unique_ptr<platform::File> file = platform::OpenFile(path, platform::kOpenRead, error);
    if (!file) return {};
    const int64_t size = file->Length();
    // At 32,500 bytes reading starts at byte 500; at exactly 32,000 the whole file is read and no
    // line is dropped.
    const bool tail = size > kLogViewLimit;
    if (tail && file->Seek(size - kLogViewLimit, platform::SeekOrigin::Begin) < 0) {
        file->Close();
        return {};
    }
    std::string text(static_cast<size_t>(kLogViewLimit), '\0');
    size_t got = 0;
    // A read may return less than asked, so this goes on until the buffer is full, the file ends
    // or a read fails; bytes read before a failure are still shown.
    while (got < text.size()) {
        const int64_t n = file->Read(text.data() + got, text.size() - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    file->Close();
    text.resize(got);
    if (tail) {
        // The position may fall inside a line: drop what comes before the
        // first line break.
        const size_t firstBreak = text.find_first_of("\r\n");
        text.erase(0, firstBreak == std::string::npos ? text.size() : firstBreak);
    }
    return SplitLines(text);
}
