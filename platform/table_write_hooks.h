// Test hooks on the writes of table files and their journals, so that tests
// of the real executable can stop it at a chosen write. They are read once
// from the environment; unset (as in every normal run) they cost one branch.
//
//   KELDRA_TEST_KILL_AT_WRITE=N     the Nth write kills the process with
//                                   SIGKILL just before it is made.
//   KELDRA_TEST_ENOSPC_AT_WRITE=N   the Nth write and every later one fail
//                                   with ENOSPC, as on a full disk.
//
// Writes are counted over every table file and journal of the process.
#pragma once

namespace platform {

// Called before each write of a table file or journal: 0 when it may go
// ahead, else the errno value it fails with. May not return (the kill hook).
int TableWriteHook();

}  // namespace platform
