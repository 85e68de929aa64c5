// Connections to SMB shares ("disk resources"), in user space. Connecting
// registers the credentials for the share root and checks that the share
// opens; while connected, every file operation below that root uses them.
// Results are 0 or an errno value (use ErrorMessage for the text).
#pragma once

#include <string>

namespace platform {

// `remoteName` is a UNC root "\\SERVER\SHARE". `user` may be "DOMAIN\user";
// an empty user means guest access.
int ConnectShare(const std::string& remoteName, const std::string& user,
                 const std::string& password);

// Forgets the credentials of `remoteName`; `force` closes files still open
// on it.
int CancelShareConnection(const std::string& remoteName, bool force);

}  // namespace platform
