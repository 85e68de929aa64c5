// Times as the tool prints and reads them: local "YYYY-MM-DD HH:MM:SS".
#pragma once

#include <string>

#include "platform/local_time.h"

// A UTC FILETIME as local wall-clock text.
std::string LocalTimeText(platform::FileTime utc);
// Parses "YYYY-MM-DD HH:MM:SS" exactly (a local time), or "YYYY-MM-DD" (its
// midnight); false when the text has another form or names no valid date
// and time.
bool ParseLocalTimeText(const std::string& text, platform::SystemTime& out);
