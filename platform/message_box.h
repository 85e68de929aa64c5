// Message boxes. Without a window the text goes to standard error; the window
// installs a handler that shows a real box, and tests install one that
// answers.
#pragma once

#include <functional>
#include <string>

namespace platform {

enum class MessageIcon { None, Information, Question, Warning, Error };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

using MessageBoxHandler = std::function<MessageAnswer(
    const std::string& text, const std::string& caption, MessageIcon icon,
    MessageButtons buttons)>;

// Replaces the handler; an empty function restores the standard-error one.
void SetMessageBoxHandler(MessageBoxHandler handler);

// Shows the box through the current handler. The standard-error handler
// answers Ok for Ok boxes and No for questions.
MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon, MessageButtons buttons = MessageButtons::Ok);

}  // namespace platform
