// Per-user values under the program's key ("Software\Morlane\Keldra"):
// the main window's position, the last restore catalog and target, and the
// executable's path. Until SetKeyPath runs every call fails and touches
// nothing. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct WindowRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the window-position calls need of a window; the window adapts itself.
class PositionedWindow {
public:
    virtual ~PositionedWindow() = default;
    virtual WindowRect OuterRect() const = 0;
    virtual WindowRect ParentOuterRect() const = 0;
    virtual bool IsMinimized() const = 0;
    virtual bool IsMaximized() const = 0;
    virtual int ScreenWidth() const = 0;
    virtual int ScreenHeight() const = 0;
    virtual void MoveTo(int left, int top, int width, int height) = 0;
};

namespace RegistrySettings {

// Builds "Software\maker\product" (and "\section" when not empty); true.
bool SetKeyPath(const std::string& maker, const std::string& product, const std::string& section);
const std::string& KeyPath();

// True when written; false when no key path is set or a step failed, after a
// message box ("RegCreateKeyEx(#1)", "RegSetValueEx(#1)", title "Error").
bool WriteString(const std::string& name, const std::string& text);

// True when the value was read. `out` holds the value, cut to bufferSize - 1
// characters, or `fallback` when the value could not be read.
bool ReadString(const std::string& name, std::string& out, size_t bufferSize,
                const std::string& fallback);

bool LoadWindowPosition(PositionedWindow& window, const std::string& name, int defaultWidth,
                        int defaultHeight);
bool SaveWindowPosition(const PositionedWindow& window, const std::string& name,
                        bool relativeToParent);

// For tests: forget the key path.
void ResetForTesting();

}  // namespace RegistrySettings
