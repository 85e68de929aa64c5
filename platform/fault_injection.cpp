/*
 * Lets a chosen read, write or sync fail on demand. The Inject functions arm one global countdown
 * per kind of operation, the Take functions count a call and return the error due or 0, and
 * ClearInjectedFaults disarms all three.
 */
#include "platform/fault_injection.h"

#include <atomic>

#include "platform/file_system.h"

namespace platform {
namespace {

struct Fault {
    std::atomic<int> countdown{0};
    std::atomic<int> errorCode{0};
    std::atomic<bool> sticky{false};
    std::atomic<bool> fired{false};

    void Arm(int count, int code, bool stick) {
        errorCode = code;
        sticky = stick;
        fired = false;
        // Stored last, so a thread that sees the new count also finds the new error code.
        countdown = count;
    }
    // Armed with 3, two calls return 0 and the third the error; later calls repeat it if sticky,
    // else return 0.
    int Take() {
        if (fired && sticky) return errorCode;
        if (countdown.load() <= 0) return 0;
        if (--countdown == 0) {
            fired = true;
            return errorCode;
        }
        return 0;
    }
    void Clear() {
        countdown = 0;
        fired = false;
        sticky = false;
    }
};

Fault g_write;
Fault g_sync;
Fault g_read;

}  // namespace

void InjectWriteFault(int countdown, int errorCode, bool sticky) {
    g_write.Arm(countdown, errorCode, sticky);
}
void InjectSyncFault(int countdown, int errorCode, bool sticky) {
    g_sync.Arm(countdown, errorCode, sticky);
}
void InjectReadFault(int countdown, int errorCode, bool sticky) {
    g_read.Arm(countdown, errorCode, sticky);
}
void ClearInjectedFaults() {
    g_read.Clear();
    g_write.Clear();
    g_sync.Clear();
}
int TakeWriteFault() { return g_write.Take(); }
int TakeSyncFault() { return g_sync.Take(); }
int TakeReadFault() { return g_read.Take(); }

}  // namespace platform
