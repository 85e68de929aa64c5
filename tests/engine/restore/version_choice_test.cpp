/*
 * Checks which stored version of a file is picked for a selection and a cut-off, on rows made in
 * memory and without a catalog or a disk. Chosen() offers the rows one at a time to a
 * VersionChooser, in key order as a catalog scan would, and collects the RecIds it hands to the
 * callback. Finish() has to follow the last row. The final test covers the step before that,
 * reducing a list of selections to those not covered by another.
 */
#include <gtest/gtest.h>

#include "engine/restore/version_choice.h"

namespace {

// 86400 seconds of 10,000,000 units, as a unit is 100 nanoseconds.
constexpr uint64_t kDay = 864000000000ULL;  // FILETIME units in a day

CatalogRecord Row(const std::string& file, uint64_t modifyDay, int recId) {
    CatalogRecord row;
    row.file = file;
    row.modifyDate = modifyDay * kDay;
    row.recId = recId;
    return row;
}

// The RecIds chosen when `rows` (in key order) meet `selection` and `cutOffDay`.
std::vector<int> Chosen(const std::vector<CatalogRecord>& rows, const std::string& selection,
                        uint64_t cutOffDay, int keyLength = 128) {
    std::vector<int> recIds;
    VersionChooser chooser(selection, cutOffDay * kDay, keyLength,
                           [&](const CatalogRecord& row) { recIds.push_back(row.recId); });
    for (const CatalogRecord& row : rows) chooser.Offer(row);
    // A choice stays open while a later row could still replace it, and after the last row nothing
    // else tells the chooser that the rows have ended.
    chooser.Finish();
    return recIds;
}

}  // namespace

TEST(VersionChoice, LatestVersionAtOrBeforeTheCutOff) {
    // Versions of 1, 5 and 9 March stored in this catalog order.
    const std::vector<CatalogRecord> rows = {Row("C:\\DATA\\A.TXT", 5, 2),
                                             Row("C:\\DATA\\A.TXT", 1, 1),
                                             Row("C:\\DATA\\A.TXT", 9, 3)};
    // The cut-off includes its own day. Day 7 admits RecIds 2 and 1 and takes the higher, 2,
    // although 1 is offered after it; day 4 leaves only 1, and day 0 nothing.
    const struct {
        uint64_t cutOff;
        std::vector<int> chosen;
    } cases[] = {{7, {2}}, {9, {3}}, {100, {3}}, {5, {2}}, {4, {1}}, {1, {1}}, {0, {}}};
    for (const auto& c : cases)
        EXPECT_EQ(Chosen(rows, "C:\\DATA\\", c.cutOff), c.chosen) << "cut-off day " << c.cutOff;
}

TEST(VersionChoice, TheVersionStoredLastWinsEvenWithAnOlderModifyDate) {
    // RecId 3 was stored last with a modification time that went backwards
    // (cp -p, an unpacked archive).
    const std::vector<CatalogRecord> rows = {Row("C:\\A", 3, 1), Row("C:\\A", 4, 2),
                                             Row("C:\\A", 2, 3)};
    // All three rows qualify, and RecId 3 wins although its day 2 is older than day 4 of RecId 2.
    EXPECT_EQ(Chosen(rows, "C:\\", 5), std::vector<int>{3});
    EXPECT_EQ(Chosen(rows, "C:\\", 100), std::vector<int>{3});
    // Before the 2nd nothing older was stored; until the 3rd only RecId 1 and 3 qualify.
    EXPECT_EQ(Chosen(rows, "C:\\", 1), std::vector<int>{});
    EXPECT_EQ(Chosen(rows, "C:\\", 3), std::vector<int>{3});
}

TEST(VersionChoice, ADirectoryRowTakesPartInTheSelectionOfItsContents) {
    CatalogRecord directory = Row("C:\\DATA\\EMPTY", 1, 1);
    directory.attributes = 0x10;
    CatalogRecord file = Row("C:\\DATA\\EMPTY", 1, 2);  // a file of that name is no directory
    file.attributes = 0x20;
    EXPECT_EQ(Chosen({directory}, "C:\\DATA\\EMPTY\\", 5), std::vector<int>{1});
    EXPECT_EQ(Chosen({file}, "C:\\DATA\\EMPTY\\", 5), std::vector<int>{});
    // The directory's own row has no trailing backslash and sorts before its contents. A scan
    // starting at the selection as written would begin behind that row and miss it.
    EXPECT_EQ(SelectionSeekKey("C:\\DATA\\EMPTY\\"), "C:\\DATA\\EMPTY");
}

TEST(VersionChoice, SelectionIsACaseInsensitivePrefix) {
    const std::vector<CatalogRecord> rows = {
        Row("C:\\DATA\\A.TXT", 1, 1), Row("C:\\DATA\\A.TXT.BAK", 1, 2),
        Row("C:\\DATA\\SUB\\B.TXT", 1, 3), Row("C:\\DATAX\\C.TXT", 1, 4)};
    EXPECT_EQ(Chosen(rows, "C:\\DATA\\A.TXT", 5), (std::vector<int>{1, 2}));
    EXPECT_EQ(Chosen(rows, "c:\\data\\", 5), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(Chosen(rows, "C:\\DATA\\SUB\\", 5), std::vector<int>{3});
}

TEST(VersionChoice, PathsDifferingInCaseOrPastTheKeyAreDistinctFiles) {
    // Equal keys come in insertion order, so the files interleave.
    const std::vector<CatalogRecord> rows = {Row("C:\\Data\\a", 1, 1), Row("C:\\DATA\\a", 2, 2),
                                             Row("C:\\Data\\a", 3, 3), Row("C:\\DATA\\a", 9, 4)};
    // Case counts when versions are grouped, though not in the key. C:\Data\a has RecIds 1 and 3,
    // giving 3; C:\DATA\a has 2 and 4, of which 4 is past the cut-off. The results follow the
    // order in which the files first appeared.
    EXPECT_EQ(Chosen(rows, "C:\\", 5), (std::vector<int>{3, 2}));

    // 143 characters, so the digit that tells the two files apart lies behind the 128 of the key.
    const std::string stem = "C:\\" + std::string(140, 'x');
    const std::vector<CatalogRecord> longRows = {Row(stem + "1", 1, 1), Row(stem + "2", 1, 2),
                                                 Row(stem + "1", 2, 3)};
    EXPECT_EQ(Chosen(longRows, "C:\\", 5), (std::vector<int>{3, 2}));
}

TEST(VersionChoice, CoveredSelectionsAreLeftOut) {
    StringList selections;
    for (const char* s : {"C:\\DATA\\A.TXT", "C:\\DATA\\SUB\\B", "C:\\DATA\\", "c:\\data\\",
                          "C:\\DATA\\A.TXT.BAK", "D:\\X", "C:\\DAT"})
        selections.Add(s);
    // Five of the seven begin with C:\DAT, ignoring case, and a selection is a plain prefix, so
    // that one covers them although it names no directory. The remaining ones keep their order.
    EXPECT_EQ(CoveringSelections(selections), (std::vector<std::string>{"D:\\X", "C:\\DAT"}));
}
