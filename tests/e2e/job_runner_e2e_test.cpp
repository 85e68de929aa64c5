// "keldra -J N": how the runner turns the settings file into a backup run.
#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

TEST_F(BackupJobTest, AJobTextNamingNoJobIsInvalid) {
    WriteSettings({SelectionOf(source)});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-J", "2"}, {"-J", "1", "2"}}) {
        const JobRun run = Run(args);
        EXPECT_EQ(run.exitCode, 1);
        // The desktop would be told of it, were there one.
        ASSERT_EQ(run.messages.size(), 4u) << run.Text();
        EXPECT_EQ(run.messages[1], "Job number is invalid");
        EXPECT_EQ(run.messages[2], "No desktop notification: there is no session bus");
        EXPECT_EQ(run.messages[3], "Done");
    }
    EXPECT_FALSE(FileExists(CatalogPath()));
}

// Selections in key order; unusable ones left out, an empty one logged;
// the relative path is everything after the first comma.
TEST_F(BackupJobTest, SelectionsBecomeSourcesInKeyOrder) {
    MakeDirectories(source + "/DATA,OLD");
    WriteFile(source + "/DATA,OLD/a", "a");
    WriteFile(source + "/b", "b");
    WriteSettings({SelectionOf(source + "/DATA,OLD"), "", "no comma", "7,tmp",
                   SelectionOf(source + "/b")});
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("Problem loading selection information for '2'")) << run.Text();
    EXPECT_TRUE(run.Has("Selection 3 of job 'Daily' is not usable: it has no comma between drive and path"))
        << run.Text();
    EXPECT_TRUE(run.Has("Selection 4 of job 'Daily' is not usable: drive 7 is not in the drives section"))
        << run.Text();
    std::vector<std::string> backups;
    for (const std::string& m : run.messages)
        if (m.rfind("Backup: ", 0) == 0) backups.push_back(m);
    EXPECT_EQ(backups, (std::vector<std::string>{"Backup: " + Stored(source + "/DATA,OLD"),
                                                 "Backup: " + Stored(source + "/b")}));
    EXPECT_EQ(Set().size(), 2u);
}

TEST_F(BackupJobTest, ASelectionWithoutADrivesSectionIsNotUsable) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)});
    std::string ini = ReadFile(home / "keldra.ini");
    ini.replace(ini.find("[Drives]\n1=C:\n"), 14, "");
    WriteFile(home / "keldra.ini", ini);
    const JobRun run = Run();
    EXPECT_TRUE(run.Has("Selection 1 of job 'Daily' is not usable: the settings have no drives section"))
        << run.Text();
    EXPECT_FALSE(run.HasPrefix("Backup: ")) << run.Text();
}

TEST_F(BackupJobTest, WithoutADirectoryTheSetLiesInTheProgramDirectory) {
    WriteFile(source + "/a", "a");
    WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "", false);
    ASSERT_EQ(Run().exitCode, 0);
    EXPECT_TRUE(FileExists(home / "Daily_catalog.kdb"));
    EXPECT_TRUE(FileExists(home / "Daily_files1.kdb"));
    EXPECT_EQ(WithoutDirectories(ReadBackupSet(home / "Daily_catalog.kdb")).size(), 1u);
}

// A source with a user connects its share first; when that fails the source
// is skipped and the others still run.
TEST_F(BackupJobTest, ASourceWhoseShareDoesNotConnectIsSkipped) {
    WriteFile(source + "/a", "a");
    WriteSettings({"2,DOCS", SelectionOf(source)}, kEveryDayNoRotation);
    std::string ini = ReadFile(home / "keldra.ini");
    ini.replace(ini.find("1=C:\n"), 5, "1=C:\n2=\\\\127.0.0.1\\NOSHARE\n");
    ini += "[Drive2]\nuser=ann\npassword=\n";
    WriteFile(home / "keldra.ini", ini);
    const JobRun run = Run();
    EXPECT_TRUE(run.HasPrefix("Problem connecting to \\\\127.0.0.1\\NOSHARE (")) << run.Text();
    EXPECT_FALSE(run.HasPrefix("Backup: \\\\127.0.0.1")) << run.Text();
    EXPECT_TRUE(run.Has("Backup: " + Stored(source))) << run.Text();
    EXPECT_EQ(Set().size(), 1u);
}
