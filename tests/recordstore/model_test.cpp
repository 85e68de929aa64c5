// Random inserts, updates and deletes over several key types, checked against
// an in-memory model after every step and after reopening the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/recordstore/table_fixture.h"

using testing_support::TempDir;

namespace {

// Each random step changes the table and the in-memory model alike, then compares them: the
// composed fields go to the table, the model predicts acceptance, the new id and the order within
// every key, and the row is read back. Within a duplicate key, order rests on stamps drawn from
// one rising clock, so the model must be stamped just when the table relinks a record. Periodic
// full scans compare all keys in both directions. The enumerators double as field and key numbers,
// so their order must follow the creation order in DefineSchema.
enum Key { kId, kName, kNum, kScore, kFlag, kFlagName, kKeys };
enum Field { fId, fName, fNum, fScore, fFlag, fData };

struct Row {
    int32_t id = 0;
    std::string name;
    int32_t num = 0;
    double score = 0;
    uint8_t flag = 0;
    std::string data;
    uint64_t stamp[kKeys] = {};  // order among equal values of a duplicate key
};

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so each char passes through
    // unsigned char first.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

class Model {
public:
    std::map<int32_t, Row> rows;
    uint64_t clock = 0;

    // A fresh stamp is larger than all earlier ones, which puts the row last among equal values of
    // each key. Stamps never tie, so they settle every duplicate.
    void Stamp(Row& row, int except = -1) {
        for (int k = 0; k < kKeys; ++k)
            if (k != except) row.stamp[k] = ++clock;
    }
    // Follows the highest id still present, so an id comes back once the top row is deleted: with
    // rows 1, 2 and 3, deleting 3 makes the next insert 3 again.
    int32_t NextId() const { return rows.empty() ? 1 : rows.rbegin()->first + 1; }
    // Exact comparison works because scores are multiples of 1/8, which a double holds without
    // rounding. An insert passes -1, which matches no row since ids start at 1.
    bool ScoreTaken(double score, int32_t except) const {
        for (const auto& [id, row] : rows)
            if (id != except && row.score == score) return true;
        return false;
    }
    // Builds the id sequence a forward scan of key k should give. Cases that break out of the
    // switch have equal values and fall to the stamps; id and score are unique and return at once.
    std::vector<int32_t> Order(int k) const {
        std::vector<const Row*> all;
        for (const auto& entry : rows) all.push_back(&entry.second);
        const auto less = [k](const Row* a, const Row* b) {
            switch (k) {
                case kName: {
                    const std::string la = Lower(a->name), lb = Lower(b->name);
                    if (la != lb) return la < lb;
                    break;
                }
                case kNum:
                    if (a->num != b->num) return a->num < b->num;
                    break;
                case kScore: return a->score < b->score;
                case kFlag:
                    if (a->flag != b->flag) return a->flag < b->flag;
                    break;
                case kFlagName: {
                    if (a->flag != b->flag) return a->flag < b->flag;
                    // Only four characters count, and case matters: "aabbc" and "aabba" tie here
                    // and go by stamp, while "Aa" and "aa" differ, though they tie in the name
                    // key.
                    const std::string pa = a->name.substr(0, 4), pb = b->name.substr(0, 4);
                    if (pa != pb) return pa < pb;
                    break;
                }
                default: return a->id < b->id;
            }
            return a->stamp[k] < b->stamp[k];
        };
        std::stable_sort(all.begin(), all.end(), less);
        std::vector<int32_t> ids;
        for (const Row* row : all) ids.push_back(row->id);
        return ids;
    }
};

void DefineSchema(CMyDB& db) {
    ASSERT_TRUE(db.CreateField("Id", DBTYPE_AUTOINC, 0));
    ASSERT_TRUE(db.CreateField("Name", DBTYPE_CHAR, 12));
    ASSERT_TRUE(db.CreateField("Num", DBTYPE_INT, 0));
    ASSERT_TRUE(db.CreateField("Score", DBTYPE_DOUBLE, 0));
    ASSERT_TRUE(db.CreateField("Flag", DBTYPE_BOOL, 0));
    ASSERT_TRUE(db.CreateField("Data", DBTYPE_CHUNK, 0));
    ASSERT_TRUE(db.CreateKey("Name", KEY_DUPLICATE, fName, KEY_CASE_INSENSITIVE, 0, 0));
    ASSERT_TRUE(db.CreateKey("Num", KEY_DUPLICATE, fNum, 0, 0, 0));
    ASSERT_TRUE(db.CreateKey("Score", KEY_UNIQUE, fScore, 0, 0, 0));
    ASSERT_TRUE(db.CreateKey("Flag", KEY_DUPLICATE, fFlag, 0, 0, 0));
    // Zero-initialised, so the entries not set below, such as the length for the flag part, stay
    // 0.
    KEY_INFO info{};
    std::strcpy(info.KeyName, "FlagName");
    info.FieldNum = 2;
    info.KeyType = KEY_DUPLICATE;
    info.FieldNo[0] = fFlag;
    info.FieldNo[1] = fName;
    info.Length[1] = 4;
    info.CaseMode[1] = KEY_CASE_SENSITIVE;
    ASSERT_TRUE(db.CreateKey(info));
}

class ModelTest : public ::testing::Test {
protected:
    // The fixed seed makes a failing step repeatable with the same standard library. Adding or
    // reordering a draw changes everything after it.
    std::mt19937 random{20261220};
    // Members are built in this order and destroyed in reverse: path needs dir, and db goes away
    // before the directory does.
    TempDir dir;
    std::string path = dir / "model.kdb";
    CMyDB db;
    Model model;

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    // Small value ranges force collisions: names use five letters in two cases, num spans -20 to
    // 19, and score has 4000 possible values from -250 to 249.875. Data can hold any byte,
    // including zero, so its length is compared explicitly.
    Row RandomRow() {
        Row row;
        const int length = 1 + Pick(6);
        for (int i = 0; i < length; ++i) row.name += "aAbBc"[Pick(5)];
        row.num = Pick(40) - 20;
        row.score = (Pick(4000) - 2000) / 8.0;
        row.flag = static_cast<uint8_t>(Pick(2));
        row.data.resize(static_cast<size_t>(Pick(4) == 0 ? 0 : Pick(3000)));
        for (char& c : row.data) c = static_cast<char>(Pick(256));
        return row;
    }

    void Compose(const Row& row, bool withData) {
        db.SetFieldStr(row.name.c_str(), fName);
        db.SetField(&row.num, fNum);
        db.SetField(&row.score, fScore);
        db.SetField(&row.flag, fFlag);
        if (!withData) return;
        // An empty first piece gives the field no data (an update keeps the
        // old value of a field that received no piece).
        if (row.data.empty()) {
            ASSERT_TRUE(db.AppendChunk("", 0, fData));
        }
        size_t at = 0;
        while (at < row.data.size()) {
            // Pieces of 1 to 1500 bytes, capped at what is left, so 2999 bytes need at least two
            // calls.
            const size_t piece = std::min(row.data.size() - at, static_cast<size_t>(1 + Pick(1500)));
            ASSERT_TRUE(db.AppendChunk(row.data.data() + at, static_cast<int>(piece), fData));
            at += piece;
        }
    }

    // Positions on `id` through key `k`; false when the table has no such row.
    bool Locate(int32_t id, int k) {
        const Row& row = model.rows.at(id);
        bool found = false;
        switch (k) {
            case kName: found = db.GetEqual(kName, row.name.c_str()); break;
            case kNum: found = db.GetEqual(kNum, &row.num); break;
            default: return db.GetEqual(kId, &id);
        }
        // Duplicates are walked from the first match until the id fits. The step limit ends the
        // test's loop even if a damaged chain runs in a circle.
        for (int steps = 0; found && steps < 100000; ++steps) {
            if (table_test::IntField(db, fId) == id) return true;
            found = db.GetNext(k);
        }
        return false;
    }

    void CheckRow(const Row& row) {
        ASSERT_TRUE(db.GetEqual(kId, &row.id)) << row.id;
        EXPECT_STREQ(db.GetFieldStr(fName), row.name.c_str());
        EXPECT_EQ(table_test::IntField(db, fNum), row.num);
        double score = 0;
        db.GetField(&score, fScore);
        EXPECT_EQ(score, row.score);
        ASSERT_EQ(db.GetChunkSize(fData), static_cast<int>(row.data.size())) << row.id;
        if (!row.data.empty()) {
            ASSERT_TRUE(db.GotoChunkPos(fData));
            std::string data(row.data.size(), '\0');
            ASSERT_TRUE(db.GetChunk(data.data(), static_cast<int>(data.size()), fData));
            ASSERT_EQ(data, row.data) << row.id;
        }
        // Finding the row by score also proves that the unique key leads to the right record. It
        // leaves the table positioned through the score key.
        ASSERT_TRUE(db.GetEqual(kScore, &row.score));
        EXPECT_EQ(table_test::IntField(db, fId), row.id);
    }

    void CheckAll() {
        ASSERT_EQ(db.GetRecordNum(), static_cast<int>(model.rows.size()));
        for (int k = 0; k < kKeys; ++k) {
            std::vector<int32_t> ids;
            for (bool more = db.GetFirst(k); more; more = db.GetNext(k)) ids.push_back(table_test::IntField(db, fId));
            ASSERT_EQ(ids, model.Order(k)) << "key " << k;
            std::vector<int32_t> back;
            for (bool more = db.GetLast(k); more; more = db.GetPrev(k)) back.push_back(table_test::IntField(db, fId));
            std::reverse(back.begin(), back.end());
            ASSERT_EQ(back, ids) << "key " << k << " backwards";
        }
        for (const auto& entry : model.rows) CheckRow(entry.second);
    }

    void InsertStep() {
        Row row = RandomRow();
        Compose(row, true);
        const bool refused = model.ScoreTaken(row.score, -1);
        ASSERT_EQ(db.Insert(), !refused);
        if (refused) return;
        // The id and stamps are assigned only after acceptance, so a refused insert uses up
        // neither in the model.
        row.id = model.NextId();
        model.Stamp(row);
        model.rows[row.id] = row;
        CheckRow(row);
    }

    void DeleteStep() {
        auto it = std::next(model.rows.begin(), Pick(static_cast<int>(model.rows.size())));
        // Copied, because erasing the row would leave a reference into it dangling.
        const int32_t id = it->first;
        ASSERT_TRUE(Locate(id, Pick(3)));
        ASSERT_TRUE(db.Delete());
        model.rows.erase(id);
        EXPECT_FALSE(db.GetEqual(kId, &id));
    }

    void UpdateStep() {
        auto it = std::next(model.rows.begin(), Pick(static_cast<int>(model.rows.size())));
        Row& row = it->second;
        // Picks the id, name or num key, the first three enumerators and the ones Locate can
        // search.
        const int via = Pick(3);
        ASSERT_TRUE(Locate(row.id, via));
        Row changed = RandomRow();
        changed.id = row.id;
        const bool newData = Pick(2) == 0;
        if (!newData) changed.data = row.data;
        if (Pick(3) == 0) changed.name = row.name;
        if (Pick(3) == 0) changed.num = row.num;
        Compose(changed, newData);
        // The row's own id is excluded, so keeping its score is no clash.
        const bool refused = model.ScoreTaken(changed.score, row.id);
        ASSERT_EQ(db.Update(), !refused);
        // The record of the positioning key goes back to its place in its
        // chain when its value stays; in every other duplicate key it moves
        // to the end of its value's chain.
        Row& target = refused ? row : changed;
        const bool sameValue = (via == kName && Lower(changed.name) == Lower(row.name)) ||
                               (via == kNum && changed.num == row.num);
        std::copy(std::begin(row.stamp), std::end(row.stamp), std::begin(target.stamp));
        // Saved before stamping, since target may be row itself. With the clock at 100 and a num
        // stamp of 20, stamping sets that to 103; if num was the positioning key and did not
        // change, 20 is put back.
        const uint64_t kept = row.stamp[via];
        model.Stamp(target);
        if (refused || sameValue) target.stamp[via] = kept;
        if (!refused) row = changed;
        CheckRow(row);
    }
};

}  // namespace

TEST_F(ModelTest, RandomChangesMatchTheModelBeforeAndAfterReopening) {
    DefineSchema(db);
    ASSERT_TRUE(db.CreateDB(path.c_str(), "model"));
    for (int step = 0; step < 5000; ++step) {
        // Below five rows only inserts run, so updates and deletes always have a row to pick.
        // Otherwise 60% are inserts, 20% updates and 20% deletes, and the table grows.
        const int what = model.rows.size() < 5 ? 0 : Pick(10);
        if (what < 6) InsertStep();
        else if (what < 8) UpdateStep();
        else DeleteStep();
        // A failed ASSERT leaves only the helper it is in, so the loop has to check for it and
        // stop.
        if (HasFatalFailure()) FAIL() << "step " << step;
        ASSERT_EQ(db.GetRecordNum(), static_cast<int>(model.rows.size())) << "step " << step;
        if (step % 250 == 0) {
            CheckAll();
            if (HasFatalFailure()) FAIL() << "step " << step;
        }
    }
    CheckAll();
    db.CloseDB();
    ASSERT_TRUE(db.OpenDB(path.c_str(), DB_MODE_READWRITE));
    // The model is unchanged across the reopen, so the order among duplicates must have survived
    // in the file too.
    CheckAll();
}
