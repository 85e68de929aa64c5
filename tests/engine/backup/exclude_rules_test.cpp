// Exclude rules: which native paths a job's patterns leave out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/backup/exclude_rules.h"

namespace {

// Runs short rule lists against single paths and checks which rule, if any, is reported as the one
// that excludes the path. Each entry carries its path both absolute and relative to the selection,
// because some patterns are matched against the one and some against the other, and a directory
// flag, because a pattern ending in a slash takes directories only. Two more tests cover patterns
// that must be refused and the text by which a cache directory's tag is recognised.
struct Entry {
    const char* absolute;
    const char* relative;  // below the selection /home/ann
    bool directory;
};

TEST(ExcludeRules, PatternsMatchAsInAGitignoreFile) {
    struct Case {
        std::vector<std::string> rules;
        Entry entry;
        const char* excludedBy;  // null: backed up
    };
    const Case cases[] = {
        // A name at any depth.
        {{"*.tmp"}, {"/home/ann/a/b/x.tmp", "a/b/x.tmp", false}, "*.tmp"},
        {{"*.tmp"}, {"/home/ann/a/x.tmp.keep", "a/x.tmp.keep", false}, nullptr},
        {{"*.TMP"}, {"/home/ann/x.tmp", "x.tmp", false}, nullptr},  // case-sensitive
        {{"node_modules/"}, {"/home/ann/app/node_modules", "app/node_modules", true}, "node_modules/"},
        {{"node_modules/"}, {"/home/ann/app/node_modules", "app/node_modules", false}, nullptr},
        {{"cache"}, {"/home/ann/cache", "cache", true}, "cache"},
        // Anchored below the selection.
        {{"build/out"}, {"/home/ann/build/out", "build/out", true}, "build/out"},
        {{"build/out"}, {"/home/ann/x/build/out", "x/build/out", true}, nullptr},
        {{"a/*/c"}, {"/home/ann/a/b/c", "a/b/c", false}, "a/*/c"},
        {{"a/*/c"}, {"/home/ann/a/b/b/c", "a/b/b/c", false}, nullptr},
        // The whole native path.
        {{"/home/*/.cache/"}, {"/home/ann/.cache", ".cache", true}, "/home/*/.cache/"},
        {{"/home/*/.cache/"}, {"/home/ann/x/.cache", "x/.cache", true}, nullptr},
        // "**" as a whole name.
        {{"**/target/"}, {"/home/ann/target", "target", true}, "**/target/"},
        {{"**/target/"}, {"/home/ann/r/s/target", "r/s/target", true}, "**/target/"},
        {{"a/**/z"}, {"/home/ann/a/z", "a/z", false}, "a/**/z"},
        {{"a/**/z"}, {"/home/ann/a/b/c/z", "a/b/c/z", false}, "a/**/z"},
        {{"a/**"}, {"/home/ann/a/b/c", "a/b/c", false}, "a/**"},
        {{"x**y"}, {"/home/ann/xaby", "xaby", false}, "x**y"},  // not whole: as "*"
        // The last matching rule decides; "!" re-includes.
        {{"*.log", "!keep.log"}, {"/home/ann/keep.log", "keep.log", false}, nullptr},
        {{"*.log", "!keep.log"}, {"/home/ann/other.log", "other.log", false}, "*.log"},
        {{"!keep.log", "*.log"}, {"/home/ann/keep.log", "keep.log", false}, "*.log"},
        // Classes, "?", escapes, spaces and bytes that are not UTF-8.
        {{"file[0-9].txt"}, {"/home/ann/file7.txt", "file7.txt", false}, "file[0-9].txt"},
        {{"file[!0-9].txt"}, {"/home/ann/file7.txt", "file7.txt", false}, nullptr},
        {{"?.txt"}, {"/home/ann/ab.txt", "ab.txt", false}, nullptr},
        {{"\\!important"}, {"/home/ann/!important", "!important", false}, "\\!important"},
        {{"My Music"}, {"/home/ann/My Music", "My Music", true}, "My Music"},
        {{"caf\xe9*"}, {"/home/ann/caf\xe9 au lait", "caf\xe9 au lait", false}, "caf\xe9*"},
        {{"*"}, {"/home/ann/a/b", "a/b", false}, "*"},
    };
    for (const Case& c : cases) {
        // A fresh rule set for each case, since the order of rules decides the result and
        // leftovers would change it.
        ExcludeRules rules;
        std::string error;
        for (const std::string& rule : c.rules) ASSERT_TRUE(rules.Add(rule, error)) << rule << ": " << error;
        // The answer is the text of the deciding rule, not just yes or no: with *.log and then
        // !keep.log, other.log must name *.log although it is not the last rule added.
        const std::string* by = rules.ExcludingRule(c.entry.absolute, c.entry.relative, c.entry.directory);
        if (c.excludedBy) {
            EXPECT_TRUE(by && *by == c.excludedBy) << c.rules.back() << " on " << c.entry.absolute;
        } else {
            // Null stands both for no match at all and for a path that a later "!" rule took back
            // in.
            EXPECT_EQ(by, nullptr) << c.rules.back() << " on " << c.entry.absolute;
        }
    }
}

TEST(ExcludeRules, PatternsThatAreNoRulesAreRefused) {
    // Without the "!" and the slashes nothing is left to match in most of these; a[b opens a class
    // that is never closed.
    for (const char* pattern : {"", "!", "/", "//", "a[b", "!/"}) {
        ExcludeRules rules;
        std::string error;
        EXPECT_FALSE(rules.Add(pattern, error)) << pattern;
        EXPECT_NE(error, "") << pattern;
        // A refused pattern must leave no trace in the set, not even a partly parsed rule.
        EXPECT_TRUE(rules.Empty());
    }
}

TEST(ExcludeRules, ACacheDirectoryIsKnownByItsTagsSignature) {
    EXPECT_TRUE(IsCacheDirectoryTag("Signature: 8a477f597d28d172789f06886806bc55\n# This file is a cache tag"));
    EXPECT_TRUE(IsCacheDirectoryTag("Signature: 8a477f597d28d172789f06886806bc55"));
    // One wrong last digit, a lower-case first letter or a signature cut short is enough to fail,
    // while text after the full signature does no harm.
    EXPECT_FALSE(IsCacheDirectoryTag("Signature: 8a477f597d28d172789f06886806bc56"));
    EXPECT_FALSE(IsCacheDirectoryTag("signature: 8a477f597d28d172789f06886806bc55"));
    EXPECT_FALSE(IsCacheDirectoryTag("Signature: 8a477f"));
    EXPECT_FALSE(IsCacheDirectoryTag(""));
}

}  // namespace
