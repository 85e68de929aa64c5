// The names of a backup set's files.
#include <gtest/gtest.h>

#include "engine/set/backup_set_names.h"

// The job name is the common prefix of the set's files, and a blob file's number stands directly
// before the extension.
TEST(BackupSetNames, CatalogAndBlobFilesOfAJob) {
    EXPECT_EQ(CatalogPathOf("D:\\BK", "Daily"), "D:\\BK\\Daily_catalog.kdb");
    EXPECT_EQ(BlobPathOf("D:\\BK", "Daily", 3), "D:\\BK\\Daily_files3.kdb");
    EXPECT_EQ(RotationDirectoryOf("D:\\BK"), "D:\\BK\\backup");
    EXPECT_EQ(ExtraPathOf("D:\\BK", "Daily"), "D:\\BK\\Daily_extra.kdb");
}

// The search for the cut ignores case but keeps the rest of the path as written. In
// "a_catalog.b_Catalog.kdb" the last match wins, which gives "a_catalog.b_files1.kdb". A match in
// a directory name alone does not count.
TEST(BackupSetNames, ABlobFileIsFoundBesideItsCatalogWhereverItLies) {
    struct Case {
        const char* catalog;
        int number;
        const char* blob;  // null: no blob file name
    };
    const Case cases[] = {
        {"D:\\BK\\backup\\Daily_catalog.kdb", 3, "D:\\BK\\backup\\Daily_files3.kdb"},
        {"D:\\OLD\\x_CATALOG.KDB", 2, "D:\\OLD\\x_files2.kdb"},
        // Only the file name is cut, at its last "_catalog." or else its last "catalog.".
        {"/srv/Catalog.backups/Daily_catalog.kdb", 1, "/srv/Catalog.backups/Daily_files1.kdb"},
        {"C:\\catalog.d\\J_catalog.kdb", 4, "C:\\catalog.d\\J_files4.kdb"},
        {"/srv/my.catalog.v2_catalog.kdb", 2, "/srv/my.catalog.v2_files2.kdb"},
        {"/srv/a_catalog.b_Catalog.kdb", 1, "/srv/a_catalog.b_files1.kdb"},
        {"/srv/catalog.kdb", 5, "/srv/files5.kdb"},
        {"/srv/old.catalog.kdb", 1, "/srv/old.files1.kdb"},
        {"D:\\OLD\\x_index.kdb", 1, nullptr},
        {"/srv/catalog.d/x_index.kdb", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.catalog);
        std::string blob;
        // The result must be false exactly for the cases with a null blob, and the extra table's
        // name has to succeed or fail with it.
        EXPECT_EQ(BlobPathBesideCatalog(c.catalog, c.number, blob), c.blob != nullptr);
        std::string extra;
        EXPECT_EQ(ExtraPathBesideCatalog(c.catalog, extra), c.blob != nullptr);
        if (c.blob) {
            EXPECT_EQ(blob, c.blob);
            // The extra table is found by the same cut.
            const std::string expected(c.blob);
            // For "x_files2.kdb" the text before the last "files" is "x_", so "x_extra.kdb" is
            // expected.
            EXPECT_EQ(extra, expected.substr(0, expected.rfind("files")) + "extra.kdb");
        }
    }
}

// Unlike the search for a catalog's cut, this match is exact in case. The job name must be
// followed directly by a known suffix, a blob file needs digits and nothing else in its number,
// and nothing may follow ".kdb".
TEST(BackupSetNames, OnlyTheJobsOwnSetFilesAreRecognised) {
    struct Case {
        const char* name;
        bool ofDaily;
    };
    const Case cases[] = {
        {"Daily_catalog.kdb", true},  {"Daily_files1.kdb", true},    {"Daily_files12.kdb", true},
        {"Daily2_catalog.kdb", false}, {"Daily2_files1.kdb", false}, {"daily_catalog.kdb", false},
        {"Daily_files.kdb", false},    {"Daily_files1x.kdb", false}, {"Daily_files1.kdb.old", false},
        {"Daily.lock", false},         {"Daily_catalog.kdb2", false}, {"Daily_extra.kdb", true},
        {"Daily2_extra.kdb", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSetFileName(c.name, "Daily"), c.ofDaily) << c.name;
}
