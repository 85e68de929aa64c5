/*
 * Sends each message to the installed handler, or to standard error when there is none. The
 * handler is shared between threads and is read and replaced under g_mutex.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {

std::mutex g_mutex;
MessageBoxHandler g_handler;

MessageAnswer WriteToStandardError(const std::string& text, const std::string& caption,
                                   MessageIcon, MessageButtons buttons) {
    // Carriage returns are dropped, so CRLF text prints with plain line feeds.
    std::string out;
    for (char c : text)
        if (c != '\r') out += c;
    // A text that begins with its caption ("Usage: Keldra ...") is not
    // given it twice.
    if (!caption.empty() && out.compare(0, caption.size() + 1, caption + ":") != 0)
        std::fprintf(stderr, "%s: ", caption.c_str());
    std::fprintf(stderr, "%s", out.c_str());
    if (out.empty() || out.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
    // Nobody is asked here, so the answer depends on the buttons alone.
    return buttons == MessageButtons::YesNo ? MessageAnswer::No
           : buttons == MessageButtons::OkCancel ? MessageAnswer::Cancel
                                                 : MessageAnswer::Ok;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler = std::move(handler);
}

MessageAnswer ShowMessageBox(const std::string& text, const std::string& caption,
                             MessageIcon icon, MessageButtons buttons) {
    // The handler runs on a copy, outside the lock: it may show another box or replace the handler
    // without deadlocking on g_mutex.
    MessageBoxHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    if (handler) return handler(text, caption, icon, buttons);
    return WriteToStandardError(text, caption, icon, buttons);
}

}  // namespace platform
