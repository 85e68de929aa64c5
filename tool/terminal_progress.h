// The restore's progress line: the file being restored, rewritten in place
// on standard error, only when standard error is a terminal.
#pragma once

#include "engine/set/text_sink.h"

class TerminalProgress : public TextSink {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    void SetText(const std::string& text) override;
    // Clears the line, so that what follows starts on a clean line.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
};

// Writes each text to standard error as one line prefixed "keldra-tool: ".
class ErrorLineSink : public TextSink {
public:
    void SetText(const std::string& text) override;
};
