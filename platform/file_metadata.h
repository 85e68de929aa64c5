// What a file has beside its bytes, permission bits and times: owner and
// group (with their names), extended attributes (ACLs and capabilities are
// attributes too), the data ranges of a sparse file; and, for a restore, the
// calls that give a restored file these back or make a special file or a
// second name of a file. Paths are stored or native paths as everywhere in
// platform/; the calls relative to a held directory take one name in it ("":
// the directory itself). Results are 0 or an errno value; ENOTSUP on a share,
// which has none of this. Nothing here throws; every call may be made on any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/directory_handle.h"
#include "platform/file_system.h"

namespace platform {

uint32_t EffectiveUser();
uint32_t EffectiveGroup();

// The name of a user or group id on this system; "" when it has none.
// Answers are kept for the life of the process.
std::string UserNameOf(uint32_t user);
std::string GroupNameOf(uint32_t group);
// The id of a user or group name on this system; false when there is none.
bool UserIdOf(const std::string& name, uint32_t& user);
bool GroupIdOf(const std::string& name, uint32_t& group);

// Every extended attribute of `name` in `directory` ("": the directory
// itself; a link is not followed) that can be read: full names ("user.x",
// "security.capability") and values, in the order the system lists them.
// Attributes that cannot be read (another namespace's rules) are left out;
// 0 with none. Reached through the handle alone, so that a directory on the
// way swapped for a link lends no other file's attributes.
int ReadExtendedAttributesAt(const DirectoryHandle& directory, const std::string& name,
                             std::vector<std::pair<std::string, std::string>>& attributes);

// Owner and group of `name` in `directory` (a link itself, not its target).
int SetOwnerAt(const DirectoryHandle& directory, const std::string& name, uint32_t user, uint32_t group);
// The permission bits (07777) of `name`; links have none of their own.
int SetModeAt(const DirectoryHandle& directory, const std::string& name, unsigned mode);
// Sets one extended attribute of `name` itself.
int SetExtendedAttributeAt(const DirectoryHandle& directory, const std::string& name,
                           const std::string& attribute, const std::string& value);
// Makes the special file `name` with permission bits `mode`.
int MakeSpecialAt(const DirectoryHandle& directory, const std::string& name, SpecialKind kind, unsigned mode,
                  uint64_t device);
// Makes `name` in `directory` a second name of `existing` in `from`.
int MakeHardLinkAt(const DirectoryHandle& from, const std::string& existing, const DirectoryHandle& directory,
                   const std::string& name);

}  // namespace platform
