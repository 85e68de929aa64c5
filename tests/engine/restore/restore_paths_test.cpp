/*
 * Checks, from a table of paths, how a stored path is split into root, directory, name and depth,
 * and that a path with nothing after its root is refused with every output emptied.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/set/stored_path_parts.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(SplitStoredPath, SplitsRootDirectoryNameAndDepth) {
    const struct {
        const char* path;
        bool ok;
        const char* root;
        const char* directory;
        const char* name;
        // Counts the parts of the directory, an empty one included: `DATA\SUB` gives 2, and so
        // does `\DATA`, whose first part is empty.
        int depth;
    } cases[] = {
        {"C:\\DATA\\SUB\\A.TXT", true, "C:", "DATA\\SUB", "A.TXT", 2},
        {"C:\\A.TXT", true, "C:", "", "A.TXT", 0},
        {"\\\\SRV\\SHR\\DOCS\\B.DOC", true, "\\\\SRV\\SHR", "DOCS", "B.DOC", 1},
        {"\\\\SRV\\SHR\\B.DOC", true, "\\\\SRV\\SHR", "", "B.DOC", 0},
        // A source with an empty relative path stores two backslashes.
        {"C:\\\\DATA\\A.TXT", true, "C:", "\\DATA", "A.TXT", 2},
        // A colon is part of a name on Linux, not a separator.
        {"C:\\DATA\\12:30 notes", true, "C:", "DATA", "12:30 notes", 1},
        {"C:\\DATA\\", true, "C:", "DATA", "", 1},
        {"/tmp/r\\DATA\\A.TXT", true, "/tmp/r", "DATA", "A.TXT", 1},
        {"C:", false, "", "", "", 0},
        {"\\\\SRV\\SHR", false, "", "", "", 0},
        {"", false, "", "", "", 0},
    };
    for (const auto& c : cases) {
        // Filled with values that no case expects, so a refused path passes only if the call
        // itself clears the strings and sets the depth to 0.
        std::string root = "x", directory = "x", name = "x";
        int depth = 9;
        EXPECT_EQ(SplitStoredPath(c.path, root, directory, name, depth), c.ok) << c.path;
        EXPECT_EQ(root, c.root) << c.path;
        EXPECT_EQ(directory, c.directory) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(depth, c.depth) << c.path;
    }
}
