// The paths a person reads and types, and the stored paths they stand for.
//
//   stored                  shown
//   C:                      /
//   C:\home\ann\Docs        /home/ann/Docs
//   D:\photos               /media/data/photos   ([DriveLetters] D=/media/data)
//   E:\x                    E:\x                 (unmapped: names nothing here)
//   \\SERVER\SHARE\a\b      smb://SERVER/SHARE/a/b
//   /srv/backup             /srv/backup          (native already)
#pragma once

#include <string>

namespace platform {

// The path as shown in the window and printed by the tool.
std::string DisplayPathOf(const std::string& stored);

// The stored path for what a person typed: a native path (below a mapped
// letter's directory it takes that letter, the longest directory first;
// else C:), an smb://SERVER/SHARE/... address, or a stored path, which stays
// as it is. Trailing slashes are dropped. Empty for an empty text.
std::string StoredPathOf(const std::string& typed);

// Whether `text` is written in the stored form (a drive letter or \\ root).
bool IsStoredForm(const std::string& text);

}  // namespace platform
