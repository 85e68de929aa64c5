#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace platform {

uint32_t LastErrorCode() { return static_cast<uint32_t>(errno); }

std::string ErrorMessage(uint32_t code) {
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not be our buffer.
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    std::string message = text ? text : "";
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    if (message.size() > 255) message.resize(255);
    return message;
}

}  // namespace platform
