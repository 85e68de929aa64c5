// Internal: the counters behind InjectWriteFault, InjectSyncFault and InjectReadFault.
#pragma once

namespace platform {

// 0 when the write may go ahead, else the errno value it fails with.
int TakeWriteFault();
int TakeSyncFault();
int TakeReadFault();  // local files only

}  // namespace platform
