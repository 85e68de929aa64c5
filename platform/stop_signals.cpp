/*
 * Turns SIGTERM and SIGINT into a flag that the program polls; the handler only sets it, and
 * nothing here clears it.
 */
#include "platform/stop_signals.h"

#include <csignal>

namespace platform {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

// Only stores to a volatile sig_atomic_t, which a handler may do at any point of the interrupted
// code.
extern "C" void NoteStopRequest(int) { g_stopRequested = 1; }

}  // namespace

void InstallStopSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = NoteStopRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

bool StopSignalReceived() { return g_stopRequested != 0; }

}  // namespace platform
