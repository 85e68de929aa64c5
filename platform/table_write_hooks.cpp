/*
 * Counts the process's writes and, at a count chosen through the environment, kills it or reports
 * a full disk.
 */
#include "platform/table_write_hooks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace platform {
namespace {

long long FromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // Trailing characters, zero and negative numbers all give 0, which means off: "12x" does not
    // count as 12.
    return end && *end == '\0' && value > 0 ? value : 0;
}

struct Hooks {
    long long killAt = FromEnvironment("KELDRA_TEST_KILL_AT_WRITE");
    long long enospcAt = FromEnvironment("KELDRA_TEST_ENOSPC_AT_WRITE");
    std::atomic<long long> writes{0};
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

}  // namespace

int TableWriteHook() {
    Hooks& hooks = TheHooks();
    if (hooks.killAt == 0 && hooks.enospcAt == 0) return 0;
    const long long n = ++hooks.writes;
    if (n == hooks.killAt) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached
    }
    // Needs its own test for 0, which every count would reach; killAt needs none, as counts start
    // at 1.
    if (hooks.enospcAt != 0 && n >= hooks.enospcAt) return ENOSPC;
    return 0;
}

}  // namespace platform
