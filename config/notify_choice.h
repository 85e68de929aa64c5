// "[Options] Notify": which headless runs tell the desktop how they ended.
#pragma once

#include <string>

enum class NotifyChoice { kFailures, kAlways, kNever };

// "always" and "never" (any case); anything else, an absent key included,
// is the default: failures.
NotifyChoice NotifyChoiceOf(const std::string& text);
// "failures", "always", "never": the key's value for `choice`.
const char* NotifyChoiceText(NotifyChoice choice);
