// Internal: the counters behind InjectWriteFault and InjectSyncFault.
#pragma once

namespace platform {

// 0 when the write may go ahead, else the errno value it fails with.
int TakeWriteFault();
int TakeSyncFault();

}  // namespace platform
