// Internal, for tests only: a simulated disk that loses power. Beside the
// fault injection (fault_injection.h) and the kill hook (table_write_hooks.h),
// and like them read once from the environment; unset (as in every normal
// run) each hook costs one branch.
//
//   KELDRA_TEST_POWER_SCOPE=DIR   the directory whose files the disk holds
//                                 (native path); nothing outside it is
//                                 recorded. Required by the two below.
//   KELDRA_TEST_POWER_CUT_AT=N    the Nth event (a write, truncation or sync
//                                 of a file, a create, rename, unlink or
//                                 mkdir of a name, a sync of a directory)
//                                 cuts the power just before it happens.
//   KELDRA_TEST_POWER_COUNT=FILE  the number of events of the process is
//                                 written to FILE when it exits.
//   KELDRA_TEST_POWER_SEED=S      the seed of the cut's choices (default 1).
//   KELDRA_TEST_POWER_KEEP=P      the percentage of unsynced changes that
//                                 reach the disk (default 50; 100 keeps all,
//                                 in order and whole: the state of a kill).
//   KELDRA_TEST_POWER_TEAR=P      the percentage of kept writes torn at a
//                                 512-byte sector boundary (default 20).
//
// The disk records, for each file opened for writing in the scope, every
// write and truncation since that file's last sync (with the bytes it
// replaced), and every create, rename, unlink and mkdir since the last sync
// of each directory it changed. At the cut it stops every other thread (they
// wait on the disk's lock), writes the files as a disk could hold them: every
// synced byte; of the unsynced writes, any subset, in any order, each possibly
// torn; of the unsynced name changes, any subset that is consistent (a change
// of a name that a dropped change made is dropped too). Then it kills the
// process with SIGKILL. Names replaced or unlinked meanwhile are kept as hard
// links in "<scope>/.power-stash" until the cut or the exit.
//
// Every hook may be called from any thread; the returned lock serializes the
// disk's bookkeeping with the operation itself, so no write reaches the file
// after the cut has put it in its simulated state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::power {

// Whether the simulated disk is on.
bool Active();
// Whether `native` (an absolute path) lies in the scope.
bool InScope(const std::string& native);

// Taken before an operation and held until it is done: empty when inactive.
std::unique_lock<std::mutex> Hold();

// Each Before* call is one event and may cut the power (and not return).
// `offset` -1: the descriptor's position (or its end, for O_APPEND).
void BeforeWrite(int fd, int64_t offset, const void* data, size_t count);
void BeforeTruncate(int fd, int64_t length);
void BeforeSync(int fd);
void AfterSync(int fd);
// Before an open that may create `native`; AfterCreate when it did.
void BeforeCreate(const std::string& native);
void AfterCreate(const std::string& native);
void BeforeRename(const std::string& from, const std::string& to);
void BeforeUnlink(const std::string& native);
void BeforeMakeDirectory(const std::string& native);
void AfterMakeDirectory(const std::string& native);
void BeforeSyncDirectory(const std::string& native);
void AfterSyncDirectory(const std::string& native);

}  // namespace platform::power
