// SIGTERM and SIGINT as a request to stop: a headless run finishes the file
// it is storing and ends cleanly instead of dying between two writes.
#pragma once

namespace platform {

// Installs handlers for SIGTERM and SIGINT that only note the request
// (system calls in progress are restarted). Main thread, once.
void InstallStopSignalHandlers();

// Whether SIGTERM or SIGINT arrived since the handlers were installed. Any
// thread.
bool StopSignalReceived();

}  // namespace platform
