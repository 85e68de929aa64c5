// The platform's error codes (errno values) and their message texts.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The error code of the last failed system call on this thread.
uint32_t LastErrorCode();

// The system's message text for an error code: one line, at most 255 characters.
std::string ErrorMessage(uint32_t code);

}  // namespace platform
