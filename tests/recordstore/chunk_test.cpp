#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/recordstore/table_fixture.h"

using namespace table_test;
using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

std::string Pattern(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7) % 251);
    return s;
}

// Records (Id int unique, Data chunk).
class ChunkTable : public ::testing::Test {
protected:
    void SetUp() override {
        db.CreateField("Id", DBTYPE_INT, 0);
        db.CreateField("Data", DBTYPE_CHUNK, 0);
        db.CreateKey("Id", KEY_UNIQUE, 0, 0, 0, 0);
        ASSERT_TRUE(db.CreateDB(path.c_str(), "chunks"));
    }
    void Add(int32_t id, const std::string& data, const std::vector<size_t>& pieces) {
        ASSERT_TRUE(db.SetField(&id, 0));
        size_t at = 0;
        for (size_t piece : pieces) {
            ASSERT_TRUE(db.AppendChunk(data.data() + at, static_cast<int>(piece), 1));
            at += piece;
        }
        ASSERT_EQ(at, data.size());
        ASSERT_TRUE(db.Insert());
    }
    std::string Read(int32_t id, size_t piece) {
        EXPECT_TRUE(db.GetEqual(0, &id));
        const int size = db.GetChunkSize(1);
        std::string out;
        if (!db.GotoChunkPos(1)) return out;
        std::vector<char> buffer(piece);
        for (int left = size; left > 0; left -= static_cast<int>(piece)) {
            const int n = std::min(left, static_cast<int>(piece));
            EXPECT_TRUE(db.GetChunk(buffer.data(), n, 1));
            out.append(buffer.data(), static_cast<size_t>(n));
        }
        return out;
    }
    struct Ref {
        int32_t first, size;
    };
    Ref RefOf(int32_t id) {
        EXPECT_TRUE(db.GetEqual(0, &id));
        // The trimmed record: length, id, then the chunk reference.
        const std::string bytes = BytesOnDisk(db, path);
        const size_t slot = static_cast<size_t>(db.GetCurRec(0));
        return {I32At(bytes, slot + 6), I32At(bytes, slot + 10)};
    }

    TempDir dir;
    std::string path = dir / "t.kdb";
    CMyDB db;
};

}  // namespace

TEST_F(ChunkTable, PiecesAppendedAtTheEndMakeOneSegment) {
    const std::string data = Pattern(100000, 1);
    Add(1, data, {32768, 32768, 32768, 1696});
    const Ref ref = RefOf(1);
    EXPECT_EQ(ref.size, 100000);
    EXPECT_EQ(ref.first, 15470);
    const std::string bytes = BytesOnDisk(db, path);
    EXPECT_EQ(I32At(bytes, 15470), -1);
    EXPECT_EQ(I32At(bytes, 15474), 100000);
    EXPECT_EQ(Read(1, 32768), data);
    EXPECT_EQ(db.GetChunkSize("data"), 100000);
    ASSERT_TRUE(db.GotoChunkPos("Data"));
    char first[5] = {};
    ASSERT_TRUE(db.GetChunk(first, 4, "Data"));
    EXPECT_EQ(std::string(first, 4), data.substr(0, 4));
}

// A read past the value's last segment is reported, not padded silently.
TEST_F(ChunkTable, AReadPastTheValueFails) {
    Add(1, Pattern(5000, 1), {3000, 2000});
    int32_t id = 1;
    ASSERT_TRUE(db.GetEqual(0, &id));
    std::string out(6000, '\0');
    ASSERT_TRUE(db.GotoChunkPos(1));
    EXPECT_FALSE(db.GetChunk(out.data(), 6000, 1));
    ASSERT_TRUE(db.GotoChunkPos(1));
    EXPECT_TRUE(db.GetChunk(out.data(), 5000, 1));
    EXPECT_EQ(out.substr(0, 5000), Pattern(5000, 1));
}

TEST_F(ChunkTable, EmptyAndMissingValues) {
    Add(1, "", {0});
    int32_t id = 2;
    db.SetField(&id, 0);
    ASSERT_TRUE(db.Insert());
    for (int32_t which : {1, 2}) {
        ASSERT_TRUE(db.GetEqual(0, &which));
        EXPECT_EQ(db.GetChunkSize(1), 0);
        EXPECT_FALSE(db.GotoChunkPos(1));
        EXPECT_EQ(RefOf(which).first, 0);
    }
    EXPECT_FALSE(db.AppendChunk("x", 1, 0));  // not a chunk field
    EXPECT_FALSE(db.AppendChunk("x", -1, 1));
    EXPECT_EQ(db.GetChunkSize(0), -1);
}

TEST_F(ChunkTable, FreedSegmentIsReusedThenTheChainGrowsAtTheEnd) {
    Add(1, Pattern(5000, 1), {5000});
    const int32_t freed = RefOf(1).first;
    ASSERT_TRUE(db.Delete());

    const std::string small = Pattern(3000, 2);
    Add(2, small, {3000});
    EXPECT_EQ(RefOf(2).first, freed);
    EXPECT_EQ(I32At(BytesOnDisk(db, path), static_cast<size_t>(freed) + 4), 5000);
    EXPECT_EQ(Read(2, 1000), small);
    ASSERT_TRUE(db.Delete());

    const std::string big = Pattern(8000, 3);
    const int64_t end = db.FileLength();
    Add(3, big, {4000, 4000});
    const std::string bytes = BytesOnDisk(db, path);
    EXPECT_EQ(RefOf(3).first, freed);
    EXPECT_EQ(I32At(bytes, static_cast<size_t>(freed)), end);   // continues at the old end
    EXPECT_EQ(I32At(bytes, static_cast<size_t>(end) + 4), 3000);
    EXPECT_EQ(Read(3, 5000), big);  // the piece boundary falls at the segment's end
    EXPECT_EQ(Read(3, 777), big);
}

TEST_F(ChunkTable, RefusedUpdateKeepsTheOldRecordAndItsData) {
    const std::string first = Pattern(4000, 1), second = Pattern(6000, 2);
    Add(1, first, {4000});
    Add(2, second, {6000});
    int32_t one = 1;
    ASSERT_TRUE(db.GetEqual(0, &one));
    const int32_t taken = 2;
    db.SetField(&taken, 0);
    const std::string replacement = Pattern(4000, 9);
    ASSERT_TRUE(db.AppendChunk(replacement.data(), 4000, 1));
    EXPECT_FALSE(db.Update());
    EXPECT_STREQ(db.GetErrMsg(), "the key is unduplicated");
    EXPECT_EQ(db.GetRecordNum(), 2);
    // New data now lands elsewhere and does not overwrite the kept value.
    Add(3, Pattern(4000, 5), {4000});
    EXPECT_EQ(Read(1, 4096), first);
    EXPECT_EQ(Read(2, 4096), second);

    ASSERT_TRUE(db.GetEqual(0, &one));
    const int32_t fresh = 7;
    db.SetField(&fresh, 0);
    ASSERT_TRUE(db.AppendChunk(replacement.data(), 4000, 1));
    ASSERT_TRUE(db.Update());
    EXPECT_FALSE(db.GetEqual(0, &one));
    EXPECT_EQ(Read(7, 4096), replacement);
}
