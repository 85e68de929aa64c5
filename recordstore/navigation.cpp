// Positioning a key: by order, by value, key only, saved positions, and
// setting the current record directly.
#include <cstring>
#include <string>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {
using Lookup = CMyDB::State::Lookup;
}

bool CMyDB::State::NavigationReady(int k) {
    if (!open || RecordCount() <= 0 || !KeyInRange(k)) return false;
    if (FirstLeaf(k) < 0) return Damaged("the table holds records, but key " + std::to_string(k) + " has no leaf");
    return true;
}

bool CMyDB::State::Damaged(const std::string& what) {
    moveDamaged = true;
    SetError("damaged table: " + what);
    return false;
}

bool CMyDB::State::Land(int k, Direction direction, KeyPosition& position) {
    position.dup.Clear();
    if (keys[k].keyType != KEY_DUPLICATE) return true;
    DupBlock block;
    // A short record at the end of the file has no 24 bytes to read: it is
    // a plain record, not a chain.
    if (!ReadBlock(position.record, block) || !block.IsBlock()) return true;
    if (direction == Direction::Backward && block.last >= 0 && block.last != position.record) {
        DupBlock tail;
        if (!ReadBlock(block.last, tail) || !tail.IsBlock())
            return Damaged("the tail of a duplicate chain cannot be read (" + std::to_string(block.last) + ")");
        block = tail;
    }
    position.dup = block;
    position.record = block.record;
    if (position.record < 0) return Damaged("a duplicate block names no record");
    return true;
}

// Reads the leaf beside `from` in `direction`; null at the end of the chain
// and when the neighbour does not continue the key order, which is how a
// cycle in a damaged leaf chain shows.
NodePtr CMyDB::State::NeighbourLeaf(const KeyDesc& key, const uint8_t* from, Direction direction) {
    const bool forward = direction == Direction::Forward;
    const int32_t position = forward ? node::Next(from) : node::Prev(from);
    if (position < 0) return nullptr;
    NodePtr next = ReadNode(key, position);
    if (!next || !node::IsLeaf(next->data())) {
        Damaged("the leaf at " + std::to_string(position) + " cannot be read");
        return nullptr;
    }
    const uint8_t* n = next->data();
    const int order = forward ? CompareKeys(key, node::Key(key, n, 0), node::Key(key, from, node::Count(from) - 1))
                              : CompareKeys(key, node::Key(key, from, 0), node::Key(key, n, node::Count(n) - 1));
    if (order <= 0) {
        Damaged("the leaf at " + std::to_string(position) + " does not continue the key order");
        return nullptr;
    }
    return next;
}

bool CMyDB::State::Walk(int k, int32_t leaf, int index, Direction direction, KeyPosition& out) {
    const KeyDesc& key = keys[k];
    const int64_t steps = out.steps;
    NodePtr n = ReadNode(key, leaf);
    if (!n || !node::IsLeaf(n->data())) return Damaged("the leaf at " + std::to_string(leaf) + " cannot be read");
    while (n) {
        const uint8_t* d = n->data();
        const int count = node::Count(d);
        if (direction == Direction::Forward) {
            for (int i = std::max(index, 0); i < count; ++i) {
                if (node::Record(d, i) < 0) continue;
                out = KeyPosition{node::Self(d), i, node::Record(d, i), {}, steps};
                return Land(k, direction, out);
            }
            index = 0;
        } else {
            for (int i = std::min(index, count - 1); i >= 0; --i) {
                if (node::Record(d, i) < 0) continue;
                out = KeyPosition{node::Self(d), i, node::Record(d, i), {}, steps};
                return Land(k, direction, out);
            }
            index = kNodeSlots;
        }
        n = NeighbourLeaf(key, d, direction);
    }
    return false;
}

bool CMyDB::State::Commit(int k, const KeyPosition& position, bool loadRecord, void* buf, int len) {
    if (loadRecord) {
        if (!LoadRecord(position.record, buf, len, false))
            return Damaged("the record at " + std::to_string(position.record) + " cannot be read");
    } else {
        stale = true;
    }
    pos[k] = position;
    curKey = k;
    return true;
}

bool CMyDB::State::MoveFirst(int k, KeyPosition& out) {
    out = KeyPosition{};
    return Walk(k, FirstLeaf(k), 0, Direction::Forward, out);
}

bool CMyDB::State::MoveLast(int k, KeyPosition& out) {
    out = KeyPosition{};
    if (LastLeaf(k) < 0) return false;
    return Walk(k, LastLeaf(k), kNodeSlots, Direction::Backward, out);
}

bool CMyDB::State::MoveNext(int k, KeyPosition& out) {
    const KeyPosition& p = pos[k];
    if (p.leaf < 0) return false;
    out = p;
    if (keys[k].keyType == KEY_DUPLICATE && p.dup.record >= 0 && p.dup.next >= 0) {
        // Chain steps are counted from the landing on the entry, so that a
        // cycle in a damaged chain ends the walk.
        DupBlock next;
        if (++out.steps > ChainStepLimit()) return Damaged("a duplicate chain does not end");
        if (!ReadBlock(p.dup.next, next) || !next.IsBlock())
            return Damaged("a duplicate block cannot be read (" + std::to_string(p.dup.next) + ")");
        out.dup = next;
        out.record = next.record;
        return true;
    }
    out.steps = 0;
    return Walk(k, p.leaf, p.index + 1, Direction::Forward, out);
}

bool CMyDB::State::MovePrev(int k, KeyPosition& out) {
    const KeyPosition& p = pos[k];
    if (p.leaf < 0) return false;
    out = p;
    if (keys[k].keyType == KEY_DUPLICATE && p.dup.record >= 0 && p.dup.prev >= 0) {
        DupBlock prev;
        if (++out.steps > ChainStepLimit()) return Damaged("a duplicate chain does not end");
        if (!ReadBlock(p.dup.prev, prev) || !prev.IsBlock())
            return Damaged("a duplicate block cannot be read (" + std::to_string(p.dup.prev) + ")");
        out.dup = prev;
        out.record = prev.record;
        return true;
    }
    out.steps = 0;
    return Walk(k, p.leaf, p.index - 1, Direction::Backward, out);
}

bool CMyDB::State::MoveByValue(int k, const void* value, Lookup how, KeyPosition& out) {
    if (!value) return false;
    uint8_t search[kKeyBufferSize];
    if (!BuildSearchValue(keys[k], value, how == Lookup::Equal, search)) return false;
    const SearchResult r = SearchIndex(k, search, false);
    if (r.leaf < 0) return Damaged("the index of key " + std::to_string(k) + " cannot be searched");
    const bool live = r.found && r.record >= 0;
    out = KeyPosition{};
    const auto landHere = [&](Direction direction) {
        out = KeyPosition{r.leaf, r.index, r.record, {}, 0};
        return Land(k, direction, out);
    };
    switch (how) {
        case Lookup::Equal: return live && landHere(Direction::Forward);
        case Lookup::GreaterEqual:
            return live ? landHere(Direction::Forward) : Walk(k, r.leaf, r.index, Direction::Forward, out);
        case Lookup::Greater: return Walk(k, r.leaf, r.found ? r.index + 1 : r.index, Direction::Forward, out);
        case Lookup::LessEqual:
            return live ? landHere(Direction::Backward)
                        : Walk(k, r.leaf, r.found ? r.index : r.index - 1, Direction::Backward, out);
        case Lookup::Less: return Walk(k, r.leaf, r.index - 1, Direction::Backward, out);
    }
    return false;
}

bool CMyDB::State::CopyKeyAt(int k, const KeyPosition& position, void* key) {
    const KeyDesc& d = keys[k];
    NodePtr n = ReadNode(d, position.leaf);
    if (!n || position.index < 0 || position.index >= node::Count(n->data())) return false;
    uint8_t* out = static_cast<uint8_t*>(key);
    std::memcpy(out, node::Key(d, n->data(), position.index), static_cast<size_t>(d.slotSize));
    if (d.kind == NodeKind::Char) out[d.keyLen] = 0;
    return true;
}

// ---- record navigation -----------------------------------------------------

namespace {

template <typename Move>
bool Navigate(CMyDB::State& s, int k, bool needLast, Move move, void* buf, int len) {
    s.moveDamaged = false;
    if (!s.NavigationReady(k)) return false;
    if (needLast && s.LastLeaf(k) < 0) return s.Damaged("key " + std::to_string(k) + " has no last leaf");
    KeyPosition out;
    if (!move(out)) return false;
    return s.Commit(k, out, true, buf, len);
}

bool ByValue(CMyDB::State& s, int k, const void* value, Lookup how, void* buf, int len) {
    s.moveDamaged = false;
    if (!s.open || !s.KeyInRange(k) || s.RecordCount() <= 0) return false;
    KeyPosition out;
    if (!s.MoveByValue(k, value, how, out)) return false;
    return s.Commit(k, out, true, buf, len);
}

template <typename Move>
bool NavigateKey(CMyDB::State& s, int k, void* key, Move move) {
    s.moveDamaged = false;
    if (!key || !s.NavigationReady(k)) return false;
    KeyPosition out;
    if (!move(out)) return false;
    if (!s.CopyKeyAt(k, out, key)) return s.Damaged("the leaf at " + std::to_string(out.leaf) + " cannot be read");
    return s.Commit(k, out, false, nullptr, 0);
}

}  // namespace

bool CMyDB::GetFirst(int k, void* buf, int len) {
    return Navigate(*state_, k, false, [&](KeyPosition& o) { return state_->MoveFirst(k, o); }, buf, len);
}
bool CMyDB::GetLast(int k, void* buf, int len) {
    return Navigate(*state_, k, true, [&](KeyPosition& o) { return state_->MoveLast(k, o); }, buf, len);
}
bool CMyDB::GetNext(int k, void* buf, int len) {
    return Navigate(*state_, k, false, [&](KeyPosition& o) { return state_->MoveNext(k, o); }, buf, len);
}
bool CMyDB::GetPrev(int k, void* buf, int len) {
    return Navigate(*state_, k, false, [&](KeyPosition& o) { return state_->MovePrev(k, o); }, buf, len);
}

bool CMyDB::GetEqual(int k, const void* value, void* buf, int len) {
    return ByValue(*state_, k, value, Lookup::Equal, buf, len);
}
bool CMyDB::GetGreaterEqual(int k, const void* value, void* buf, int len) {
    return ByValue(*state_, k, value, Lookup::GreaterEqual, buf, len);
}
bool CMyDB::GetGreater(int k, const void* value, void* buf, int len) {
    return ByValue(*state_, k, value, Lookup::Greater, buf, len);
}
bool CMyDB::GetLessEqual(int k, const void* value, void* buf, int len) {
    return ByValue(*state_, k, value, Lookup::LessEqual, buf, len);
}
bool CMyDB::GetLess(int k, const void* value, void* buf, int len) {
    return ByValue(*state_, k, value, Lookup::Less, buf, len);
}

int CMyDB::CompareKeyValues(int k, const void* a, const void* b) const {
    const State& s = *state_;
    if (!a || !b || !s.KeyInRange(k)) return 0;
    uint8_t left[kKeyBufferSize], right[kKeyBufferSize];
    BuildSearchValue(s.keys[k], a, false, left);
    BuildSearchValue(s.keys[k], b, false, right);
    return CompareKeys(s.keys[k], left, right);
}

bool CMyDB::GetFirst(const char* keyName, void* buf, int len) { return GetFirst(state_->FindKeyLoose(keyName), buf, len); }
bool CMyDB::GetLast(const char* keyName, void* buf, int len) { return GetLast(state_->FindKeyLoose(keyName), buf, len); }
bool CMyDB::GetNext(const char* keyName, void* buf, int len) { return GetNext(state_->FindKeyLoose(keyName), buf, len); }
bool CMyDB::GetPrev(const char* keyName, void* buf, int len) { return GetPrev(state_->FindKeyLoose(keyName), buf, len); }
bool CMyDB::GetEqual(const char* keyName, const void* value, void* buf, int len) {
    return GetEqual(state_->FindKeyLoose(keyName), value, buf, len);
}
bool CMyDB::GetGreaterEqual(const char* keyName, const void* value, void* buf, int len) {
    return GetGreaterEqual(state_->FindKeyLoose(keyName), value, buf, len);
}
bool CMyDB::GetGreater(const char* keyName, const void* value, void* buf, int len) {
    return GetGreater(state_->FindKeyLoose(keyName), value, buf, len);
}
bool CMyDB::GetLessEqual(const char* keyName, const void* value, void* buf, int len) {
    return GetLessEqual(state_->FindKeyLoose(keyName), value, buf, len);
}
bool CMyDB::GetLess(const char* keyName, const void* value, void* buf, int len) {
    return GetLess(state_->FindKeyLoose(keyName), value, buf, len);
}

// ---- key-only navigation ---------------------------------------------------

bool CMyDB::GetKeyFirst(int k, void* key) {
    return NavigateKey(*state_, k, key, [&](KeyPosition& o) { return state_->MoveFirst(k, o); });
}
bool CMyDB::GetKeyLast(int k, void* key) {
    return NavigateKey(*state_, k, key, [&](KeyPosition& o) { return state_->MoveLast(k, o); });
}
bool CMyDB::GetKeyNext(int k, void* key) {
    return NavigateKey(*state_, k, key, [&](KeyPosition& o) { return state_->MoveNext(k, o); });
}
bool CMyDB::GetKeyPrev(int k, void* key) {
    return NavigateKey(*state_, k, key, [&](KeyPosition& o) { return state_->MovePrev(k, o); });
}
bool CMyDB::GetKeyFirst(const char* keyName, void* key) { return GetKeyFirst(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyLast(const char* keyName, void* key) { return GetKeyLast(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyNext(const char* keyName, void* key) { return GetKeyNext(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyPrev(const char* keyName, void* key) { return GetKeyPrev(GetKeyNo(keyName), key); }

namespace {

template <typename T>
T LoadValue(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether `value` minus `key` equals `expected`, as the key type defines it.
bool DifferenceIs(const KeyDesc& d, const void* value, const uint8_t* key, int16_t expected) {
    switch (d.kind) {
        case NodeKind::Bool: return static_cast<int>(LoadValue<uint8_t>(value)) - key[0] == expected;
        case NodeKind::Short: return LoadValue<int16_t>(value) - LoadValue<int16_t>(key) == expected;
        case NodeKind::Int:
            return static_cast<int64_t>(LoadValue<int32_t>(value)) - LoadValue<int32_t>(key) == expected;
        case NodeKind::Float: return LoadValue<float>(value) - LoadValue<float>(key) == static_cast<float>(expected);
        case NodeKind::Double: return LoadValue<double>(value) - LoadValue<double>(key) == static_cast<double>(expected);
        case NodeKind::Char: break;
    }
    const size_t length = strnlen(reinterpret_cast<const char*>(key), static_cast<size_t>(d.keyLen));
    const int c = std::memcmp(value, key, length);
    return (c < 0 ? -1 : (c > 0 ? 1 : 0)) == expected;
}

bool CompareMove(CMyDB& db, CMyDB::State& s, int k, void* value, const int16_t* expected, bool forward) {
    if (!value || !s.KeyInRange(k)) return false;
    uint8_t key[kKeyBufferSize + 8] = {};
    if (!(forward ? db.GetKeyNext(k, key) : db.GetKeyPrev(k, key))) return false;
    if (!expected) {
        std::memcpy(value, key, static_cast<size_t>(s.keys[k].slotSize));
        return true;
    }
    return DifferenceIs(s.keys[k], value, key, *expected);
}

}  // namespace

bool CMyDB::CompareKeyNext(int k, void* value, const int16_t* expected) {
    return CompareMove(*this, *state_, k, value, expected, true);
}
bool CMyDB::CompareKeyPrev(int k, void* value, const int16_t* expected) {
    return CompareMove(*this, *state_, k, value, expected, false);
}
bool CMyDB::CompareKeyNext(const char* keyName, void* value, const int16_t* expected) {
    return CompareKeyNext(GetKeyNo(keyName), value, expected);
}
bool CMyDB::CompareKeyPrev(const char* keyName, void* value, const int16_t* expected) {
    return CompareKeyPrev(GetKeyNo(keyName), value, expected);
}

bool CMyDB::LastMoveDamaged() const { return state_->moveDamaged; }

// ---- positions -------------------------------------------------------------

bool CMyDB::SavePosition(int k) {
    State& s = *state_;
    if (!s.open || !s.KeyInRange(k)) return false;
    s.saved[k] = SavedPosition{s.pos[k].leaf, s.pos[k].index, s.pos[k].dup};
    return true;
}

bool CMyDB::RestorePosition(int k) {
    State& s = *state_;
    if (!s.open || !s.KeyInRange(k)) return false;
    const SavedPosition& saved = s.saved[k];
    s.curKey = k;
    if (saved.leaf < 0) {
        s.pos[k] = KeyPosition{};
        return false;
    }
    KeyPosition& p = s.pos[k];
    p = KeyPosition{saved.leaf, saved.index, -1, saved.dup, 0};
    NodePtr n = s.ReadNode(s.keys[k], saved.leaf);
    if (!n || saved.index < 0 || saved.index >= node::Count(n->data())) return false;
    const int32_t entry = node::Record(n->data(), saved.index);
    if (entry < 0) return false;
    p.record = saved.dup.record >= 0 ? saved.dup.record : entry;
    return true;
}

void CMyDB::SetCurRec(int position) {
    State& s = *state_;
    if (!s.open || s.KeyCount() < 1) return;
    if (!s.LoadRecord(position, nullptr, 0, true)) return;
    s.curKey = 0;
    s.pos[0].record = position;
    s.pos[0].dup.Clear();
}
