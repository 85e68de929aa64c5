// Gives a restored file what its extra entry kept: owner and group (as
// root only), the exact permission bits (as root, after the owner, which
// clears set-user bits), and extended attributes (ACLs and capabilities
// among them, after the owner, which clears capabilities). What cannot be
// given is not a failure of the file: it is noted by kind and logged once
// per kind at the end of the restore. Used by the restore's workers at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/set/extra_table.h"
#include "frame/log.h"
#include "platform/directory_handle.h"

class MetadataApply {
public:
    // A new restore: `numericOwners` keeps the stored ids even where the
    // stored names exist on this system.
    void Begin(bool numericOwners);

    // Applies `entry` to `name` in `directory` ("": the directory itself).
    // `mode`: the exact permission bits to set after the owner, or -1.
    void Apply(const platform::DirectoryHandle& directory, const std::string& name, const ExtraEntry& entry,
               int mode);
    // A device node that was not made (not root), and one that a share could not hold.
    void NoteDeviceLeftOut(int error);
    void NoteShareLeftOut();
    // One line per kind of what was left out.
    void LogLeftOut(LogFunction log);

    bool AsRoot() const { return asRoot_; }

private:
    uint32_t OwnerOf(const ExtraEntry& entry);
    uint32_t GroupOf(const ExtraEntry& entry);
    void NoteAttribute(const std::string& name, int error);

    bool numericOwners_ = false;
    bool asRoot_ = false;
    std::atomic<bool> ownersAsUser_{false};
    std::atomic<int> ownerError_{0};
    std::atomic<int> deviceError_{0};
    std::atomic<bool> share_{false};
    std::mutex mutex_;
    std::map<std::string, int> attributeErrors_;  // under mutex_: by namespace ("user.")
    std::map<std::string, uint32_t> users_;       // under mutex_: names found on this system
    std::map<std::string, uint32_t> groups_;      // under mutex_
};
