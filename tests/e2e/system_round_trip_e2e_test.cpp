// A whole-system check: /etc and /usr/bin backed up and restored as root
// come back with the same bytes, link texts, owners, modes, capabilities and
// ACLs, as the system's own tools see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/backup_job_fixture.h"
#include "tests/support/test_support.h"

using testing_support::ProcessResult;
using testing_support::RunProcess;
using testing_support::TempDir;

namespace {

// Other tests on this machine add and remove users and install the package
// meanwhile.
const std::vector<std::string> kChanging = {"passwd*", "shadow*", "group*", "gshadow*", "subuid*", "subgid*",
                                            "keldra*"};

// What a tool prints for the tree `root`, run from inside it so that the
// names are relative.
std::string ToolOutput(const std::string& root, const std::vector<std::string>& argv) {
    const ProcessResult run = RunProcess(argv, {}, root);
    EXPECT_EQ(run.exitCode, 0) << argv[0] << ": " << run.err;
    return run.out;
}

std::string Sorted(const std::string& text) {
    return ToolOutput("/", {"/bin/sh", "-c", "printf '%s' \"$0\" | LC_ALL=C sort", text});
}

class SystemRoundTrip : public testing_support::BackupJobTest {};

TEST_F(SystemRoundTrip, EtcAndUsrBinComeBackWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read and restore a system";
    WriteSettings({"1,etc", "1,usr\\bin"});
    const testing_support::JobRun run = Run();
    // 3: a file of /etc that other tests changed while the run read it.
    ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 3) << run.Text();
    TempDir target;
    const ProcessResult restored =
        RunInHome(KELDRA_TOOL_BINARY, {"restore", CatalogPath(), "--to", target.path(), "C:\\etc\\", "C:\\usr\\bin\\"});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();

    for (const std::string tree : {"/etc", "/usr/bin"}) {
        SCOPED_TRACE(tree);
        const std::string back = target.path() + tree;
        std::vector<std::string> diff = {"/usr/bin/diff", "-r", "--no-dereference"};
        for (const std::string& name : kChanging) diff.push_back("--exclude=" + name);
        diff.push_back(tree);
        diff.push_back(back);
        const ProcessResult compared = RunProcess(diff);
        EXPECT_EQ(compared.exitCode, 0) << compared.out.substr(0, 4000) << compared.err;
        std::string listing = "find . -path './passwd*' -prune -o -path './shadow*' -prune -o -path './group*' -prune "
                              "-o -path './gshadow*' -prune -o -path './sub[ug]id*' -prune -o -path './keldra*' -prune "
                              "-o -printf '%P %u %g %m %y\\n'";
        EXPECT_EQ(Sorted(ToolOutput(back, {"/bin/sh", "-c", listing})), Sorted(ToolOutput(tree, {"/bin/sh", "-c", listing})))
            << "owners, modes and kinds";
        EXPECT_EQ(ToolOutput(back, {"/usr/sbin/getcap", "-r", "."}), ToolOutput(tree, {"/usr/sbin/getcap", "-r", "."}));
        EXPECT_EQ(ToolOutput(back, {"/usr/bin/getfacl", "-R", "-p", "-s", "."}),
                  ToolOutput(tree, {"/usr/bin/getfacl", "-R", "-p", "-s", "."}));
    }
}

}  // namespace
