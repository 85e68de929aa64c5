// How files are compressed: bytes that do not shrink are stored at level 0
// wherever they are in a file, and a zstd job's set backs up, restores and
// verifies.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;

namespace {

// Both tests write a source tree, have Settings write the job, run it, and read the stored rows
// back through Version to judge how a file was kept. Tool starts the separate command line tool in
// the same home, on the set the job has just written.
class CodecTest : public BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }
    void Settings(const std::string& job) {
        // The job text lands in [Job1] right after Directory and may go on to open another
        // section: the callers end theirs with [Options] and Threads.
        WriteSettings({SelectionOf(source)}, kEveryDayNoRotation, "[Job1]\nDirectory=" + backup + "\n" + job, false);
    }
    StoredVersion Version(const std::vector<StoredVersion>& set, const std::string& name) {
        const std::vector<StoredVersion> found = VersionsOf(set, Stored(source + "/" + name));
        // ASSERT cannot be used in a method that returns a value, so a wrong count is only
        // recorded and the caller goes on, with a blank version if none was found.
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? StoredVersion{} : found[0];
    }
};

}  // namespace

// Blocks of noise are stored, blocks of text compressed, in either order,
// on one thread (the writer's own stream) and on several; with zstd, whose
// frames take such files whole, the text still compresses.
TEST_F(CodecTest, BytesThatDoNotShrinkAreStoredWhereverTheyAreInAFile) {
    const size_t part = 1500000;
    WriteFile(source + "/noise-then-text", NoiseBytes(part, 1) + TextBytes(part, 2));
    WriteFile(source + "/text-then-noise", TextBytes(part, 3) + NoiseBytes(part, 4));
    WriteFile(source + "/noise", NoiseBytes(300000, 5));
    WriteFile(source + "/text", TextBytes(300000, 6));
    const struct {
        std::string codec;
        int threads;
    } cases[] = {{"zlib", 1}, {"zlib", 3}, {"zstd", 1}, {"zstd", 3}};
    for (const auto& [codec, threads] : cases) {
        SCOPED_TRACE(codec + ", " + std::to_string(threads) + " threads");
        // Each case needs a set of its own, so that Version finds one row per file and that row
        // comes from this codec and thread count.
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        Settings("Compression=" + codec + "\n[Options]\nThreads=" + std::to_string(threads) + "\n");
        ASSERT_EQ(Run().exitCode, 0);
        const std::vector<StoredVersion> set = Set();
        ExpectNewVersionsMatchFiles(set, 0);
        for (const char* mixed : {"noise-then-text", "text-then-noise"}) {
            const uint64_t stored = Version(set, mixed).row.compressedSize;
            // The noise half alone is 1500000 bytes and does not shrink, so the whole must exceed
            // that. Staying below 2250000 leaves less than 750000 for the text, half its size.
            EXPECT_GT(stored, part) << mixed;
            EXPECT_LT(stored, part + part / 2) << mixed << ": its text compressed";
        }
        const StoredVersion noise = Version(set, "noise");
        // Noise carries 1, the zlib stream, in the zstd cases too.
        EXPECT_EQ(noise.row.compressed, 1);
        // The second byte of a zlib header holds the level class in its top two bits; 0x01 is the
        // lowest class. The cast keeps a byte such as 0x9c from turning negative where char is
        // signed.
        EXPECT_EQ(static_cast<unsigned char>(noise.storedBytes[1]), 0x01) << "level 0";
        // A deflate block stored as is takes at most 65535 bytes and costs 5 more: 300000 bytes
        // need 5 blocks, so 25 bytes, plus 6 for the zlib header and checksum. That makes 31,
        // within the 40 allowed.
        EXPECT_LE(uint64_t{noise.row.compressedSize}, 300000u + 40u);
        EXPECT_LT(uint64_t{Version(set, "text").row.compressedSize}, 300000u / 2);
    }
}

// The same tree is backed up on one thread and on four, and must be stored alike. Verify and
// restore come after the loop, so they work on the set of the four-thread run.
TEST_F(CodecTest, AZstdJobBacksUpRestoresAndVerifies) {
    WriteFile(source + "/empty", "");
    WriteFile(source + "/small.txt", TextBytes(5000, 1));
    WriteFile(source + "/two-mb.txt", TextBytes(2 << 20, 2));
    WriteFile(source + "/noise", NoiseBytes(300000, 3));
    // Larger than a frame made whole: a frame streamed by libzstd's threads,
    // or, when its start does not shrink, the zlib stream of blocks.
    WriteFile(source + "/nine-mb.txt", TextBytes(9 << 20, 4));
    WriteFile(source + "/nine-mb-noise-first", NoiseBytes(1 << 20, 6) + TextBytes(8 << 20, 7));
    // Plain text under a .zip name: it would shrink well, so the 1 expected below comes from the
    // name, not the contents.
    WriteFile(source + "/packed.zip", TextBytes(40000, 5));
    symlink("small.txt", (source + "/link").c_str());
    // The expected Compressed of each file: 2 for a zstd frame, 1 for a zlib stream, 0 for the
    // link, which has no contents to compress. The restore loop at the end goes through the same
    // table.
    const struct {
        const char* name;
        int32_t compressed;
    } kinds[] = {{"empty", 2}, {"small.txt", 2}, {"two-mb.txt", 2}, {"noise", 1}, {"nine-mb.txt", 2},
                 {"nine-mb-noise-first", 1}, {"packed.zip", 1}, {"link", 0}};
    std::string frames[2];
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        std::filesystem::remove_all(backup);
        MakeDirectories(backup);
        Settings("Compression=zstd\nCompressionLevel=5\n[Options]\nThreads=" + std::to_string(threads) + "\n");
        const JobRun run = Run();
        ASSERT_EQ(run.exitCode, 0) << run.Text();
        const std::vector<StoredVersion> set = Set();
        ExpectNewVersionsMatchFiles(set, 0);
        for (const auto& kind : kinds)
            EXPECT_EQ(Version(set, kind.name).row.compressed, kind.compressed) << kind.name;
        EXPECT_LT(uint64_t{Version(set, "two-mb.txt").row.compressedSize}, (2u << 20) / 2);
        // With 1 MB of noise in front, staying below 6 MB means that the 8 MB of text behind it
        // was compressed, although the start of the file did not shrink.
        EXPECT_LT(uint64_t{Version(set, "nine-mb-noise-first").row.compressedSize}, (6u << 20));
        frames[threads == 1 ? 0 : 1] = Version(set, "nine-mb.txt").storedBytes;
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing both binary frames.
    EXPECT_TRUE(frames[0] == frames[1]) << "a run on one thread stores another frame";

    const ProcessResult verified = Tool({"verify", CatalogPath(), "--data"});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    TempDir target;
    const ProcessResult restored = Tool({"restore", CatalogPath(), "--to", target.path(), Stored(source) + "\\"});
    ASSERT_EQ(restored.exitCode, 0) << restored.out << restored.err << LogText();
    for (const auto& kind : kinds) {
        // The restore rebuilds the full source path below the target, so the two absolute paths
        // are simply joined.
        const std::string back = target.path() + source + "/" + kind.name;
        // Reading through the link would only give the contents of small.txt again, so its target
        // is compared instead.
        if (kind.compressed == 0) EXPECT_EQ(std::filesystem::read_symlink(back), "small.txt");
        else EXPECT_TRUE(ReadFile(back) == ReadFile(source + "/" + kind.name)) << kind.name;
    }
}
