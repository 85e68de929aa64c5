/*
 * Builds source trees with controlled modification times, runs the backup engine's restore inside
 * the test process, and turns the restored files back into a map that can be compared with the
 * expected one. Trees are keyed by path relative to the source on both sides, so what was written
 * and what came back compare directly.
 */
#include "tests/e2e/interrupted_run_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#include "engine/backup_engine.h"

namespace fs = std::filesystem;

namespace testing_support {
namespace {

void IgnoreLog(const char*, ...) {}

}  // namespace

platform::SystemTime FirstCutOff() {
    platform::SystemTime t;
    t.year = 2024;
    t.month = 6;
    t.day = 1;
    return t;
}

// Unset and empty both give the fallback; text that is no number gives 0, not the fallback.
int FromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

std::string Noise(size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(count, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
}

std::string Differences(const Tree& got, const Tree& expected) {
    std::string text;
    for (const auto& [name, contents] : expected) {
        const auto found = got.find(name);
        if (found == got.end()) text += "missing " + name + "\n";
        else if (found->second != contents) text += "differs " + name + "\n";
    }
    for (const auto& entry : got)
        if (!expected.count(entry.first)) text += "extra " + entry.first + "\n";
    return text;
}

void CopyDirectory(const std::string& from, const std::string& to) {
    // Cleared first, so that files left from an earlier copy don't survive; `to` must therefore
    // not be `from` or a parent of it.
    fs::remove_all(to);
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from))
        fs::copy(entry.path(), to / entry.path().filename(), fs::copy_options::recursive);
}

void InterruptedRunTest::Write(const Tree& tree, long base) {
    for (const auto& [name, contents] : tree) {
        const std::string path = source + "/" + name;
        // An unchanged file keeps its earlier time, and files absent from `tree` stay on disk.
        if (fs::exists(path) && ReadFile(path) == contents) continue;
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path, contents);
        // A new mtime, so that the run sees the change.
        SetModifyTime(path, base + static_cast<long>(contents.size()));
    }
}

Tree InterruptedRunTest::RestoreTree(const platform::SystemTime& cutOff, const std::string& catalog,
                                     bool& restored) {
    TempDir target;
    BackupEngine engine(IgnoreLog);
    engine.SetCatalogPath(catalog);
    engine.SetRestoreParameters(false, true, target.path(), cutOff);
    engine.RestoreSelections().Add(Stored(source) + "\\");
    // Set before the early return below, so an empty tree can come with either result.
    restored = engine.RestoreRun();
    Tree tree;
    // The restore recreates the full source path below the target.
    const std::string root = target.path() + source;
    if (!fs::exists(root)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) tree[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    return tree;
}

}  // namespace testing_support
