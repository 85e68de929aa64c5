/*
 * Runs the profile functions on small INI files, with a new temporary directory for each test, and
 * checks both the returned values and what is left on disk. The first three tests fix how a file
 * is read; the later ones cover what a write changes, what it refuses and what a failure leaves
 * behind. Where the bytes matter the file is read back raw with ReadFile(), so line ends and
 * untouched lines count as results too.
 */
#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "tests/support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Starts with a UTF-8 byte order mark, which must not hide the first line. The "[Broken" line
// lacks its closing bracket, so "last" still belongs to the second "[jobs]" section, and that one
// is out of reach because lookups stop at the first section of a name.
const char* const kMessyFile =
    "\xEF\xBB\xBF; a comment before any section\r\n"
    "orphan=1\r\n"
    "[Jobs]\r\n"
    "  1  =  Daily Backup  \r\n"
    "garbage line without equals\r\n"
    "2=\r\n"
    "3=\"quoted value\"\r\n"
    "1=second value of a duplicate key\r\n"
    "[ drives ]\r\n"
    "1=c:\r\n"
    "[jobs]\r\n"
    "9=from a duplicate section\r\n"
    "[Broken\r\n"
    "last=no final line end";

}  // namespace

TEST(IniFile, ReadsTheWayTheProfileFunctionsDo) {
    TempDir dir;
    const std::string path = dir / "k.ini";
    WriteFile(path, kMessyFile);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"Jobs", "1", "Daily Backup"},       // blanks around names and values
        {"JOBS", "1", "Daily Backup"},       // names case-insensitive, first key wins
        {"Jobs", "2", ""},
        {"Jobs", "3", "quoted value"},
        {"Drives", "1", "c:"},               // blanks inside the brackets
        {"Jobs", "9", "<none>"},             // a duplicate section is never reached
        {"Jobs", "last", "<none>"},          // "[Broken" is no header: still the duplicate
        {"Jobs", "orphan", "<none>"},
        {"Nothing", "1", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::GetProfileString(path, c.section, c.key, "<none>"), c.expected)
            << c.section << "/" << c.key;

    const std::vector<std::string> keys = platform::GetProfileKeys(path, "jobs");
    // Keys come in file order with duplicates kept, so "1" appears twice. A line without an equals
    // sign counts as a key, and nothing from the second "[jobs]" section is listed.
    const std::vector<std::string> expected = {"1", "garbage line without equals", "2", "3", "1"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(platform::GetProfileString(path, "Jobs", "garbage line without equals", "x"), "");
    WriteFile(path, "[S]\nk=no final line end");
    EXPECT_EQ(platform::GetProfileString(path, "S", "k", ""), "no final line end");
}

TEST(IniFile, ReadsLeadingNumbers) {
    TempDir dir;
    const std::string path = dir / "n.ini";
    WriteFile(path,
              "[S]\nplain=42\nsigned=-7\nletters=12abc\nword=abc\nempty=\nspaced=  9 \n"
              "huge=99999999999999999999999\n");
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "plain", 5), 42);
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "signed", 5), -7);
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "letters", 5), 12);
    // Text without leading digits counts as 0. The default 5 is kept for an empty value, a missing
    // key and a missing file.
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "word", 5), 0);
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "empty", 5), 5);
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "spaced", 5), 9);
    // A number of 23 digits overflows 64 bits and is held at the largest value instead of
    // wrapping.
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "huge", 5), INT64_MAX);
    EXPECT_EQ(platform::GetProfileNumber(path, "S", "missing", 5), 5);
    EXPECT_EQ(platform::GetProfileNumber(dir / "absent.ini", "S", "plain", 5), 5);
}

TEST(IniFile, BufferSizesCutLikeFixedBuffers) {
    TempDir dir;
    const std::string path = dir / "b.ini";
    WriteFile(path, "[S]\nabc=0123456789\ndef=1\nghi=2\n");
    // The size includes the final zero, so 5 leaves room for four characters of the value.
    EXPECT_EQ(platform::GetProfileString(path, "S", "abc", "", 5), "0123");
    // "abc\0def\0" and the final zero fit in 9 bytes, "ghi" does not.
    EXPECT_EQ(platform::GetProfileKeys(path, "S", 9), (std::vector<std::string>{"abc", "def"}));
}

TEST(IniFile, WritesKeepCommentsUnknownLinesAndLineEnds) {
    TempDir dir;
    const std::string path = dir / "w.ini";
    WriteFile(path, "; keep me\r\n[Jobs]\r\n1=Old\r\nnot a key\r\n[Other]\r\nx=1\r\n");
    // The section is matched without regard to case, and its header keeps the spelling "[Jobs]"
    // that the file already had.
    ASSERT_TRUE(platform::WriteProfileString(path, "JOBS", "1", "New"));
    // A new key goes to the end of its section, before "[Other]", while a new section goes to the
    // end of the file. Added lines take the file's own \r\n ends.
    ASSERT_TRUE(platform::WriteProfileString(path, "Jobs", "2", "Second"));
    ASSERT_TRUE(platform::WriteProfileString(path, "Fresh", "k", "v"));
    EXPECT_EQ(ReadFile(path),
              "; keep me\r\n[Jobs]\r\n1=New\r\nnot a key\r\n2=Second\r\n[Other]\r\nx=1\r\n"
              "[Fresh]\r\nk=v\r\n");
    ASSERT_TRUE(platform::DeleteProfileSection(path, "other"));
    ASSERT_TRUE(platform::DeleteProfileKey(path, "jobs", "1"));
    EXPECT_EQ(ReadFile(path), "; keep me\r\n[Jobs]\r\nnot a key\r\n2=Second\r\n[Fresh]\r\nk=v\r\n");
}

TEST(IniFile, ValuesComeBackExactlyAsWritten) {
    TempDir dir;
    const std::string path = dir / "q.ini";
    // Reading trims blanks and strips a surrounding pair of quotes, so several of these would come
    // back changed if they were written bare. For example, "trailing " would lose its blank.
    const char* values[] = {"plain", "trailing ", " leading", "\"quoted\"", "'single'",
                            "\"", "a \" b", "", "  ", "tab\t"};
    for (const char* value : values) {
        ASSERT_TRUE(platform::WriteProfileString(path, "S", "k", value)) << value;
        EXPECT_EQ(platform::GetProfileString(path, "S", "k", "<none>"), value);
    }
    ASSERT_TRUE(platform::WriteProfileString(path, "S", "k", "plain"));
    EXPECT_EQ(ReadFile(path), "[S]\nk=plain\n") << "ordinary values are written bare";
}

TEST(IniFile, DeletingASectionRemovesEveryCopy) {
    TempDir dir;
    const std::string path = dir / "d.ini";
    // "[A]" and "[a]" are one section to a reader, who sees only the first. Removing just that one
    // would bring 3=z to light, so both must go.
    WriteFile(path, "[A]\n1=x\n[B]\n2=y\n[a]\n3=z\n");
    ASSERT_TRUE(platform::DeleteProfileSection(path, "A"));
    EXPECT_EQ(ReadFile(path), "[B]\n2=y\n");
}

TEST(IniFile, RefusesTextsThatCouldAddKeys) {
    TempDir dir;
    const std::string path = dir / "r.ini";
    ASSERT_TRUE(platform::WriteProfileString(path, "S", "k", "v"));
    const struct {
        const char* section;
        const char* key;
        const char* value;
    } refused[] = {
        {"S", "k", "evil\n[Options]\nRunAsUser=root"},
        {"S", "k", "a\rb"},
        {"S", "k\nx", "v"},
        {"S\n[T]", "k", "v"},
        {"S]x", "k", "v"},
        {"S", "a=b", "v"},
        {"S", "", "v"},
        {"S", "[T]", "v"},
    };
    for (const auto& r : refused)
        EXPECT_FALSE(platform::WriteProfileString(path, r.section, r.key, r.value)) << r.key;
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n");
}

TEST(IniFile, NewFilesArePrivateAndExistingModesStay) {
    TempDir dir;
    const std::string path = dir / "m.ini";
    ASSERT_TRUE(platform::WriteProfileString(path, "S", "k", "v"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Differs from the 0600 of a new file, so the check below shows that a rewrite keeps the mode
    // it finds.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(platform::WriteProfileString(path, "S", "k", "w"));
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, AWriteThroughASymbolicLinkReplacesTheFileItNames) {
    TempDir dir;
    const std::string real = dir / "real.ini", link = dir / "k.ini";
    WriteFile(real, "[S]\nk=v\n");
    chmod(real.c_str(), 0600);
    // The target is relative and so is resolved from the link's directory, not from the directory
    // the test runs in.
    symlink("real.ini", link.c_str());
    ASSERT_TRUE(platform::WriteProfileString(link, "S", "k", "w"));
    struct stat st {};
    // lstat() looks at the link itself where stat() would follow it, so a link replaced by a plain
    // file is noticed.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "and its file stays private";
    EXPECT_EQ(ReadFile(real), "[S]\nk=w\n");
}

TEST(IniFile, AnUnreadableFileIsNeverReplaced) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    const std::string path = dir / "u.ini";
    WriteFile(path, "[S]\nk=v\n");
    // Write-only: the old contents cannot be read, so a rewrite could only drop k=v. The call has
    // to fail although the mode would allow writing.
    chmod(path.c_str(), 0200);
    EXPECT_FALSE(platform::WriteProfileString(path, "S", "x", "y"));
    chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n");
}

TEST(IniFile, AFailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir / "f.ini";
    WriteFile(path, "[S]\nk=v\n");
    // Makes the first write fail as on a full disk. The fault stays outside the INI call, so it is
    // cleared before anything else is written.
    platform::InjectWriteFault(1, ENOSPC, false);
    EXPECT_FALSE(platform::WriteProfileString(path, "S", "k", "new"));
    platform::ClearInjectedFaults();
    EXPECT_EQ(ReadFile(path), "[S]\nk=v\n");
    // -A also lists names that begin with a dot, so a temporary file left behind by the failed
    // write would show up here.
    EXPECT_EQ(testing_support::RunProcess({"/bin/sh", "-c", "ls -A " + dir.path()}).out, "f.ini\n");
}
