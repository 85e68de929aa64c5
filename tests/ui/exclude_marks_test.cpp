// Which items of the selections tree the exclude rules grey, by the path
// below the nearest ticked item above them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/ui/memory_tree.h"
#include "ui/exclude_marks.h"

namespace {

// An empty reason means the item is expected to be unmarked.
struct MarkCase {
    const char* name;
    std::vector<std::string> rules;
    bool appTicked;     // C:\srv\app is a selection
    std::string out;    // why C:\srv\app\build\out is marked
    std::string notes;  // why C:\srv\app\notes.txt is marked
};

// GoogleTest finds this by name lookup and prints the case's name in a failure, not the raw bytes
// of the struct.
void PrintTo(const MarkCase& c, std::ostream* out) { *out << c.name; }

class ExcludeMarksTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(ExcludeMarksTest, MarksFollowTheRunsRules) {
    const MarkCase& c = GetParam();
    MemoryCheckTree tree;
    CheckTree::Item root = tree.Append(nullptr, "C:", 0, kItemDirectory);
    CheckTree::Item srv = tree.Append(root, "srv", 0, kItemDirectory);
    CheckTree::Item app = tree.Append(srv, "app", 0, kItemDirectory);
    // With the tick at app, out is matched as build/out; without it, no item above out is ticked
    // and that rule finds nothing.
    tree.SetChecked(app, c.appTicked);
    CheckTree::Item build = tree.Append(app, "build", 0, kItemDirectory);
    CheckTree::Item out = tree.Append(build, "out", 0, kItemDirectory);
    CheckTree::Item inner = tree.Append(out, "a.o", 0, kItemFile);
    tree.Append(out, ".", 0, kItemPlaceholder);
    CheckTree::Item notes = tree.Append(app, "notes.txt", 0, kItemFile);
    SettingsFile::Excludes excludes;
    excludes.patterns = c.rules;
    MarkExcludedItems(tree, excludes);
    EXPECT_EQ(tree.Excluded(out), c.out);
    EXPECT_EQ(tree.Excluded(inner), c.out) << "what lies below a directory left out is left out";
    EXPECT_EQ(tree.Excluded(notes), c.notes);
    // The directories above out stay unmarked: a rule that names build/out does not touch build
    // itself.
    for (CheckTree::Item kept : {root, srv, app, build}) EXPECT_EQ(tree.Excluded(kept), "");
}

const std::string kByOut = "Excluded by rule 'build/out'";

// A leading slash anchors a rule at the whole path, so it works without a tick. A trailing slash
// confines it to directories, so notes.txt/ misses the file notes.txt. A later rule with ! undoes
// an earlier match, and the malformed [a is skipped while the rule after it still applies.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExcludeMarksTest,
    ::testing::Values(
        MarkCase{"BelowTheTickedItem", {"build/out"}, true, kByOut, ""},
        MarkCase{"BelowTheDriveWhenNothingIsTicked", {"build/out"}, false, "", ""},
        MarkCase{"TheWholeNativePath", {"/srv/app/build/out/"}, false, "Excluded by rule '/srv/app/build/out/'",
                 ""},
        MarkCase{"ANameAtAnyDepth", {"out/", "*.txt"}, true, "Excluded by rule 'out/'",
                 "Excluded by rule '*.txt'"},
        MarkCase{"DirectoriesOnly", {"notes.txt/"}, true, "", ""},
        MarkCase{"TakenBack", {"*.txt", "!notes.txt"}, true, "", ""},
        MarkCase{"ARuleThatIsNoRuleIsPassedOver", {"[a", "**/out/"}, true, "Excluded by rule '**/out/'", ""}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

}  // namespace
