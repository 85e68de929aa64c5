// The share a restore writes to or reads from, connected with the drive
// table's credentials.
#include "engine/restore/restore_run.h"
#include "frame/text_utils.h"
#include "platform/share_connection.h"
#include "platform/system_error.h"

// Tracks one network share at a time, by the name in connectedShare_. A root that does not begin
// with two backslashes needs no connection and returns true at once, and so does a root equal to
// the held name, whatever its case. For another root the held share is given up first.
bool RestoreRun::ConnectShare(const std::string& root) {
    if (root.size() < 2 || root[0] != '\\' || root[1] != '\\') return true;
    if (EqualNoCase(root, connectedShare_)) return true;
    DisconnectShare();
    connectedShare_ = root;
    std::string user, password;
    // The loop runs to the end, so the last matching drive in use wins; with no match, user and
    // password stay empty.
    for (const DriveEntry& drive : settings_.drives) {
        if (drive.inUse && EqualNoCase(drive.sharePath, root)) {
            user = drive.user;
            password = drive.password;
        }
    }
    const int error = platform::ConnectShare(root, user, password);
    if (error == 0) return true;
    systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
    Log("Problem connecting to %s (%u, %s)", root.c_str(), error, systemMessage_.c_str());
    return false;
}

void RestoreRun::DisconnectShare() {
    if (connectedShare_.empty()) return;
    const int error = platform::CancelShareConnection(connectedShare_, true);
    if (error != 0) {
        systemMessage_ = platform::ErrorMessage(static_cast<uint32_t>(error));
        Log("Problem disconnecting from %s (%u, %s)", connectedShare_.c_str(), error,
            systemMessage_.c_str());
    }
    // Forgotten even when the disconnect failed, so the next ConnectShare starts afresh.
    connectedShare_.clear();
}
