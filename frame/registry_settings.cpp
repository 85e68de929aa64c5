/*
 * Reads and writes named text values under one per-user key path, and stores window rectangles
 * among them as hexadecimal text. SetKeyPath has to run first, since reading, writing and the
 * position calls give false while g_keyPathSet is unset. Both kinds of write end in WriteValue,
 * which shows a message box when a step fails, while a failed read is silent.
 */
#include "frame/registry_settings.h"

#include <cstdio>

#include "platform/message_box.h"
#include "platform/user_store.h"

namespace RegistrySettings {
namespace {

std::string g_keyPath;
bool g_keyPathSet = false;

void ShowRegistryError(const char* text) {
    platform::ShowMessageBox(text, "Error", platform::MessageIcon::Error);
}

bool WriteValue(const std::string& name, const std::string& value) {
    switch (platform::WriteUserValue(g_keyPath, name, value)) {
        case platform::UserStoreResult::Written: return true;
        case platform::UserStoreResult::CannotCreateKey: ShowRegistryError("RegCreateKeyEx(#1)"); break;
        case platform::UserStoreResult::CannotSetValue: ShowRegistryError("RegSetValueEx(#1)"); break;
    }
    return false;
}

// Binary values are kept as hexadecimal text, two digits per byte.
std::string HexOfRect(const WindowRect& r) {
    // This order is the stored format: RectOfHex reads the same four in turn, so a change on one
    // side would garble positions already saved.
    const int32_t values[4] = {r.left, r.top, r.right, r.bottom};
    std::string hex;
    char digits[3];
    for (int32_t v : values) {
        // Unsigned, so that negative coordinates shift cleanly: -1 is written as FFFFFFFF and 100
        // as 64000000.
        const uint32_t u = static_cast<uint32_t>(v);
        for (int byte = 0; byte < 4; ++byte) {  // little-endian
            std::snprintf(digits, sizeof digits, "%02X", (u >> (8 * byte)) & 0xFF);
            hex += digits;
        }
    }
    return hex;
}

bool RectOfHex(const std::string& hex, WindowRect& r) {
    // Four numbers of four bytes at two digits each make 32 characters; anything after them is
    // ignored.
    if (hex.size() < 32) return false;
    int32_t values[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t u = 0;
        for (int byte = 0; byte < 4; ++byte) {
            unsigned value = 0;
            // Byte 0 of the second number (i = 1) starts at character 8. A pair that does not
            // start as a hexadecimal number ends the call with `r` untouched.
            if (std::sscanf(hex.c_str() + (i * 4 + byte) * 2, "%2x", &value) != 1) return false;
            u |= static_cast<uint32_t>(value) << (8 * byte);
        }
        values[i] = static_cast<int32_t>(u);
    }
    r = WindowRect{values[0], values[1], values[2], values[3]};
    return true;
}

}  // namespace

bool SetKeyPath(const std::string& maker, const std::string& product, const std::string& section) {
    g_keyPath = "Software\\" + maker + "\\" + product;
    if (!section.empty()) g_keyPath += "\\" + section;
    g_keyPathSet = true;
    return true;
}

const std::string& KeyPath() { return g_keyPath; }

bool WriteString(const std::string& name, const std::string& text) {
    if (!g_keyPathSet) return false;
    return WriteValue(name, text);
}

bool ReadString(const std::string& name, std::string& out, size_t bufferSize,
                const std::string& fallback) {
    // Set first, so every early return leaves the fallback in `out`.
    out = fallback;
    if (!g_keyPathSet) return false;
    std::string value;
    if (!platform::ReadUserValue(g_keyPath, name, value)) return false;
    // One place is held back as if for a terminator: a size of 10 keeps 9 characters. A size of 0
    // means no cut.
    if (bufferSize > 0 && value.size() > bufferSize - 1) value.resize(bufferSize - 1);
    out = value;
    return true;
}

bool LoadWindowPosition(PositionedWindow& window, const std::string& name, int defaultWidth,
                        int defaultHeight) {
    if (!g_keyPathSet) return false;
    const int screenWidth = window.ScreenWidth() & 0xFFFF;
    const int screenHeight = window.ScreenHeight() & 0xFFFF;
    WindowRect r;
    // The default is centred: a width of 600 on a screen 1000 wide gives left 200 and right 800.
    r.left = (screenWidth - defaultWidth) / 2;
    r.top = (screenHeight - defaultHeight) / 2;
    r.right = r.left + defaultWidth;
    r.bottom = r.top + defaultHeight;
    std::string hex;
    WindowRect stored;
    // Decoded into `stored`, so the centred default stands unless both the read and the decoding
    // succeed.
    if (platform::ReadUserValue(g_keyPath, name, hex) && RectOfHex(hex, stored)) r = stored;
    // An empty or inverted rectangle would give no usable window; the top left corner is used
    // instead, at most 640 wide and half the screen high.
    if (r.right > r.left && r.bottom > r.top) {
        window.MoveTo(r.left, r.top, r.right - r.left, r.bottom - r.top);
    } else {
        window.MoveTo(0, 0, screenWidth < 640 ? screenWidth : 640, screenHeight / 2);
    }
    return true;
}

bool SaveWindowPosition(const PositionedWindow& window, const std::string& name,
                        bool relativeToParent) {
    // While minimized or maximized, the window's rectangle is not its normal one, so the position
    // saved earlier is kept.
    if (window.IsMinimized() || window.IsMaximized() || !g_keyPathSet) return false;
    WindowRect r = window.OuterRect();
    // Both edges shift alike, so the size is unchanged: left 130 and right 330 in a parent at 100
    // become 30 and 230.
    if (relativeToParent) {
        const WindowRect parent = window.ParentOuterRect();
        r.left -= parent.left;
        r.right -= parent.left;
        r.top -= parent.top;
        r.bottom -= parent.top;
    }
    return WriteValue(name, HexOfRect(r));
}

void ResetForTesting() {
    g_keyPath.clear();
    g_keyPathSet = false;
}

}  // namespace RegistrySettings
