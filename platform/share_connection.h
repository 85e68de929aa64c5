// Connections to SMB shares ("disk resources"), in user space. Connecting
// registers the credentials for the share root and checks that the share
// opens; while connected, every file operation below that root uses them.
// Results are 0 or an errno value (use ErrorMessage for the text).
#pragma once

#include <string>

namespace platform {

// `remoteName` is a UNC root "\\SERVER\SHARE". `user` may be "DOMAIN\user";
// an empty user means guest access. Logs in and opens the share root, and on
// success makes these credentials the ones used below the root until
// CancelShareConnection (a second call for the same root replaces them).
// Fails with EACCES for a wrong user or password, ENOENT for a missing share,
// ECONNREFUSED when nothing listens on the SMB port (KELDRA_SMB_PORT, default
// 445), EINVAL for a name that is not a UNC path or a bad port setting.
// Any thread may call it.
int ConnectShare(const std::string& remoteName, const std::string& user,
                 const std::string& password);

// Forgets the credentials of `remoteName`, after which the share is reached as
// guest again. With files or listings still open on it, fails with EBUSY
// unless `force`, which closes them (their calls then fail with ENOTCONN).
// ENOTCONN when the root was not connected.
int CancelShareConnection(const std::string& remoteName, bool force);

}  // namespace platform
