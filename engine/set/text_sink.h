// A line of text the engine shows to the person at the window: the status bar
// or the progress window's text. The window adapts its widgets to it (and
// hands the text to its own thread where needed); tests use MemoryTextSink.
#pragma once

#include <mutex>
#include <string>

class TextSink {
public:
    virtual ~TextSink() = default;
    // Replaces the text shown. May be called from the restore's worker thread.
    virtual void SetText(const std::string& text) = 0;
};

// Keeps the last text and every text it was given; safe from any thread.
class MemoryTextSink : public TextSink {
public:
    void SetText(const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        text_ = text;
        ++count_;
    }
    std::string Text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    int Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    int count_ = 0;
};
