// Whether the program talks to a person: a terminal on a standard stream.
#pragma once

namespace platform {

// True when standard error is a terminal (progress lines go there only then).
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

}  // namespace platform
