// Loops that move a whole buffer through a call that may move only part of
// it, as read(2) and write(2) do. `part(data, count)` returns the bytes it
// moved, 0 at the end of the data, or -1 with errno set; a call cut short by
// a signal (EINTR) is made again. For the file classes inside platform/.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace platform {

// The errno of a failed call, or EIO when the call left errno at 0.
inline int FailedCallError() { return errno != 0 ? errno : EIO; }

// Reads until `count` bytes are in `buffer` or the data ends. Returns the
// bytes read; on a failure sets `error` and returns the bytes read before it,
// or -1 when there were none.
template <typename ReadPart>
int64_t ReadFully(char* buffer, size_t count, ReadPart part, int& error) {
    size_t done = 0;
    while (done < count) {
        errno = 0;
        const ssize_t n = part(buffer + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = FailedCallError();
            return done > 0 ? static_cast<int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

// Writes all `count` bytes of `buffer`. False with `error` set when a call
// fails, or EIO when one writes nothing.
template <typename WritePart>
bool WriteFully(const char* buffer, size_t count, WritePart part, int& error) {
    size_t done = 0;
    while (done < count) {
        errno = 0;
        const ssize_t n = part(buffer + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? FailedCallError() : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
