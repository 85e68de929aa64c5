/*
 * Checks how SettingsFile loads, repairs and writes the program's ini file. Each test first
 * creates a ProgramHome, which points platform::SettingsPath() at a fresh directory, so no
 * settings carry over from one test to the next. A test then fills the file with raw text or
 * through Save, and looks at the outcome from two sides: Get and KeysOf read the file itself,
 * while LoadedJob builds a new SettingsFile from it. Comparing both shows whether a value is right
 * in the file, in the model, or only in one of them.
 */
#include <gtest/gtest.h>

#include "config/password_cipher.h"
#include "config/settings_file.h"
#include "platform/ini_file.h"
#include "platform/program_paths.h"
#include "tests/config/settings_test_support.h"

using config_testing::ProgramHome;

namespace {

// The default "<absent>" tells a missing key from one stored with an empty value, which several
// tests need to keep apart.
std::string Get(const std::string& section, const std::string& key) {
    return platform::GetProfileString(platform::SettingsPath(), section, key, "<absent>");
}

// Yields an empty list for a section that is gone, which is how the tests see that Save removed
// one.
std::vector<std::string> KeysOf(const std::string& section) {
    return platform::GetProfileKeys(platform::SettingsPath(), section);
}

// The job number must be set before the schedule and the selections are loaded, since their
// sections are named after it, as in [Job1Schedule]. Drives are loaded before selections because a
// stored selection holds only a drive id and a relative path; the drive's own path has to come
// from the table. Tests also check the run-as account and exclude rules on the result, though no
// call here names them.
SettingsFile LoadedJob(int32_t job) {
    SettingsFile settings;
    settings.LoadJobs();
    settings.currentJobNumber = job;
    settings.LoadDrives();
    settings.LoadSchedule();
    settings.LoadSelections();
    return settings;
}

}  // namespace

// The defaults are spelled out as numbers here, so changing one in SettingsFile fails this test.
// The time counts seconds from midnight: 7200 is 02:00. The two weekday masks share no bit and
// together fill seven: 16 + 111 = 127.
TEST(SettingsFile, AnAbsentFileLoadsAsEmptyWithTheDefaultSchedule) {
    ProgramHome home;
    SettingsFile settings = LoadedJob(1);
    EXPECT_EQ(settings.SettingsPath(), home.path() + "/keldra_config_tests.ini");
    EXPECT_EQ(settings.jobs.Count(), 0);
    EXPECT_TRUE(settings.drives.empty());
    EXPECT_TRUE(settings.selections.empty());
    EXPECT_EQ(settings.runAsUser, "");
    EXPECT_EQ(settings.runAsPassword, "");
    const JobSchedule& s = settings.schedule;
    EXPECT_EQ(s.time, 7200);
    EXPECT_EQ(s.fullType, SCHEDULE_WEEKLY);
    EXPECT_EQ(s.fullWeekdays, 16u);
    EXPECT_EQ(s.fullDays, 1u);
    EXPECT_EQ(s.incrementalType, SCHEDULE_WEEKLY);
    EXPECT_EQ(s.incrementalWeekdays, 111u);
    EXPECT_EQ(s.incrementalDays, 1u);
    EXPECT_TRUE(s.makeBackupOfLastFull);
    // SettingsText gives an empty string for a missing file too, so this holds whether or not
    // loading creates an empty one.
    EXPECT_EQ(home.SettingsText(), "") << "loading writes nothing";
}

// Each row lists only the keys it is about. The other columns then expect the defaults, so a bad
// value must not disturb its neighbours either.
TEST(SettingsFile, ScheduleValuesOutsideTheirRangeLoadAsDefaults) {
    ProgramHome home;
    // The limits are probed from both sides: 86399 is the last second of a day and is kept, 86400
    // falls back to 7200. In the row on 32-bit wrapping, Time=4294967296 is 2^32, which would wrap
    // to 0, a valid midnight, so the expected 7200 shows that the range is checked on the full
    // number.
    const struct {
        std::string lines;
        int32_t time, fullType;
        // The two masks have different upper limits: 128 is kept for the full backup, while for
        // the incremental one it falls back to 111 and 127 is the highest value kept here. A mask
        // of 0 would select no day and falls back for both.
        uint32_t fullWeekdays, fullDays;
        int32_t incrementalType;
        uint32_t incrementalWeekdays, incrementalDays;
        // Values other than 0 count as true: the row with 2 expects true, the one with 0 expects
        // false.
        bool copy;
    } cases[] = {
        {"Time=86400", 7200, 1, 16, 1, 1, 111, 1, true},
        {"Time=0\nMakeBackupOfLastFull=0", 0, 1, 16, 1, 1, 111, 1, false},
        {"Time=86399\nMakeBackupOfLastFull=2", 86399, 1, 16, 1, 1, 111, 1, true},
        {"Time=-1\nFullType=3\nIncrementalType=-1", 7200, 1, 16, 1, 1, 111, 1, true},
        {"FullWeekdays=0\nIncrementalWeekdays=128", 7200, 1, 16, 1, 1, 111, 1, true},
        {"FullWeekdays=128\nIncrementalWeekdays=127", 7200, 1, 128, 1, 1, 127, 1, true},
        {"FullDays=32\nIncrementalDays=0", 7200, 1, 16, 1, 1, 111, 1, true},
        {"FullDays=31\nIncrementalDays=31\nFullType=2\nIncrementalType=2", 7200, 2, 16, 31, 2, 111,
         31, true},
        // A Daily cycle counts up to 365 days; the other kinds up to 31.
        {"FullType=0\nFullDays=60\nIncrementalType=0\nIncrementalDays=365", 7200, 0, 16, 60, 0, 111,
         365, true},
        {"FullType=0\nFullDays=366\nIncrementalType=1\nIncrementalDays=60", 7200, 0, 16, 1, 1, 111,
         1, true},
        // Numbers past 32 bits must not wrap into range.
        {"FullWeekdays=4294967312\nFullDays=4294967297\nTime=4294967296", 7200, 1, 16, 1, 1, 111, 1,
         true},
        // Hand edits: leading numbers count, blanks around values do not.
        {"Time = 60 seconds\nFullWeekdays=  8\nFullType=two", 60, 0, 8, 1, 1, 111, 1, true},
    };
    for (const auto& c : cases) {
        home.WriteSettings("[Job1Schedule]\n" + c.lines + "\n");
        // A new object for each row, so a value left from the row before cannot pass for a loaded
        // one.
        SettingsFile settings;
        settings.currentJobNumber = 1;
        settings.LoadSchedule();
        const JobSchedule& s = settings.schedule;
        // The row's own lines are added to the message, as the line number is the same for all
        // rows.
        EXPECT_EQ(s.time, c.time) << c.lines;
        EXPECT_EQ(s.fullType, c.fullType) << c.lines;
        EXPECT_EQ(s.fullWeekdays, c.fullWeekdays) << c.lines;
        EXPECT_EQ(s.fullDays, c.fullDays) << c.lines;
        EXPECT_EQ(s.incrementalType, c.incrementalType) << c.lines;
        EXPECT_EQ(s.incrementalWeekdays, c.incrementalWeekdays) << c.lines;
        EXPECT_EQ(s.incrementalDays, c.incrementalDays) << c.lines;
        EXPECT_EQ(s.makeBackupOfLastFull, c.copy) << c.lines;
    }
}

TEST(SettingsFile, ADailyCountAbove31TypedOnThePageSurvivesSaveAndLoad) {
    ProgramHome home;
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.jobs.Add(1, "Sample");
    // The kind matters to the count: with a weekly or monthly kind, 60 is above the limit of 31
    // and would load as the default 1.
    settings.schedule.fullType = SCHEDULE_DAILY;
    settings.schedule.fullDays = 60;
    // With an account set, Save has no reason to ask for one through the run-as prompt.
    settings.runAsUser = "x";
    settings.Save(nullptr);
    EXPECT_EQ(LoadedJob(1).schedule.fullDays, 60u);
}

// Saves a model with two jobs, then checks it three ways: as text, key by key, and loaded into a
// new object. Values differ from the defaults where the check would otherwise pass without
// anything being saved.
TEST(SettingsFile, SaveWritesTheLayoutThatBothReadersUse) {
    ProgramHome home;
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.jobs.Add(1, "Sample");
    settings.jobs.Add(2, "Other job");
    ASSERT_TRUE(settings.AddDrive("C:", "", ""));
    // The blanks and the tab at the end must be trimmed before storing; the checks below expect
    // the path without them in the file and in the model.
    ASSERT_TRUE(settings.AddDrive("\\\\SERVER\\SHARE  \t", "DOMAIN\\ann", "s3cret"));
    // With both path pointers null, the drive is found by its id and the full path is built from
    // the drive's path.
    settings.AddSelection(1, nullptr, nullptr, "DATA\\REPORTS");
    // An empty relative path selects the whole drive. It is stored as "2=2," and its full path is
    // the share without a trailing backslash.
    settings.AddSelection(2, nullptr, nullptr, "");
    settings.schedule.time = 86399;
    settings.schedule.fullType = SCHEDULE_MONTHLY;
    settings.schedule.fullDays = 28;
    settings.schedule.incrementalWeekdays = 127;
    settings.schedule.makeBackupOfLastFull = false;
    // Writes the account to the file at once; Save is not needed for it.
    settings.SaveRunAsAccount("BACKUPUSER", "run pw");
    // Set by hand so that the check after Save can see it being cleared.
    settings.modified = true;
    EXPECT_TRUE(settings.Save(nullptr));
    EXPECT_FALSE(settings.modified);

    const std::string text = home.SettingsText();
    // Each piece is searched for separately, so the order of sections is free while the order of
    // keys inside a piece is fixed. The pieces with a non-empty password stop at the equals sign,
    // and the stored value is decoded further down instead.
    for (const char* line :
         {"[Jobs]\n1=Sample\n2=Other job\n", "[Drives]\n1=C:\n2=\\\\SERVER\\SHARE\n",
          "[Drive1]\nuser=\npassword=\n", "[Drive2]\nuser=DOMAIN\\ann\npassword=",
          "[Job1Selections]\n1=1,DATA\\REPORTS\n2=2,\n",
          "[Job1Schedule]\nTime=86399\nFullType=2\nFullWeekdays=16\nFullDays=28\n"
          "IncrementalType=1\nIncrementalWeekdays=127\nIncrementalDays=1\n"
          "MakeBackupOfLastFull=0\n",
          "[Options]\nRunAsUser=BACKUPUSER\nRunAsPassword="})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin\n" << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("run pw"), std::string::npos);
    // Job 2 is named "Other job", so its entry in [Jobs] cannot match this search; only a section
    // of its own could.
    EXPECT_EQ(text.find("Job2"), std::string::npos) << "only the current job's sections";

    // The job runner reads keys directly, "User" and "Password" among them.
    PasswordCipher cipher(PasswordKeyText());
    EXPECT_EQ(Get("Jobs", "1"), "Sample");
    EXPECT_EQ(Get("Drives", "2"), "\\\\SERVER\\SHARE");
    // Saved as "user" and found as "User": key lookup has to ignore case for both readers to
    // agree.
    EXPECT_EQ(Get("Drive2", "User"), "DOMAIN\\ann");
    // The stored form is 64 characters long although the password has six, so it does not show the
    // length. An empty password is the exception and stays empty.
    EXPECT_EQ(Get("Drive2", "Password").size(), 64u);
    EXPECT_EQ(cipher.Decode(Get("Drive2", "Password")), "s3cret");
    EXPECT_EQ(Get("Drive1", "Password"), "");
    EXPECT_EQ(Get("Job1Selections", "1"), "1,DATA\\REPORTS");

    // The window's path reads back the same model.
    SettingsFile again = LoadedJob(1);
    ASSERT_EQ(again.jobs.Count(), 2);
    int32_t number;
    std::string name;
    // Get takes a position counted from 0 and hands back the job number, so position 1 holds job
    // 2.
    ASSERT_TRUE(again.jobs.Get(1, number, name));
    EXPECT_EQ(number, 2);
    EXPECT_EQ(name, "Other job");
    ASSERT_EQ(again.drives.size(), 2u);
    // Ids come from the keys in [Drives], which start at 1, while the vector counts from 0.
    EXPECT_EQ(again.drives[1].driveId, 2);
    EXPECT_EQ(again.drives[1].sharePath, "\\\\SERVER\\SHARE");
    EXPECT_EQ(again.drives[1].user, "DOMAIN\\ann");
    EXPECT_EQ(again.drives[1].password, "s3cret");
    EXPECT_EQ(again.drives[0].password, "");
    ASSERT_EQ(again.selections.size(), 2u);
    EXPECT_EQ(again.selections[0].fullPath, "C:\\DATA\\REPORTS");
    EXPECT_EQ(again.selections[1].fullPath, "\\\\SERVER\\SHARE");
    EXPECT_EQ(again.schedule.time, 86399);
    EXPECT_EQ(again.schedule.fullType, SCHEDULE_MONTHLY);
    EXPECT_EQ(again.schedule.fullDays, 28u);
    EXPECT_EQ(again.schedule.incrementalWeekdays, 127u);
    EXPECT_FALSE(again.schedule.makeBackupOfLastFull);
    EXPECT_EQ(again.runAsUser, "BACKUPUSER");
    EXPECT_EQ(again.runAsPassword, "run pw");
}

// Covers input that a person could type but Save would not write: lower-case drive paths, section
// and key names in another case, gaps in the numbering and entries that have to be skipped.
TEST(SettingsFile, LoadsHandWrittenValues) {
    ProgramHome home;
    PasswordCipher cipher(PasswordKeyText());
    // Only the password goes through the cipher, as a plain one would not decode to itself. Drive
    // 4 has no password key at all, which must load as an empty password.
    home.WriteSettings(
        "[Jobs]\n1=Sample\n2=\n3=Third\n"
        "[Drives]\n1=c:\n4=\\\\nas\\docs\n"
        "[Drive1]\nUser=ann\nPassword=" + cipher.Encode("pw1") + "\n"
        "[drive4]\nuser=bob\n"
        "[Job3Selections]\n1=1,DATA,OLD\n2=no comma here\n3=4,\n4=9,LOST\n5=4,Sub\\Dir\n");
    SettingsFile settings = LoadedJob(3);
    ASSERT_EQ(settings.jobs.Count(), 2) << "a job with an empty name is not loaded";
    int32_t number;
    std::string name;
    settings.jobs.Get(1, number, name);
    // The number comes from the key, not the position: job 2 is skipped, so the second loaded
    // entry is job 3.
    EXPECT_EQ(number, 3);
    EXPECT_EQ(name, "Third");

    ASSERT_EQ(settings.drives.size(), 2u);
    EXPECT_EQ(settings.drives[0].sharePath, "C:");
    EXPECT_EQ(settings.drives[0].user, "ann");
    EXPECT_EQ(settings.drives[0].password, "pw1");
    // The id follows the key as well, so the gap between 1 and 4 stays. Selections refer to drives
    // by this id and would point elsewhere if it were renumbered.
    EXPECT_EQ(settings.drives[1].driveId, 4);
    EXPECT_EQ(settings.drives[1].sharePath, "\\\\NAS\\DOCS");
    EXPECT_EQ(settings.drives[1].user, "bob");
    EXPECT_EQ(settings.drives[1].password, "");

    // Five keys give four entries, as the one without a comma is skipped. Only the first comma
    // separates: "1,DATA,OLD" is drive 1 with the path "DATA,OLD". Drive 9 is not in the table,
    // yet its selection is kept with an empty drive path.
    const struct {
        int32_t driveId;
        const char* drivePath;
        const char* relativePath;
        // The full path is in upper case while the relative path keeps the case it was typed in:
        // "Sub\Dir" becomes "\\NAS\DOCS\SUB\DIR".
        const char* fullPath;
    } expected[] = {
        {1, "C:", "DATA,OLD", "C:\\DATA,OLD"},
        {4, "\\\\NAS\\DOCS", "", "\\\\NAS\\DOCS"},
        {9, "", "LOST", "\\LOST"},
        {4, "\\\\NAS\\DOCS", "Sub\\Dir", "\\\\NAS\\DOCS\\SUB\\DIR"},
    };
    // Stops the test on a wrong count, since the loop below indexes the vector by the size of the
    // table.
    ASSERT_EQ(settings.selections.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SelectionEntry& s = settings.selections[i];
        EXPECT_TRUE(s.inUse);
        EXPECT_EQ(s.driveId, expected[i].driveId) << i;
        EXPECT_EQ(s.drivePath, expected[i].drivePath) << i;
        EXPECT_EQ(s.relativePath, expected[i].relativePath) << i;
        EXPECT_EQ(s.fullPath, expected[i].fullPath) << i;
    }
}

TEST(SettingsFile, AddDriveGivesTheNextIdAndRefusesKnownPaths) {
    ProgramHome home;
    SettingsFile settings;
    EXPECT_TRUE(settings.AddDrive("C:", "", ""));
    EXPECT_EQ(settings.drives.back().driveId, 1);
    EXPECT_TRUE(settings.AddDrive("D:", "", ""));
    settings.drives.back().driveId = 5;  // as if drives 2 to 4 were removed by hand
    EXPECT_TRUE(settings.AddDrive("\\\\S\\A", "u", "p"));
    // The new id follows the 5 already in the table, 5 + 1 = 6. Counting entries would give 3, and
    // with gaps such an id could belong to another drive.
    EXPECT_EQ(settings.drives.back().driveId, 6);

    // The entry stays in the vector after removal and still blocks its path, which is why "d:" is
    // among the refused ones.
    settings.drives[1].inUse = false;  // removed while the table is loaded
    // Comparison ignores case and trailing blanks, so "C: \r\n" equals "C:". A line break inside a
    // path, user or password is refused because an ini value ends with its line: the rest would be
    // read as a line of its own.
    const struct {
        const char* share;
        const char* user;
        const char* password;
    } refused[] = {
        {"c:", "", ""},
        {"C: \r\n", "", ""},
        {"d:", "", ""},
        {"\\\\s\\a", "", ""},
        {"E:\nF:", "", ""},
        {"E:", "line\nbreak", ""},
        {"E:", "", "line\rbreak"},
    };
    for (const auto& r : refused) EXPECT_FALSE(settings.AddDrive(r.share, r.user, r.password)) << r.share;
    EXPECT_FALSE(settings.AddDrive(std::string(260, 'X'), "", ""));
    // Still the three drives added above: a refused call must not leave a partly filled entry
    // behind.
    EXPECT_EQ(settings.drives.size(), 3u);
}

TEST(SettingsFile, SaveDropsRemovedDrivesAndRenumbersSelections) {
    ProgramHome home;
    // The Directory key and the comment are not set through this object, so Save must change
    // single keys and sections rather than write the file anew.
    home.WriteSettings("[Job1]\nDirectory=/srv/backup\n; kept comment\n");
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.jobs.Add(1, "Sample");
    settings.runAsUser = "someone";
    settings.AddDrive("C:", "", "");
    settings.AddDrive("D:", "", "");
    settings.AddDrive("E:", "", "");
    for (const char* path : {"ONE", "TWO", "THREE"}) settings.AddSelection(1, nullptr, nullptr, path);
    settings.Save(nullptr);
    // Confirms the starting state, so that the shorter lists after the second Save prove a
    // removal.
    ASSERT_EQ(KeysOf("Drives"), (std::vector<std::string>{"1", "2", "3"}));

    settings.drives[1].inUse = false;
    settings.selections[1].inUse = false;
    settings.Save(nullptr);
    // Drive keys keep their numbers because selections store them. Selection keys are referred to
    // by nothing else here, so they close up: with TWO gone, THREE moves from key 3 to key 2.
    EXPECT_EQ(KeysOf("Drives"), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(Get("Drive2", "user"), "<absent>");
    EXPECT_EQ(KeysOf("Drive2"), std::vector<std::string>{});
    EXPECT_EQ(KeysOf("Job1Selections"), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(Get("Job1Selections", "2"), "1,THREE");
    EXPECT_EQ(Get("Job1", "Directory"), "/srv/backup");
    EXPECT_NE(home.SettingsText().find("; kept comment"), std::string::npos);

    // A new selection takes the first free slot.
    settings.AddSelection(3, nullptr, nullptr, "FOUR");
    EXPECT_EQ(settings.selections[1].fullPath, "E:\\FOUR");
    // Save drops an unused entry from the file but leaves its slot in the vector, so the size
    // stays 3 when the slot is filled again.
    EXPECT_EQ(settings.selections.size(), 3u);
}

// Here the id passed in is 0 and the drive path decides. The lookup ignores case, so "\\s\a" finds
// drive 2. The drive path is kept as given, while the full path is put in upper case.
TEST(SettingsFile, AddSelectionByDrivePathFindsTheDriveId) {
    ProgramHome home;
    SettingsFile settings;
    settings.AddDrive("C:", "", "");
    settings.AddDrive("\\\\S\\A", "", "");
    const std::string drive = "\\\\s\\a", other = "\\\\none\\x", full = "\\\\s\\a\\given";
    settings.AddSelection(0, &drive, nullptr, "dir");
    settings.AddSelection(0, &other, nullptr, "dir");
    settings.AddSelection(0, &drive, &full, "dir");
    EXPECT_EQ(settings.selections[0].driveId, 2);
    EXPECT_EQ(settings.selections[0].drivePath, "\\\\s\\a");
    EXPECT_EQ(settings.selections[0].fullPath, "\\\\S\\A\\DIR");
    // A path that matches no drive still adds the selection, marked with the id -1.
    EXPECT_EQ(settings.selections[1].driveId, -1);
    // A full path that is passed in wins over one built from the drive and "dir".
    EXPECT_EQ(settings.selections[2].fullPath, "\\\\S\\A\\GIVEN");
    EXPECT_FALSE(settings.AddSelection(1, nullptr, nullptr, "a\nb"));
    // With "C:" and a backslash in front, 257 characters make a full path of 260, which is
    // accepted; 258 make 261, which is refused.
    EXPECT_FALSE(settings.AddSelection(1, nullptr, nullptr, std::string(258, 'x')));
    EXPECT_TRUE(settings.AddSelection(1, nullptr, nullptr, std::string(257, 'x')));
}

// Empty and "." components are dropped, as they do not change the place meant. A ".." is refused
// wherever it stands, even where the path would stay on the drive.
TEST(SettingsFile, SelectionsWithEmptyOrDotComponentsAreKeptPlainOrRefused) {
    ProgramHome home;
    SettingsFile settings;
    settings.SetLogFunction(config_testing::CaptureLog);
    std::vector<std::string>& lines = config_testing::CapturedLog();
    settings.AddDrive("C:", "", "");
    const struct {
        const char* given;
        const char* kept;  // null: refused
    } cases[] = {
        {"DATA\\REPORTS", "DATA\\REPORTS"},
        {"DATA\\REPORTS\\", "DATA\\REPORTS"},
        {"DATA\\\\REPORTS", "DATA\\REPORTS"},
        {"\\DATA\\.\\REPORTS\\.", "DATA\\REPORTS"},
        {"\\", ""},
        {"DATA\\..\\ETC", nullptr},
        {"..", nullptr},
        {"DATA\\..", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // Log and selections are both emptied, so the counts below belong to this row alone.
        lines.clear();
        settings.selections.clear();
        const bool kept = settings.AddSelection(1, nullptr, nullptr, c.given);
        EXPECT_EQ(kept, c.kept != nullptr);
        // One line is logged when the path was changed or refused, none when it is kept exactly as
        // given.
        EXPECT_EQ(lines.size(), c.kept && std::string(c.kept) == c.given ? 0u : 1u);
        if (!kept) continue;
        ASSERT_EQ(settings.selections.size(), 1u);
        EXPECT_EQ(settings.selections[0].relativePath, c.kept);
        // When nothing is left of the path, the drive stands alone without a backslash: "\" gives
        // "C:", not "C:\".
        EXPECT_EQ(settings.selections[0].fullPath, std::string(*c.kept ? "C:\\" : "C:") + c.kept);
    }
}

TEST(SettingsFile, DeletingADrivePassesOverAllJobs) {
    // What the window does when a drive is deleted: the current job in its
    // own object, then every other job through a second one.
    ProgramHome home;
    // Jobs 1 and 2 use drive 2 and job 3 does not. Job 3 has a schedule with only three keys, so a
    // save of that job would show through the keys it adds. The account in [Options] leaves Save
    // nothing to prompt for.
    home.WriteSettings(
        "[Options]\nRunAsUser=svc\n"
        "[Jobs]\n1=One\n2=Two\n3=Three\n"
        "[Drives]\n1=C:\n2=D:\n"
        "[Job1Selections]\n1=1,A\n2=2,B\n"
        "[Job2Selections]\n1=2,C\n2=1,D\n3=2,E\n"
        "[Job3Selections]\n1=1,F\n"
        "[Job3Schedule]\nTime=60\nFullType=0\nFullDays=90\n");
    SettingsFile window = LoadedJob(1);
    const int32_t deleted = window.drives[1].driveId;
    window.drives[1].inUse = false;
    for (SelectionEntry& s : window.selections)
        if (s.inUse && s.driveId == deleted) s.inUse = false;
    // Has to come before the pass below, which reads the drives from the file again and must no
    // longer find drive 2 there.
    window.Save(nullptr);

    SettingsFile pass;
    pass.LoadJobs();
    for (int i = 0; i < pass.jobs.Count(); ++i) {
        int32_t number;
        std::string name;
        pass.jobs.Get(i, number, name);
        if (number == window.currentJobNumber) continue;
        // The number is changed before the three loads, since they read the sections of the
        // current job.
        pass.currentJobNumber = number;
        pass.LoadSelections();
        // Save writes the schedule and drives along with the selections, so both are loaded for
        // each job. Otherwise job 2 could be saved with what the object held before.
        pass.LoadSchedule();
        pass.LoadDrives();
        bool cleared = false;
        for (SelectionEntry& s : pass.selections)
            if (s.inUse && s.driveId == deleted) cleared = true, s.inUse = false;
        // Jobs without a selection on the deleted drive are not saved, so their sections keep
        // exactly the keys they had.
        if (cleared) pass.Save(nullptr);
    }

    EXPECT_EQ(KeysOf("Drives"), std::vector<std::string>{"1"});
    EXPECT_EQ(KeysOf("Drive2"), std::vector<std::string>{});
    EXPECT_EQ(Get("Job1Selections", "1"), "1,A");
    EXPECT_EQ(KeysOf("Job1Selections").size(), 1u);
    EXPECT_EQ(KeysOf("Job2Selections"), std::vector<std::string>{"1"});
    // Of the entries "2,C", "1,D" and "2,E" only D remains, and it moves from key 2 to key 1.
    EXPECT_EQ(Get("Job2Selections", "1"), "1,D");
    EXPECT_EQ(Get("Job3Selections", "1"), "1,F");
    EXPECT_EQ(Get("Job3Schedule", "FullType"), "0") << "job 3 not saved, so untouched";
    EXPECT_EQ(Get("Job3Schedule", "IncrementalType"), "<absent>");
    // Job 2 had no schedule section, so saving it writes the default that LoadSchedule supplied.
    // This also proves that the job was saved.
    EXPECT_EQ(Get("Job2Schedule", "Time"), "7200");
}

TEST(SettingsFile, SurvivesAHandEditedFileWithGarbage) {
    ProgramHome home;
    // Each section mixes one usable entry with broken ones: a header without its bracket, lines
    // without an equals sign, and keys that are not numbers. The counts of 1 below show that the
    // broken ones are skipped without stopping the load.
    home.WriteSettings(
        "garbage before any section\n"
        "[Jobs\n"
        "[Jobs]\n"
        "1=Sample\n"
        "just words\n"
        "x=Not a number\n"
        "=no key\n"
        "[Drives]\n"
        "1=C:\n"
        "drive=\\\\S\\X\n"
        "[Drive1]\n"
        "user=ann\n"
        "password=nothex\n"
        "[Job1Selections]\n"
        "1\n"
        "2=1,OK\n"
        "[Job1Schedule]\n"
        "Time=abc\n"
        "FullType=\n"
        "\x01\x02\xff=\n");
    SettingsFile settings;
    // Set before the first load, which LoadedJob would not allow, because the skipped keys are
    // reported while loading.
    settings.SetLogFunction(config_testing::CaptureLog);
    settings.LoadJobs();
    settings.currentJobNumber = 1;
    settings.LoadDrives();
    settings.LoadSchedule();
    settings.LoadSelections();
    ASSERT_EQ(settings.jobs.Count(), 1);
    ASSERT_EQ(settings.drives.size(), 1u);
    EXPECT_EQ(settings.drives[0].user, "ann");
    // What the bad digits decode to is left open; only the length is bounded.
    EXPECT_LE(settings.drives[0].password.size(), 32u);
    ASSERT_EQ(settings.selections.size(), 1u);
    EXPECT_EQ(settings.selections[0].fullPath, "C:\\OK");
    // Text without leading digits counts as 0, which is a valid time. The empty FullType is
    // treated differently and gives the default, not 0, which would mean daily.
    EXPECT_EQ(settings.schedule.time, 0);
    EXPECT_EQ(settings.schedule.fullType, SCHEDULE_WEEKLY);
    EXPECT_FALSE(config_testing::CapturedLog().empty()) << "ignored keys are logged";

    settings.drives[0].password = "new";
    settings.Save(nullptr);
    SettingsFile again = LoadedJob(1);
    EXPECT_EQ(again.drives[0].password, "new");
    EXPECT_EQ(again.selections.size(), 1u);
    EXPECT_NE(home.SettingsText().find("garbage before any section"), std::string::npos);
}

// Stored text of the wrong form must neither decode to the real password nor give more than 32
// characters, half of the 64 digits expected. The cases are too short, too long, in lower case,
// and valid digits behind two wrong ones.
TEST(SettingsFile, PasswordsThatAreNot64DigitsLoadWithoutError) {
    ProgramHome home;
    PasswordCipher cipher(PasswordKeyText());
    std::string lower = cipher.Encode("pw");
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, and char may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& stored :
         {std::string("1234"), std::string(70, 'F'), lower, std::string("ZZ") + cipher.Encode("pw")}) {
        // The same text goes into both places that hold a password, so one loop covers the drive
        // and the run-as account.
        home.WriteSettings("[Drives]\n1=C:\n[Drive1]\npassword=" + stored +
                           "\n[Options]\nRunAsPassword=" + stored + "\n");
        SettingsFile settings = LoadedJob(1);
        ASSERT_EQ(settings.drives.size(), 1u);
        EXPECT_NE(settings.drives[0].password, "pw") << stored;
        EXPECT_LE(settings.drives[0].password.size(), 32u);
        EXPECT_LE(settings.runAsPassword.size(), 32u);
    }
}

TEST(SettingsFile, AJobNameWithALineBreakIsRefused) {
    ProgramHome home;
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.runAsUser = "svc";
    settings.jobs.Add(1, "Sample");
    settings.jobs.Add(2, "Second");
    // Written as it stands, this name would end its line and open an [Options] section with an
    // account of its own.
    EXPECT_FALSE(settings.RenameJob(0, "Evil\n[Options]\nRunAsUser=root"));
    EXPECT_FALSE(settings.RenameJob(0, "carriage\rreturn"));
    EXPECT_FALSE(settings.RenameJob(0, ""));
    // The first argument is a position in the list, and one past the end is refused rather than
    // adding a job.
    EXPECT_FALSE(settings.RenameJob(7, "No such entry"));
    EXPECT_TRUE(settings.RenameJob(0, "Renamed"));
    settings.Save(nullptr);
    EXPECT_EQ(Get("Jobs", "1"), "Renamed");

    // Set into the model directly, the name cannot add keys nor lose the job.
    settings.jobs.SetName(1, "Two\nlines");
    settings.Save(nullptr);
    SettingsFile again = LoadedJob(1);
    ASSERT_EQ(again.jobs.Count(), 2);
    EXPECT_EQ(Get("Jobs", "2"), "Two lines");
    EXPECT_EQ(KeysOf("Jobs"), (std::vector<std::string>{"1", "2"}));
    // The account "svc" was set only in memory and Save does not write it, so the key could be
    // here only if text from a job name had become a line of its own.
    EXPECT_EQ(Get("Options", "RunAsUser"), "<absent>");
}

TEST(SettingsFile, RunAsAccountIsScrambledAndPromptedForWhenEmpty) {
    ProgramHome home;
    int prompts = 0;
    void* seenOwner = nullptr;
    // The prompt is shared by all SettingsFile objects and this one refers to local variables of
    // the test, so it has to be taken out again before the test returns.
    SettingsFile::SetRunAsPrompt([&](void* owner, SettingsFile& settings) {
        ++prompts;
        seenOwner = owner;
        settings.SaveRunAsAccount("typed", "typed pw");
    });
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.jobs.Add(1, "Sample");
    // Only the address matters: Save must hand the pointer to the prompt unchanged.
    int owner = 0;
    settings.Save(&owner);
    EXPECT_EQ(prompts, 1);
    EXPECT_EQ(seenOwner, &owner);
    settings.Save(&owner);
    EXPECT_EQ(prompts, 1) << "an account is set now";
    EXPECT_EQ(PasswordCipher(PasswordKeyText()).Decode(Get("Options", "RunAsPassword")), "typed pw");

    settings.SaveRunAsAccount("", "");
    // An empty password is stored empty instead of being encoded.
    EXPECT_EQ(Get("Options", "RunAsPassword"), "");
    EXPECT_EQ(SettingsFile().runAsUser, "");
    settings.SaveRunAsAccount("only user", "");
    settings.Save(&owner);
    // A user name alone counts as an account, so an empty password does not bring up the prompt.
    EXPECT_EQ(prompts, 1);
    SettingsFile::SetRunAsPrompt(nullptr);
}

TEST(SettingsFile, ExcludeRulesSurviveSaveAndLoadAndAJobWithoutThemWritesNoKeys) {
    ProgramHome home;
    SettingsFile settings;
    settings.currentJobNumber = 1;
    settings.jobs.Add(1, "Sample");
    settings.runAsUser = "x";
    settings.Save(nullptr);
    // A job that never had exclude rules must not gain keys for them when saved.
    for (const char* key : {"Exclude1", "SkipCacheDirectories", "SkipLargerThanMB"})
        EXPECT_EQ(Get("Job1", key), "<absent>") << key;

    settings.excludes.patterns = {"node_modules/", "*.tmp", "!keep.tmp"};
    settings.excludes.skipCacheDirectories = true;
    settings.excludes.skipLargerThanMB = 500;
    settings.Save(nullptr);
    EXPECT_EQ(LoadedJob(1).excludes, settings.excludes);
    // Patterns get one key each, numbered from 1 in list order, so the third is Exclude3.
    EXPECT_EQ(Get("Job1", "Exclude3"), "!keep.tmp");

    // Fewer rules: the ones after them go; no limit: its key goes.
    settings.excludes.patterns = {"*.tmp"};
    settings.excludes.skipLargerThanMB = 0;
    settings.excludes.skipCacheDirectories = false;
    settings.Save(nullptr);
    EXPECT_EQ(LoadedJob(1).excludes, settings.excludes);
    EXPECT_EQ(Get("Job1", "Exclude2"), "<absent>");
    EXPECT_EQ(Get("Job1", "SkipLargerThanMB"), "<absent>");
    // The flag behaves unlike the limit: once its key is in the file, turning it off writes 0
    // instead of removing the key.
    EXPECT_EQ(Get("Job1", "SkipCacheDirectories"), "0");
}
