// The rules of a job's destination ("Back up to"), without Qt: how a typed
// folder is kept, what is wrong with where it lies, and the places a folder
// chooser offers first. User-interface thread only.
#pragma once

#include <string>
#include <vector>

class SettingsFile;

// The Directory value for what was typed: smb://SERVER/SHARE/... becomes
// \\SERVER\SHARE\...; a native path loses its trailing slashes.
std::string DestinationFromTyped(const std::string& typed);

// Why the current job's destination is a poor one, or empty: it lies inside
// one of the job's selections (each run would copy its own backups), or on
// the same disk as every selection (that disk's loss takes both).
std::string DestinationProblem(const SettingsFile& settings);
// The same for a native destination and the native paths of the selections
// (a selection on a share or an unmapped letter: empty).
std::string DestinationProblem(const std::string& destination,
                               const std::vector<std::string>& selections);

// The folders a chooser lists first: removable and mounted disks, then the
// home folder and the root.
std::vector<std::string> DestinationPlaces();
