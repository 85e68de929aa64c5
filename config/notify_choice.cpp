/*
 * Turns the notify setting's text into an enum value and back. Text is upper-cased before
 * comparing, and an unrecognised value comes back out as "failures".
 */
#include "config/notify_choice.h"

#include "frame/text_utils.h"

NotifyChoice NotifyChoiceOf(const std::string& text) {
    const std::string folded = UpperCase(text);
    if (folded == "ALWAYS") return NotifyChoice::kAlways;
    if (folded == "NEVER") return NotifyChoice::kNever;
    return NotifyChoice::kFailures;
}

const char* NotifyChoiceText(NotifyChoice choice) {
    switch (choice) {
    case NotifyChoice::kAlways: return "always";
    case NotifyChoice::kNever: return "never";
    case NotifyChoice::kFailures: break;
    }
    return "failures";
}
