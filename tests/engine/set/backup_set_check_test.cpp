/*
 * Runs CheckBackupSet over small sets in temporary directories and compares the lines it returns
 * with the problems planted there. BackupSetWriter builds each set and must be closed before a
 * file is read, replaced or edited. Damage comes either from the writer itself, through Damage, or
 * afterwards from the test, which deletes a blob file, rebuilds it or changes stored bytes or
 * rows. An empty list stands for a sound set.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/set/backup_set_check.h"
#include "recordstore/cmydb.h"
#include "tests/engine/set/backup_set_writer.h"
#include "tests/support/test_support.h"

using namespace restore_testing;
using testing_support::JoinedLines;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

TEST(BackupSetCheck, ASetOverTwoBlobFilesIsSound) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    set.Add({"C:\\A\\ONE.TXT", "first"});
    set.Add({"C:\\A\\TWO.BIN", NoiseBytes(70000), 0, 0, false, 2});
    // A second version of ONE.TXT under its own RecId, in the other blob file: neither the
    // repeated path nor the change of file may count as a problem.
    set.Add({"C:\\A\\ONE.TXT", "second", 0, 0, true, 2});
    set.Close();
    EXPECT_EQ(JoinedLines(CheckBackupSet(set.CatalogPath())), "");
}

TEST(BackupSetCheck, ReportsRowsWhoseBlobIsMissingOrOfAnotherSize) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    set.Add({"C:\\A\\FINE.TXT", "fine"});
    const int32_t lost = set.Add({"C:\\A\\LOST.TXT", "lost"}, Damage{.noBlobRow = true});
    // The catalog row keeps the size from before the cut, so its CompressedSize is 100 more than
    // the blob row holds.
    const int32_t cut = set.Add({"C:\\A\\CUT.TXT", NoiseBytes(5000)}, Damage{.missingBytes = 100});
    set.Add({"C:\\A\\ELSEWHERE.TXT", "in file 3", 0, 0, true, 3});
    set.Close();
    // File 3 holds just the ELSEWHERE.TXT part, so deleting it leaves the other rows' findings as
    // they are. The loss is expected under the blob file's path.
    testing_support::RemoveTree(set.BlobPath(3));
    const std::string found = JoinedLines(CheckBackupSet(set.CatalogPath()));
    EXPECT_NE(found.find("LOST.TXT (RecId " + std::to_string(lost) + "): no blob row"), std::string::npos)
        << found;
    EXPECT_NE(found.find("CUT.TXT (RecId " + std::to_string(cut) + "): CompressedSize"), std::string::npos)
        << found;
    EXPECT_NE(found.find(set.BlobPath(3) + ": missing"), std::string::npos) << found;
    EXPECT_EQ(found.find("FINE.TXT"), std::string::npos) << found;
}

TEST(BackupSetCheck, ReportsARecIdStoredTwiceInOneBlobFile) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    const int32_t recId = set.Add({"C:\\A\\ONE.TXT", "one"});
    set.Close();
    // A blob file whose key lets one RecId in twice: what damage can leave.
    testing_support::RemoveTree(set.BlobPath(1));
    CMyDB blobs;
    ASSERT_TRUE(blobs.CreateField("RecId", DBTYPE_INT, -1));
    ASSERT_TRUE(blobs.CreateField("Data", DBTYPE_CHUNK, -1));
    // KEY_DUPLICATE is what lets the second Insert of the same RecId succeed in the loop below.
    ASSERT_TRUE(blobs.CreateKey("Key", KEY_DUPLICATE, 0, 0, 0, -1));
    ASSERT_TRUE(blobs.CreateDB(set.BlobPath(1).c_str(), nullptr));
    for (int copy = 0; copy < 2; ++copy) {
        ASSERT_TRUE(blobs.SetField(&recId, 0));
        ASSERT_TRUE(blobs.Insert());
    }
    blobs.CloseDB();
    const std::string found = JoinedLines(CheckBackupSet(set.CatalogPath()));
    EXPECT_NE(found.find("RecId " + std::to_string(recId) + " is stored more than once"),
              std::string::npos)
        << found;
}

TEST(BackupSetCheck, NamesTheFileOfAStructuralProblem) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    set.Add({"C:\\A\\ONE.TXT", "first"});
    set.Close();
    std::string blob = testing_support::ReadFile(set.BlobPath(1));
    // The file holds one record, so a count of 9 disagrees with the 1 live entry found through key
    // 0.
    blob[34] = 9;  // record count
    WriteFile(set.BlobPath(1), blob);
    const std::vector<std::string> found = CheckBackupSet(set.CatalogPath());
    ASSERT_EQ(found.size(), 1u) << JoinedLines(found);
    // rfind with position 0 tests for a prefix: the line has to begin with the path of the damaged
    // file.
    EXPECT_EQ(found[0].rfind(set.BlobPath(1) + ": key 0: 1 live entries", 0), 0u) << found[0];
    EXPECT_EQ(JoinedLines(CheckBackupSet(dir / "none_catalog.kdb")), dir / "none_catalog.kdb: no catalog file\n");
}

}  // namespace

namespace {

TEST(BackupSetCheck, NamesEachRowWhoseRecIdAnEarlierRowHasInTheRowsOrder) {
    TempDir dir;
    BackupSetWriter set(dir.path());
    // The writer counts RecIds from 1, so A to E get 1 to 5. After the edits they are 1, 1, 3, 3,
    // 1, and B, D and E are the rows to be named, in that order and not grouped by RecId.
    const int32_t shared = set.Add({"C:\\A\\A.TXT", "a"});
    set.Add({"C:\\A\\B.TXT", "b"});
    const int32_t other = set.Add({"C:\\A\\C.TXT", "c"});
    set.Add({"C:\\A\\D.TXT", "d"});
    set.Add({"C:\\A\\E.TXT", "e"});
    set.Close();
    // D takes C's RecId, B and E take A's: each is named with the first row.
    {
        CMyDB catalog;
        ASSERT_TRUE(catalog.OpenDB(set.CatalogPath().c_str(), DB_MODE_READWRITE));
        const std::vector<std::pair<std::string, int32_t>> changes = {
            {"C:\\A\\B.TXT", shared}, {"C:\\A\\D.TXT", other}, {"C:\\A\\E.TXT", shared}};
        for (bool more = catalog.GetFirst(0); more; more = catalog.GetNext(0)) {
            const std::string file = catalog.GetFieldStr("File");
            for (const auto& [name, recId] : changes)
                if (file == name) {
                    ASSERT_TRUE(catalog.SetField(&recId, "RecId"));
                    ASSERT_TRUE(catalog.Update());
                }
        }
        catalog.CloseDB();
    }
    std::string found;
    // The edits also leave blob rows that no longer match the catalog, so other findings may
    // appear. Only the shared RecId lines are kept, cut to start at "RecId".
    for (const std::string& line : CheckBackupSet(set.CatalogPath()))
        if (line.find(" is given to ") != std::string::npos) found += line.substr(line.find("RecId")) + "\n";
    EXPECT_EQ(found, "RecId " + std::to_string(shared) + " is given to C:\\A\\A.TXT and to C:\\A\\B.TXT\n" +
                         "RecId " + std::to_string(other) + " is given to C:\\A\\C.TXT and to C:\\A\\D.TXT\n" +
                         "RecId " + std::to_string(shared) + " is given to C:\\A\\A.TXT and to C:\\A\\E.TXT\n");
}

}  // namespace
