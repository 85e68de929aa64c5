// Backup sets damaged on purpose, each read by every reader (list, verify,
// verify --data, restore) and written by a backup run: every damage is
// reported with exit status 1, no reader takes it for a smaller set, and no
// damaged byte is restored as a file's content.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "engine/backup_engine.h"
#include "engine/set/backup_set_check.h"
#include "engine/set/catalog_schema.h"
#include "engine/backup/run_status.h"
#include "frame/log.h"
#include "recordstore/cmydb.h"
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr int kHeaderSize = 15470;
constexpr int kOffVersion = 15440;
constexpr int kOffLastLeaves = 15330;

void FlipByte(const std::string& path, long offset) {
    std::string bytes = ReadFile(path);
    bytes[static_cast<size_t>(offset)] ^= 0x5a;
    WriteFile(path, bytes);
}

// The files `list` shows: directory rows (a trailing backslash) left out.
size_t FileLineCount(const std::string& text) {
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::string path = line.substr(0, line.find('\t'));
        lines += !path.empty() && path.back() != '/';  // a directory ends in a slash
    }
    return lines;
}

// Sets "Compressed" of the catalog row of `stored` to `value`.
void SetCompressed(const std::string& catalog, const std::string& stored, int32_t value) {
    CMyDB db;
    ASSERT_TRUE(db.OpenDB(catalog.c_str(), DB_MODE_READWRITE)) << db.GetErrMsg();
    char key[261] = {};
    stored.copy(key, 128);
    CatalogEntry row{};
    ASSERT_TRUE(db.GetEqual(0, key, &row, sizeof row));
    row.compressed = value;
    ASSERT_TRUE(db.Update(&row, sizeof row)) << db.GetErrMsg();
    db.CloseDB();
}

class DamagedSetTest : public BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }

    // 300 files in three directories, so that the catalog has several leaves.
    void BackUpATree() {
        for (int i = 0; i < 300; ++i) {
            const std::string dir = source + "/d" + std::to_string(i % 3);
            MakeDirectories(dir);
            const std::string name = dir + "/file" + std::to_string(1000 + i) + ".txt";
            std::string contents = "contents of " + std::to_string(i) + "\n";
            while (contents.size() < static_cast<size_t>(200 + 37 * i)) contents += contents;
            WriteFile(name, contents);
            files_[name.substr(source.size())] = contents;
        }
        WriteSettings({SelectionOf(source)});
        const JobRun run = Run();
        ASSERT_EQ(run.exitCode, 0) << run.Text();
        for (const auto& entry : fs::directory_iterator(backup))
            if (entry.is_regular_file()) saved_[entry.path().string()] = ReadFile(entry.path().string());
    }
    void BackToTheSoundSet() {
        for (const auto& entry : fs::directory_iterator(backup))
            if (!saved_.count(entry.path().string())) fs::remove_all(entry.path());
        for (const auto& [path, bytes] : saved_) WriteFile(path, bytes);
    }
    std::string Blob(int number) const { return backup + "/Daily_files" + std::to_string(number) + ".kdb"; }

    // Every restored file is a whole, true copy of its source.
    void ExpectOnlyTrueFiles(const std::string& restored, const std::string& what) {
        if (!fs::exists(restored)) return;
        const std::string below = restored + "/" + source.substr(1);
        for (const auto& entry : fs::recursive_directory_iterator(restored)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().string().substr(below.size());
            ASSERT_TRUE(files_.count(name)) << what << ": " << entry.path();
            EXPECT_EQ(ReadFile(entry.path().string()), files_[name]) << what << ": " << name;
        }
    }

    std::map<std::string, std::string> files_;  // below the source: contents
    std::map<std::string, std::string> saved_;  // the sound set's files
};

TEST_F(DamagedSetTest, EveryReaderAndTheBackupRunReportEachDamage) {
    BackUpATree();
    const std::string catalog = CatalogPath();
    const long catalogSize = static_cast<long>(saved_[catalog].size());
    const std::string oneFile = Stored(source + "/d1/file1001.txt");
    struct Case {
        std::string what;
        std::function<void()> apply;
        bool catalogDamaged;  // a backup run must stop and leave the catalog alone
        int verifyStatus;     // of the structural check: 1 found, 0 only --data finds it, -1 either
        int restoreStatus;    // 1: the restore reports it
    };
    const std::vector<Case> cases = {
        {"catalog cut inside the header", [&] { fs::resize_file(catalog, kHeaderSize / 2); }, true, 1, 1},
        {"catalog cut after the header", [&] { fs::resize_file(catalog, kHeaderSize + 100); }, true, 1, 1},
        {"catalog cut in the middle", [&] { fs::resize_file(catalog, catalogSize / 2); }, true, 1, 1},
        {"catalog cut near its end", [&] { fs::resize_file(catalog, catalogSize - 100); }, true, 1, 1},
        {"catalog header zeroed", [&] { Patch(catalog, 0, std::string(kHeaderSize, '\0')); }, true, 1, 1},
        // The rows are sound: a restore may read them, a writer must not.
        {"catalog signature zeroed", [&] { Patch(catalog, kOffVersion, std::string(10, '\0')); }, true, 1, 0},
        {"catalog leaf overwritten",
         [&] { Patch(catalog, ReadI32At(catalog, kOffLastLeaves), std::string(8, '\x7f')); }, true, 1, 1},
        {"blob data byte flipped", [&] { FlipByte(Blob(1), static_cast<long>(saved_[Blob(1)].size()) / 2); }, false,
         -1, 1},
        {"blob file missing", [&] { fs::remove(Blob(1)); }, true, 1, 1},
        {"wrong Compressed", [&] { SetCompressed(catalog, oneFile, 0); }, false, 0, 1},
    };
    for (const Case& c : cases) {
        BackToTheSoundSet();
        c.apply();

        const ProcessResult list = Tool({"list", catalog});
        const ProcessResult verify = Tool({"verify", catalog});
        const ProcessResult data = Tool({"verify", catalog, "--data"});
        // Never a shorter list that looks whole.
        EXPECT_EQ(list.exitCode == 0, FileLineCount(list.out) == files_.size()) << c.what << "\n" << list.err;
        if (c.verifyStatus >= 0) {
            EXPECT_EQ(verify.exitCode, c.verifyStatus) << c.what << "\n" << verify.err;
        }
        EXPECT_EQ(data.exitCode, 1) << c.what << "\n" << data.out << data.err;

        const std::string restored = home / ("restored-" + std::to_string(&c - cases.data()));
        MakeDirectories(restored);
        const ProcessResult restore = Tool({"restore", catalog, "--to", restored, "C:\\"});
        EXPECT_EQ(restore.exitCode, c.restoreStatus) << c.what << "\n" << restore.out << restore.err;
        ExpectOnlyTrueFiles(restored, c.what);

        // A run stores a changed file only where the set is sound.
        WriteFile(source + "/d0/file1000.txt", "changed " + c.what);
        const std::string catalogBefore = fs::exists(catalog) ? ReadFile(catalog) : "";
        const JobRun run = Run();
        if (c.catalogDamaged) {
            EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.Text();
            EXPECT_EQ(fs::exists(catalog) ? ReadFile(catalog) : "", catalogBefore) << c.what;
        } else {
            EXPECT_EQ(run.exitCode, 0) << c.what << "\n" << run.Text();
        }
        WriteFile(source + "/d0/file1000.txt", files_["/d0/file1000.txt"]);
        if (HasFailure()) return;
    }
}

TEST_F(DamagedSetTest, ARestoreThatMeetsCatalogDamageSaysHowManyFilesItCouldNotRead) {
    BackUpATree();
    Patch(CatalogPath(), ReadI32At(CatalogPath(), kOffLastLeaves), std::string(8, '\x7f'));
    const std::string restored = home / "restored";
    MakeDirectories(restored);
    const ProcessResult restore = Tool({"restore", CatalogPath(), "--to", restored, "C:\\"});
    EXPECT_EQ(restore.exitCode, 1);
    EXPECT_NE(restore.err.find("the catalog is damaged; "), std::string::npos) << restore.err;
    EXPECT_NE(restore.err.find(" files could not be read"), std::string::npos) << restore.err;
    // What could be read was restored.
    EXPECT_NE(restore.out.find(" restored, 0 skipped, 0 failed"), std::string::npos) << restore.out;
    EXPECT_EQ(restore.out.rfind("0 restored", 0), std::string::npos) << restore.out;
    ExpectOnlyTrueFiles(restored, "leaf overwritten");
}

// A scheduled run that finds its set damaged does not stop quietly: it logs
// it and marks its status failed with the reason, and the night after keeps
// the date the damage was first found.
TEST_F(DamagedSetTest, ARunThatFindsItsSetDamagedMarksItsStatusFailedWithTheReason) {
    BackUpATree();
    Patch(CatalogPath(), ReadI32At(CatalogPath(), kOffLastLeaves), std::string(8, '\x7f'));
    const std::string statusPath = backup + "/Daily.status";
    RunStatus first, second;
    const JobRun run = Run();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.Has("Job 'Daily' stopped: the backup set is damaged")) << run.Text();
    ASSERT_TRUE(ParseRunStatus(ReadFile(statusPath), first));
    EXPECT_EQ(first.state, "failed");
    EXPECT_EQ(first.reason.rfind("The catalog " + CatalogPath() + " is damaged (", 0), 0u) << first.reason;
    EXPECT_GT(first.damagedSince, 0);
    sleep(1);
    EXPECT_EQ(Run().exitCode, 1);
    ASSERT_TRUE(ParseRunStatus(ReadFile(statusPath), second));
    EXPECT_EQ(second.state, "failed");
    EXPECT_EQ(second.damagedSince, first.damagedSince);
    EXPECT_GT(second.updated, first.damagedSince);
    // keldra-tool status says so, and keeps the last good run in view.
    const ProcessResult status = Tool({"status"});
    EXPECT_EQ(status.exitCode, 1) << status.out << status.err;
    EXPECT_NE(status.out.find("\n  The backup set of 'Daily' is damaged (found on "), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("\n  Backup set: damaged since "), std::string::npos) << status.out;
    EXPECT_EQ(status.out.find("Last good run: none"), std::string::npos) << status.out;

    // Once the set is sound again, the mark goes.
    BackToTheSoundSet();
    EXPECT_EQ(Run().exitCode, 0);
    RunStatus sound;
    ASSERT_TRUE(ParseRunStatus(ReadFile(statusPath), sound));
    EXPECT_EQ(sound.state, "finished");
    EXPECT_EQ(sound.damagedSince, 0);
    EXPECT_EQ(sound.reason, "");
    EXPECT_EQ(Tool({"status"}).exitCode, 0);
}

// Flips one byte at a time all over the blob file: each flip is found by the
// data check, or every file restores exactly as it was.
TEST_F(DamagedSetTest, EveryFlippedBlobByteIsFoundOrHarmless) {
    for (int i = 0; i < 12; ++i) {
        std::string contents = "line " + std::to_string(i) + " of a small file\n";
        while (contents.size() < static_cast<size_t>(300 + 50 * i)) contents += contents;
        WriteFile(source + "/f" + std::to_string(i), contents);
        files_["/f" + std::to_string(i)] = contents;
    }
    WriteSettings({SelectionOf(source)});
    ASSERT_EQ(Run().exitCode, 0);
    const std::string blob = Blob(1);
    const std::string sound = ReadFile(blob);
    int found = 0, harmless = 0;
    for (size_t at = kHeaderSize; at < sound.size(); at += 7) {
        std::string bytes = sound;
        bytes[at] ^= 0x21;
        WriteFile(blob, bytes);
        const DataCheckResult check = CheckBackupSetData(CatalogPath());
        if (check.damaged > 0 || !check.problems.empty()) {
            ++found;
            continue;
        }
        const std::string restored = home / "flip";
        fs::remove_all(restored);
        MakeDirectories(restored);
        BackupEngine engine(nullptr);
        engine.SetCatalogPath(CatalogPath());
        engine.SetRestoreParameters(false, true, restored, {9999, 12, 5, 31, 23, 59, 59, 0});
        engine.RestoreSelections().Add("C:\\");
        ASSERT_TRUE(engine.RestoreRun());
        EXPECT_EQ(engine.LastRestoreCounts().restored, 12) << "flip at " << at;
        ExpectOnlyTrueFiles(restored, "flip at " + std::to_string(at));
        ++harmless;
        if (HasFailure()) break;
    }
    WriteFile(blob, sound);
    EXPECT_GT(found, 0);
    RecordProperty("found", found);
    RecordProperty("harmless", harmless);
}

}  // namespace
