// A catalog damaged on purpose must never read as a smaller one: for every
// damage, `list`, a restore of one directory, a restore of everything and
// `compact` either give the sound catalog's answer or exit with status 1.
// A table of chosen damages runs with the suite; the sweep (every page of
// the catalog zeroed in turn, single bytes flipped all over its index nodes)
// only when asked for (ctest -L damage-sweep).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

#include "tests/e2e/backup_job_fixture.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr long kHeaderSize = 15470;
// These are byte positions in the catalog file, counted from its start for the header and from a
// node's start for the node fields. A node begins with its entry count at 0 and its child links at
// 4. With 201 links of 4 bytes each, the record links follow at 4 + 804 = 808.
constexpr long kOffRecordCount = 34;
constexpr long kOffRoots = 15250;
constexpr long kOffFirstLeaves = 15290;
// Zeroing works on aligned blocks of this size: a position divided by it and multiplied again is
// rounded down to the block's start, so 15250 gives 12288.
constexpr long kPage = 4096;
// The catalog's key: 128 characters and a terminator in each slot.
constexpr long kNodeSize = 1632 + 201 * 129;
constexpr long kNodeOffRecords = 808;
constexpr long kNodeOffNext = 1624;
constexpr long kKeyOffset = 1632;

// Copies the bytes instead of casting the pointer, since positions such as 15250 are not multiples
// of four. There is no bounds check: the four bytes from `at` must lie inside `bytes`.
int32_t I32(const std::string& bytes, long at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
void PutI32(std::string& bytes, long at, int32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

// Every file below `dir` with its contents, by path relative to it.
std::map<std::string, std::string> TreeOf(const std::string& dir) {
    // The keys keep the slash after `dir`, so trees of different directories compare equal when
    // their files do. A missing directory gives an empty map, and empty directories leave no
    // trace.
    std::map<std::string, std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files[entry.path().string().substr(dir.size())] = ReadFile(entry.path().string());
    return files;
}

// What the readers make of a catalog.
struct Answers {
    // compactList is filled only after compact ended with 0; otherwise it keeps its default value
    // and must not be compared.
    ProcessResult list, restorePrefix, restoreAll, compact, compactList;
    std::map<std::string, std::string> prefixTree, allTree;
};

// BackUpATree must run first: it keeps the sound catalog's bytes and the answers every later case
// is measured against. Damage then writes a changed copy over the catalog and has
// ExpectSoundOrRefused read it back. Nodes and RecordOfEntry take their positions from the sound
// bytes, so damage on disk never misleads them.
class CatalogDamageTest : public BackupJobTest {
protected:
    ProcessResult Tool(const std::vector<std::string>& args) { return RunInHome(KELDRA_TOOL_BINARY, args); }

    // 300 files in three directories over three runs: several leaves, and
    // duplicate chains of two and three versions.
    void BackUpATree() {
        WriteSettings({SelectionOf(source)});
        for (int run = 0; run < 3; ++run) {
            for (int i = 0; i < 300; ++i) {
                // Run 0 writes all 300 files, run 1 the 30 whose number divides by 10, run 2 the
                // 10 whose number divides by 30. Those 10 were also rewritten in run 1, so they
                // have three versions, 20 files have two and the other 270 have one.
                if ((run == 1 && i % 10 != 0) || (run == 2 && i % 30 != 0)) continue;
                const std::string dir = source + "/d" + std::to_string(i % 3);
                MakeDirectories(dir);
                // Each version is one byte longer than the one before, through the added plus
                // signs, so versions differ in size as well as in text however close together the
                // runs are.
                WriteFile(dir + "/file" + std::to_string(1000 + i) + ".txt",
                          "version " + std::to_string(run) + " of file " + std::to_string(i) +
                              std::string(static_cast<size_t>(run), '+') + "\n");
            }
            const JobRun result = Run();
            ASSERT_EQ(result.exitCode, 0) << result.Text();
        }
        sound_ = ReadFile(CatalogPath());
        expected_ = Read();
        ASSERT_EQ(expected_.list.exitCode, 0) << expected_.list.err;
        ASSERT_EQ(expected_.restoreAll.exitCode, 0) << expected_.restoreAll.err;
        ASSERT_EQ(expected_.allTree.size(), 300u);
        // The prefix restore asks for d1, which holds the numbers with i % 3 == 1: 100 of the 300.
        ASSERT_EQ(expected_.prefixTree.size(), 100u);
        ASSERT_EQ(expected_.compact.exitCode, 0) << expected_.compact.err;
        // Compacting the sound catalog must not change its listing. That is what lets later cases
        // hold the compacted copy's list against the original's.
        ASSERT_TRUE(expected_.compactList.out == expected_.list.out) << expected_.compactList.err;
    }

    Answers Read() {
        Answers a;
        const std::string catalog = CatalogPath();
        a.list = Tool({"list", catalog});
        const std::string prefixDir = home / "restored-prefix", allDir = home / "restored-all";
        // What an earlier case restored has to go first, or its files would stand in for ones this
        // catalog fails to deliver.
        RemoveTree(prefixDir);
        RemoveTree(allDir);
        MakeDirectories(prefixDir);
        MakeDirectories(allDir);
        a.restorePrefix = Tool({"restore", catalog, "--to", prefixDir, Stored(source + "/d1")});
        a.prefixTree = TreeOf(prefixDir);
        a.restoreAll = Tool({"restore", catalog, "--to", allDir, "C:\\"});
        a.allTree = TreeOf(allDir);
        const std::string copy = home / "compacted.kdb";
        fs::remove(copy);
        a.compact = Tool({"compact", catalog, copy});
        if (a.compact.exitCode == 0) a.compactList = Tool({"list", copy});
        return a;
    }

    // Each reader gives the sound answer or says the catalog is damaged.
    Answers ExpectSoundOrRefused(const std::string& what) {
        Answers a = Read();
        // Outputs are compared without printing them: a failure names the case.
        if (a.list.exitCode == 0) {
            EXPECT_TRUE(a.list.out == expected_.list.out) << what << ": list";
        } else {
            // Status 1 is the one accepted refusal. A crash or any other status fails the case,
            // here and for the three readers below.
            EXPECT_EQ(a.list.exitCode, 1) << what << ": list\n" << a.list.err;
        }
        if (a.restorePrefix.exitCode == 0) {
            EXPECT_TRUE(a.prefixTree == expected_.prefixTree)
                << what << ": restore of a directory gave " << a.prefixTree.size() << " files\n"
                << a.restorePrefix.out;
        } else {
            EXPECT_EQ(a.restorePrefix.exitCode, 1) << what << ": restore of a directory\n" << a.restorePrefix.err;
        }
        if (a.restoreAll.exitCode == 0) {
            EXPECT_TRUE(a.allTree == expected_.allTree)
                << what << ": restore of everything gave " << a.allTree.size() << " files\n" << a.restoreAll.out;
        } else {
            EXPECT_EQ(a.restoreAll.exitCode, 1) << what << ": restore of everything\n" << a.restoreAll.err;
        }
        if (a.compact.exitCode == 0) {
            EXPECT_TRUE(a.compactList.out == expected_.list.out) << what << ": compact\n" << a.compactList.err;
        } else {
            EXPECT_EQ(a.compact.exitCode, 1) << what << ": compact\n" << a.compact.err;
        }
        ++cases_;
        // A case counts once however many readers refuse it, and only list and the full restore
        // are asked. A refusal by the directory restore or compact alone is not counted.
        refused_ += a.list.exitCode == 1 || a.restoreAll.exitCode == 1;
        return a;
    }

    Answers Damage(const std::string& what, const std::function<void(std::string&)>& change) {
        // Each damage starts from the sound bytes, so cases do not add up. The damaged catalog
        // stays on disk after the return, where the caller can run further tools on it.
        std::string bytes = sound_;
        change(bytes);
        WriteFile(CatalogPath(), bytes);
        return ExpectSoundOrRefused(what);
    }

    // The positions of the catalog's index nodes, the root's level first.
    std::vector<long> Nodes() const {
        std::vector<long> nodes, level{I32(sound_, kOffRoots)};
        while (!level.empty()) {
            std::vector<long> below;
            for (const long at : level) {
                nodes.push_back(at);
                // A negative first child link marks a leaf, which adds nothing to the next level;
                // the walk ends when a whole level is leaves.
                for (int e = 0; I32(sound_, at + 4) >= 0 && e < I32(sound_, at); ++e)
                    below.push_back(I32(sound_, at + 4 + e * 4));
            }
            level.swap(below);
        }
        return nodes;
    }
    // Where the record of the first leaf's entry `index` lies.
    long RecordOfEntry(int index) const { return I32(sound_, I32(sound_, kOffFirstLeaves) + kNodeOffRecords + index * 4); }

    std::string sound_;
    Answers expected_;
    int cases_ = 0;
    int refused_ = 0;
};

TEST_F(CatalogDamageTest, NoChosenDamageReadsAsASmallerSet) {
    BackUpATree();
    // A failed ASSERT in the helper only leaves the helper, so the test has to stop itself before
    // it uses an empty or partial baseline.
    if (HasFatalFailure()) return;
    const std::vector<long> nodes = Nodes();
    ASSERT_GE(nodes.size(), 3u) << "a root over two leaves at least";
    const long root = nodes.front(), leaf = nodes[1];
    // The stored path of a file whose row is no chain: its text in the record.
    const std::string path = Stored(source + "/d1/file1001.txt");
    // The index holds the path as a key too, so hits inside a node are dropped. Just one must
    // remain, the text in the record itself.
    std::vector<long> pathAt;
    for (size_t at = sound_.find(path); at != std::string::npos; at = sound_.find(path, at + 1))
        if (std::none_of(nodes.begin(), nodes.end(), [&](long n) {
                return static_cast<long>(at) >= n && static_cast<long>(at) < n + kNodeSize;
            }))
            pathAt.push_back(static_cast<long>(at));
    ASSERT_EQ(pathAt.size(), 1u);
    // A chain of three versions: its head's link on, and the second block's.
    long head = -1;
    for (size_t at = sound_.find("fDUPKEY"); at != std::string::npos; at = sound_.find("fDUPKEY", at + 1)) {
        // The marker opens a block; the next block's position is at 12, negative at the chain's
        // end, and a head has -1 at 16. Requiring a next block that has a next of its own leaves
        // chains of at least three. The last one found is used.
        const long block = static_cast<long>(at);
        if (I32(sound_, block + 16) == -1 && I32(sound_, block + 12) >= 0 &&
            I32(sound_, I32(sound_, block + 12) + 12) >= 0)
            head = block;
    }
    ASSERT_GE(head, 0) << "a chain of three versions";

    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
    };
    // The changes edit a copy but follow links in sound_. Key 40 starts 1632 + 5160 = 6792 bytes
    // into its leaf, so the page around it lies wholly within that leaf's keys. The header page,
    // 12288 to 16383, takes the first-leaf links along with the roots. The bent link makes entry 7
    // name entry 8's record, so one record is reached twice and another not at all. The path flip
    // hits the sixth character from the end and turns file1001.txt into file1011.txt, a name that
    // d1 does not hold.
    const std::vector<Case> cases = {
        {"zeroed page of a leaf's keys",
         [&](std::string& b) { std::memset(b.data() + (leaf + kKeyOffset + 40 * 129) / kPage * kPage, 0, kPage); }},
        {"zeroed page of a leaf's record links",
         [&](std::string& b) { std::memset(b.data() + (nodes[2] + kNodeOffRecords) / kPage * kPage, 0, kPage); }},
        {"zeroed page of the header's roots",
         [&](std::string& b) { std::memset(b.data() + kOffRoots / kPage * kPage, 0, kPage); }},
        {"zeroed page of the root's keys",
         [&](std::string& b) { std::memset(b.data() + (root + kKeyOffset) / kPage * kPage + kPage, 0, kPage); }},
        {"leaf chain cut", [&](std::string& b) { PutI32(b, leaf + kNodeOffNext, -1); }},
        {"leaf key byte flipped", [&](std::string& b) { b[static_cast<size_t>(leaf + kKeyOffset + 50 * 129 + 30)] ^= 0x04; }},
        {"root key byte flipped", [&](std::string& b) { b[static_cast<size_t>(root + kKeyOffset + 30)] ^= 0x04; }},
        {"record link bent to another record",
         [&](std::string& b) { PutI32(b, leaf + kNodeOffRecords + 7 * 4, static_cast<int32_t>(RecordOfEntry(8))); }},
        {"stored path byte flipped", [&](std::string& b) { b[static_cast<size_t>(pathAt[0] + path.size() - 6)] ^= 0x01; }},
        {"duplicate chain cut after its head", [&](std::string& b) { PutI32(b, head + 12, -1); }},
        {"duplicate chain cut after its second block",
         [&](std::string& b) { PutI32(b, I32(sound_, head + 12) + 12, -1); }},
        {"duplicate chain skips its second block",
         [&](std::string& b) { PutI32(b, head + 12, I32(sound_, I32(sound_, head + 12) + 12)); }},
        {"header record count one too high",
         [&](std::string& b) { PutI32(b, kOffRecordCount, I32(sound_, kOffRecordCount) + 1); }},
        {"header record count zeroed", [&](std::string& b) { PutI32(b, kOffRecordCount, 0); }},
    };
    for (const Case& c : cases) {
        const Answers a = Damage(c.what, c.change);
        // A refusal says why.
        for (const ProcessResult* refused : {&a.list, &a.restorePrefix, &a.restoreAll}) {
            if (refused->exitCode != 1) continue;
            EXPECT_NE(refused->err.find("the catalog is damaged"), std::string::npos) << c.what << "\n"
                                                                                      << refused->err;
        }
        if (a.compact.exitCode == 1) {
            EXPECT_NE(a.compact.err.find("keldra-tool salvage"), std::string::npos) << c.what << "\n" << a.compact.err;
        }
        if (a.list.exitCode == 1) {
            // verify reads the catalog Damage left in place, so it must run before the next case
            // overwrites it. It has to agree whenever list refuses.
            const ProcessResult verify = Tool({"verify", CatalogPath()});
            EXPECT_EQ(verify.exitCode, 1) << c.what;
            EXPECT_NE(verify.err.find("the catalog is damaged"), std::string::npos) << c.what << "\n" << verify.err;
        }
    }
    WriteFile(CatalogPath(), sound_);
    // With 14 cases at least 12 must be refused. Without this floor, damages that missed their
    // target would pass unnoticed, since a sound answer is accepted too.
    EXPECT_GE(refused_, static_cast<int>(cases.size()) - 2) << "nearly every damage here loses rows";
}

#ifdef KELDRA_DAMAGE_SWEEP
TEST_F(CatalogDamageTest, SweepOfZeroedPagesAndFlippedIndexBytes) {
    BackUpATree();
    if (HasFatalFailure()) return;
    for (long page = 0; page * kPage < static_cast<long>(sound_.size()); ++page) {
        Damage("page " + std::to_string(page) + " zeroed", [&](std::string& b) {
            // The last page may be short, so the end is held to the file's size.
            const long end = std::min<long>((page + 1) * kPage, static_cast<long>(b.size()));
            std::memset(b.data() + page * kPage, 0, static_cast<size_t>(end - page * kPage));
        });
        // Stops at the first failing case, with its damaged catalog still on disk.
        if (HasFailure()) return;
    }
    // Every link and count of each node (one byte of each 32-bit field, in
    // turn), and its keys at a stride.
    for (const long node : Nodes()) {
        std::vector<long> offsets;
        // Moves one byte further within each successive field: 0, 5, 10, 15, then 16, 21 and so
        // on, so low and high bytes of the fields are both hit.
        for (long at = 0; at < kKeyOffset; at += 4) offsets.push_back(at + (at / 4) % 4);
        // Only slots that hold a key are swept. The stride of 53 shares no factor with the slot
        // size of 129, so the flips fall on changing positions: 0, 53 and 106 in the first slot,
        // then 30 in the second.
        const long used = kKeyOffset + I32(sound_, node) * 129;
        for (long at = kKeyOffset; at < used; at += 53) offsets.push_back(at);
        for (const long at : offsets) {
            Damage("byte " + std::to_string(node + at) + " flipped (node at " + std::to_string(node) + ")",
                   [&](std::string& b) { b[static_cast<size_t>(node + at)] ^= 0x41; });
            if (HasFailure()) return;
        }
    }
    RecordProperty("cases", cases_);
    RecordProperty("refused", refused_);
    std::printf("%d damaged catalogs, %d of them refused\n", cases_, refused_);
}
#endif

}  // namespace
