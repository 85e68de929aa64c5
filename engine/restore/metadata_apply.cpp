/*
 * Resolves the owner and group of an extra entry, sets what the process may set on the restored
 * name, and collects what failed until LogLeftOut writes it. Begin must be done before workers
 * call Apply, because numericOwners_ and asRoot_ are plain fields read without the lock. The id
 * maps and the attribute errors are shared under mutex_; the other notes are atomics, where a
 * later error replaces an earlier one.
 */
#include "engine/restore/metadata_apply.h"

#include <cerrno>

#include "platform/file_metadata.h"
#include "platform/system_error.h"

namespace {

// Keeps the dot: "user.comment" gives "user.", and a name without a dot is returned whole.
std::string NamespaceOf(const std::string& attribute) {
    const size_t dot = attribute.find('.');
    return dot == std::string::npos ? attribute : attribute.substr(0, dot + 1);
}

}  // namespace

void MetadataApply::Begin(bool numericOwners) {
    numericOwners_ = numericOwners;
    asRoot_ = platform::EffectiveUser() == 0;
    ownersAsUser_ = false;
    ownerError_ = 0;
    deviceError_ = 0;
    share_ = false;
    std::lock_guard<std::mutex> lock(mutex_);
    attributeErrors_.clear();
    users_.clear();
    groups_.clear();
}

// By name where the name exists here, else by number.
uint32_t MetadataApply::OwnerOf(const ExtraEntry& entry) {
    const uint32_t stored = static_cast<uint32_t>(entry.owner);
    if (numericOwners_ || entry.ownerName.empty()) return stored;
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored number goes in first, and the lookup writes through the reference if it finds the
    // name. The lock is held throughout, so no other worker reads the entry before the lookup is
    // done, and each name is looked up once per restore.
    const auto [found, fresh] = users_.emplace(entry.ownerName, stored);
    if (fresh) platform::UserIdOf(entry.ownerName, found->second);
    return found->second;
}

uint32_t MetadataApply::GroupOf(const ExtraEntry& entry) {
    const uint32_t stored = static_cast<uint32_t>(entry.group);
    if (numericOwners_ || entry.groupName.empty()) return stored;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto [found, fresh] = groups_.emplace(entry.groupName, stored);
    if (fresh) platform::GroupIdOf(entry.groupName, found->second);
    return found->second;
}

void MetadataApply::NoteAttribute(const std::string& name, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first error of a namespace is kept; later ones do not replace it.
    attributeErrors_.emplace(NamespaceOf(name), error);
}

void MetadataApply::Apply(const platform::DirectoryHandle& directory, const std::string& name,
                          const ExtraEntry& entry, int mode) {
    // A directory without a descriptor is one on a share, where none of the steps below can be
    // done.
    if (directory.Descriptor() < 0) {
        NoteShareLeftOut();
        return;
    }
    const uint32_t owner = OwnerOf(entry), group = GroupOf(entry);
    if (asRoot_) {
        // A failure here is only noted: the mode and the attributes are still tried.
        if (const int error = platform::SetOwnerAt(directory, name, owner, group); error != 0)
            ownerError_ = error;
        if (mode >= 0) platform::SetModeAt(directory, name, static_cast<unsigned>(mode));
    } else if (owner != platform::EffectiveUser() || group != platform::EffectiveGroup()) {
        // Noted only when the entry's owner or group differs from the user's own; files that were
        // the user's anyway cause no line in the log.
        ownersAsUser_ = true;
    }
    for (const ExtendedAttribute& attribute : entry.attributes)
        if (const int error = platform::SetExtendedAttributeAt(directory, name, attribute.name, attribute.value);
            error != 0)
            NoteAttribute(attribute.name, error);
}

void MetadataApply::NoteDeviceLeftOut(int error) { deviceError_ = error; }

void MetadataApply::NoteShareLeftOut() { share_ = true; }

void MetadataApply::LogLeftOut(LogFunction log) {
    if (!log) return;
    if (share_) log("Owners, extended attributes and special files were not restored to a share: it holds none");
    if (ownersAsUser_) log("Owners were not restored: not running as root");
    if (const int error = ownerError_; error != 0)
        log("Owners were not restored (%u, %s)", static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
    if (const int error = deviceError_; error != 0) {
        // As root the same error has another cause, so it is logged with its number and text.
        if (error == EPERM && !asRoot_) log("Device nodes were not restored: not running as root");
        else
            log("Device nodes were not restored (%u, %s)", static_cast<unsigned>(error),
                platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [space, error] : attributeErrors_)
        log("Extended attributes %s* were not restored (%u, %s)", space.c_str(), static_cast<unsigned>(error),
            platform::ErrorMessage(static_cast<uint32_t>(error)).c_str());
}
