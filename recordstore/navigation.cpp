// Positioning a key: by order, by value, key only, saved positions, and
// setting the current record directly.
#include <algorithm>
#include <cstring>
#include <string>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {
using Lookup = CMyDB::State::Lookup;
}

// The gate each record or key-only move passes first. A closed table, a key number out of range
// and a truly empty table give a plain false; a header that contradicts the leaves also sets
// moveDamaged, so the caller can tell the two apart.
bool CMyDB::State::NavigationReady(int k) {
    if (!open || !KeyInRange(k)) return false;
    if (RecordCount() < 0) return Damaged("the header counts " + std::to_string(RecordCount()) + " records");
    if (RecordCount() == 0) {
        // A table emptied by deletions keeps its leaves; a live entry in
        // them means the header's count is wrong, not that the table is empty.
        KeyPosition first;
        // Walk skips entries whose record is negative, so it succeeds only on a live one. If Walk
        // itself meets damage it has already set the flag, and the plain false below passes that
        // on.
        if (FirstLeaf(k) >= 0 && Walk(k, FirstLeaf(k), 0, Direction::Forward, first))
            return Damaged("the header counts no records, but key " + std::to_string(k) + " has entries");
        return false;
    }
    if (FirstLeaf(k) < 0) return Damaged("the table holds records, but key " + std::to_string(k) + " has no leaf");
    return true;
}

// Returns false so that a bool method can report and leave in one statement; methods that return a
// node call it and then return null. The flag stays set until the next move clears it.
bool CMyDB::State::Damaged(const std::string& what) {
    moveDamaged = true;
    SetError("damaged table: " + what);
    return false;
}

// Turns the link of an index entry into a record. Under a KEY_DUPLICATE key the link may name the
// head block of a chain: a forward move then lands on the head, a backward move on the tail, so
// that the two directions visit duplicates in opposite order. Other keys keep position.record as
// it came.
bool CMyDB::State::Land(int k, Direction direction, KeyPosition& position) {
    position.dup.Clear();
    position.block = position.chainHead = position.chainTail = -1;
    if (keys[k].keyType != KEY_DUPLICATE) return true;
    DupBlock block;
    // A short record at the end of the file has no 24 bytes to read: it is
    // a plain record, not a chain.
    if (!ReadBlock(position.record, block) || !block.IsBlock()) return true;
    if (block.prev != -1) return Damaged("the head of a duplicate chain has a block before it");
    position.block = position.chainHead = position.record;
    position.chainTail = block.last;
    // Example: an entry links to block 400, whose `last` is 900. Going backward, block 900 is read
    // and becomes position.block, while chainHead stays 400 and chainTail 900. A chain of one
    // block names itself as last and needs no second read.
    if (direction == Direction::Backward && block.last >= 0 && block.last != position.record) {
        DupBlock tail;
        if (!ReadBlock(block.last, tail) || !tail.IsBlock() || tail.next != -1)
            return Damaged("the tail of a duplicate chain cannot be read (" + std::to_string(block.last) + ")");
        block = tail;
        position.block = position.chainTail;
    }
    position.dup = block;
    // Up to here position.record was the place of the head block; from here on it is the record
    // that the chosen block names.
    position.record = block.record;
    if (position.record < 0) return Damaged("a duplicate block names no record");
    return true;
}

// Reads the leaf beside `from` in `direction`; null at the end of the chain
// and when the neighbour does not continue the key order, which is how a
// cycle in a damaged leaf chain shows. The chain must end at the header's
// last (first) leaf and neighbours must link back: a link cut or bent by
// damage would otherwise end the order early.
bool CMyDB::State::LeafEndsAtItsEntry(int k, const uint8_t* leaf) {
    // A parent's entry for a leaf repeats the leaf's last key. A leaf that lost entries at its
    // end, or a parent that no longer lists it, fails this comparison, although the leaf chain
    // alone would look whole.
    const KeyDesc& key = keys[k];
    const int32_t parentAt = node::Parent(leaf);
    if (parentAt < 0) {
        // Only the root may lack a parent: in a tree of a single leaf there is no entry to compare
        // with.
        if (node::Self(leaf) == Root(k)) return true;
        return Damaged("the leaf at " + std::to_string(node::Self(leaf)) + " has no parent");
    }
    NodePtr parent = ReadNode(key, parentAt);
    if (!parent) return Damaged("the node at " + std::to_string(parentAt) + " cannot be read");
    const uint8_t* p = parent->data();
    for (int e = 0; e < node::Count(p); ++e) {
        if (node::Child(p, e) != node::Self(leaf)) continue;
        if (CompareKeys(key, node::Key(key, leaf, node::Count(leaf) - 1), node::Key(key, p, e)) == 0) return true;
        break;
    }
    return Damaged("the leaf at " + std::to_string(node::Self(leaf)) + " does not end at its parent's entry");
}

// Null means either the proper end of the chain or damage, so callers that must know which look at
// moveDamaged afterwards.
NodePtr CMyDB::State::NeighbourLeaf(int k, const uint8_t* from, Direction direction) {
    const KeyDesc& key = keys[k];
    const bool forward = direction == Direction::Forward;
    // The leaf being left is checked before its link is followed, because entries missing at its
    // end would otherwise be passed over unnoticed.
    if (!LeafEndsAtItsEntry(k, from)) return nullptr;
    const int32_t position = forward ? node::Next(from) : node::Prev(from);
    if (position < 0) {
        if (node::Self(from) != (forward ? LastLeaf(k) : FirstLeaf(k)))
            Damaged("the leaf chain ends at " + std::to_string(node::Self(from)) + ", not at the header's " +
                    (forward ? "last" : "first") + " leaf");
        return nullptr;
    }
    NodePtr next = ReadNode(key, position);
    if (!next || !node::IsLeaf(next->data())) {
        Damaged("the leaf at " + std::to_string(position) + " cannot be read");
        return nullptr;
    }
    const uint8_t* n = next->data();
    // The order must be strict. Going forward, a leaf ending in 30 may be followed by one starting
    // with 31, but not with 30 or 12. As keys must rise at each crossing, a chain bent back on
    // itself is stopped here instead of looping.
    const int order = forward ? CompareKeys(key, node::Key(key, n, 0), node::Key(key, from, node::Count(from) - 1))
                              : CompareKeys(key, node::Key(key, from, 0), node::Key(key, n, node::Count(n) - 1));
    if (order <= 0) {
        Damaged("the leaf at " + std::to_string(position) + " does not continue the key order");
        return nullptr;
    }
    if ((forward ? node::Prev(n) : node::Next(n)) != node::Self(from)) {
        Damaged("the leaf at " + std::to_string(position) + " does not link back to " +
                std::to_string(node::Self(from)));
        return nullptr;
    }
    // A backward move enters the neighbour at its end, so that end is checked now. A forward move
    // reaches it last, and the check on leaving covers it.
    if (!forward && !LeafEndsAtItsEntry(k, n)) return nullptr;
    return next;
}

// Finds the nearest live entry from `index` on, crossing leaves as needed. The index may lie just
// outside the leaf: after slot 9 of 10 a forward move passes 10, the loop finds nothing, and the
// search goes on at slot 0 of the next leaf; -1 does the same backward.
bool CMyDB::State::Walk(int k, int32_t leaf, int index, Direction direction, KeyPosition& out) {
    const KeyDesc& key = keys[k];
    // Kept aside because `out` is overwritten as a whole on landing, and the chain step count the
    // caller set must survive that.
    const int64_t steps = out.steps;
    NodePtr n = ReadNode(key, leaf);
    if (!n || !node::IsLeaf(n->data())) return Damaged("the leaf at " + std::to_string(leaf) + " cannot be read");
    while (n) {
        const uint8_t* d = n->data();
        const int count = node::Count(d);
        if (direction == Direction::Forward) {
            for (int i = std::max(index, 0); i < count; ++i) {
                // An entry with a negative record is a deleted one that still holds its slot and
                // its key; it serves the order but is no place to land.
                if (node::Record(d, i) < 0) continue;
                out = KeyPosition{node::Self(d), i, node::Record(d, i), {}, steps};
                // Hands the leaf to Commit, which can then compare the key without reading the
                // node a second time.
                landedLeaf = n;
                return Land(k, direction, out);
            }
            index = 0;
        } else {
            for (int i = std::min(index, count - 1); i >= 0; --i) {
                if (node::Record(d, i) < 0) continue;
                out = KeyPosition{node::Self(d), i, node::Record(d, i), {}, steps};
                landedLeaf = n;
                return Land(k, direction, out);
            }
            // A start beyond the last entry: std::min above brings it down to count - 1 of
            // whichever leaf comes next.
            index = kNodeSlots;
        }
        // `d` points into the image that `n` holds. The call is finished before the assignment
        // releases that image, so the order within this statement matters.
        n = NeighbourLeaf(k, d, direction);
    }
    // Reached at the end of the order and also when NeighbourLeaf reported damage; moveDamaged
    // tells which.
    return false;
}

// Makes a found position the current one. The checks that can fail come before the assignments at
// the end, so a failed move leaves pos[k], its change stamp and curKey as they were.
bool CMyDB::State::Commit(int k, const KeyPosition& position, bool loadRecord, void* buf, int len) {
    if (loadRecord) {
        if (!LoadRecord(position.record, buf, len, false))
            return Damaged("the record at " + std::to_string(position.record) + " cannot be read");
        // The record must hold the key its entry is sorted by: a bent record
        // link, or a damaged key field, shows here.
        const KeyDesc& key = keys[k];
        NodePtr n = std::move(landedLeaf);
        // No leaf was handed over when the move stayed inside a duplicate chain or landed straight
        // from a lookup, so it is read here.
        if (!n || node::Self(n->data()) != position.leaf) n = ReadNode(key, position.leaf);
        uint8_t value[kKeyBufferSize];
        ExtractKey(key, readBuf.data(), value);
        // Mostly the very bytes of the entry: equal bytes are an equal key.
        const auto holdsKey = [&](const uint8_t* entry) {
            return std::memcmp(value, entry, static_cast<size_t>(key.slotSize)) == 0 ||
                   CompareKeys(key, value, entry) == 0;
        };
        if (!n || position.index < 0 || position.index >= node::Count(n->data()) ||
            !holdsKey(node::Key(key, n->data(), position.index)))
            return Damaged("the record at " + std::to_string(position.record) + " does not hold its entry's key");
    } else {
        landedLeaf.reset();
        // The position moves on but the record buffer does not: this marks that no record was
        // loaded for the new position.
        stale = true;
    }
    pos[k] = position;
    // Stamps the position with the current state of the table. Later steps trust the remembered
    // block and chain ends only while this still equals `changes`, since an edit may rightly have
    // relinked the chain.
    posChanges[k] = changes;
    curKey = k;
    return true;
}

bool CMyDB::State::MoveFirst(int k, KeyPosition& out) {
    out = KeyPosition{};
    return Walk(k, FirstLeaf(k), 0, Direction::Forward, out);
}

bool CMyDB::State::MoveLast(int k, KeyPosition& out) {
    out = KeyPosition{};
    // Navigate reports a missing last leaf as damage before it gets here; the key-only moves make
    // no such check and rely on this line.
    if (LastLeaf(k) < 0) return false;
    return Walk(k, LastLeaf(k), kNodeSlots, Direction::Backward, out);
}

// Steps through the rest of a duplicate chain first and then to the next index entry. It reads
// pos[k] and writes only `out`, leaving it to Commit to make the step current.
bool CMyDB::State::MoveNext(int k, KeyPosition& out) {
    const KeyPosition& p = pos[k];
    // Without a position there is nothing to step from: the move fails and does not start at the
    // first entry.
    if (p.leaf < 0) return false;
    // The copy carries leaf, index, chain ends and step count along, as a step within a chain
    // changes only the block, its record and the count.
    out = p;
    if (keys[k].keyType == KEY_DUPLICATE && p.dup.record >= 0 && p.dup.next >= 0) {
        // Chain steps are counted from the landing on the entry, so that a
        // cycle in a damaged chain ends the walk.
        DupBlock next;
        if (++out.steps > ChainStepLimit()) return Damaged("a duplicate chain does not end");
        if (!ReadBlock(p.dup.next, next) || !next.IsBlock())
            return Damaged("a duplicate block cannot be read (" + std::to_string(p.dup.next) + ")");
        // The block stepped to must name the one just left as its predecessor. After a change to
        // the table the remembered block may be out of date, so the test is skipped.
        if (p.block >= 0 && posChanges[k] == changes && next.prev != p.block)
            return Damaged("the duplicate block at " + std::to_string(p.dup.next) + " does not link back");
        out.dup = next;
        out.record = next.record;
        out.block = p.dup.next;
        return true;
    }
    // A chain left before its tail was cut short by damage.
    if (p.dup.IsBlock() && p.block >= 0 && p.chainTail >= 0 && posChanges[k] == changes && p.block != p.chainTail)
        return Damaged("a duplicate chain ends at " + std::to_string(p.block) + ", not at its tail " +
                       std::to_string(p.chainTail));
    // The next entry begins a new chain, so the count starts again; Walk takes this value over.
    out.steps = 0;
    return Walk(k, p.leaf, p.index + 1, Direction::Forward, out);
}

// The mirror of MoveNext: back along the chain to its head, then to the entry before. There Land
// picks the tail, so duplicates come in the reverse of their forward order.
bool CMyDB::State::MovePrev(int k, KeyPosition& out) {
    const KeyPosition& p = pos[k];
    if (p.leaf < 0) return false;
    out = p;
    if (keys[k].keyType == KEY_DUPLICATE && p.dup.record >= 0 && p.dup.prev >= 0) {
        DupBlock prev;
        if (++out.steps > ChainStepLimit()) return Damaged("a duplicate chain does not end");
        if (!ReadBlock(p.dup.prev, prev) || !prev.IsBlock())
            return Damaged("a duplicate block cannot be read (" + std::to_string(p.dup.prev) + ")");
        if (p.block >= 0 && posChanges[k] == changes && prev.next != p.block)
            return Damaged("the duplicate block at " + std::to_string(p.dup.prev) + " does not link on");
        out.dup = prev;
        out.record = prev.record;
        out.block = p.dup.prev;
        return true;
    }
    if (p.dup.IsBlock() && p.block >= 0 && p.chainHead >= 0 && posChanges[k] == changes && p.block != p.chainHead)
        return Damaged("a duplicate chain begins at " + std::to_string(p.block) + ", not at its head " +
                       std::to_string(p.chainHead));
    out.steps = 0;
    return Walk(k, p.leaf, p.index - 1, Direction::Backward, out);
}

// SearchIndex yields the slot of the first key not less than the value. In a leaf with 10, 20, 30
// the value 20 gives slot 1, found: Greater starts at slot 2 and Less at slot 0. The value 25
// gives slot 2, not found: both greater lookups start at 30 and both less lookups at 20.
bool CMyDB::State::MoveByValue(int k, const void* value, Lookup how, KeyPosition& out) {
    if (!value) return false;
    uint8_t search[kKeyBufferSize];
    if (!BuildSearchValue(keys[k], value, how == Lookup::Equal, search)) return false;
    const SearchResult r = SearchIndex(k, search, false);
    if (r.leaf < 0) return Damaged("the index of key " + std::to_string(k) + " cannot be searched");
    if (!LandingAgrees(k, r.leaf, r.index, search)) return false;
    // A key can be found while its record is deleted. Such an entry does not count as a match, and
    // the lookups other than Equal walk on from it to a live neighbour.
    const bool live = r.found && r.record >= 0;
    out = KeyPosition{};
    // Lands on the found entry itself. The direction matters for duplicates: Equal and
    // GreaterEqual take the head of the chain, LessEqual the tail.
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
            // For a found but deleted entry the walk may start on that slot, as Walk skips it. For
            // a value not found, the slot already holds a greater key, so the start is one before
            // it.
            return live ? landHere(Direction::Backward)
                        : Walk(k, r.leaf, r.found ? r.index : r.index - 1, Direction::Backward, out);
        case Lookup::Less: return Walk(k, r.leaf, r.index - 1, Direction::Backward, out);
    }
    return false;
}

// Guards lookups against a damaged upper node that leads the search to the wrong leaf. Without it,
// an existing key would simply be reported as missing.
bool CMyDB::State::LandingAgrees(int k, int32_t leaf, int index, const uint8_t* value) {
    const KeyDesc& key = keys[k];
    NodePtr n = ReadNode(key, leaf);
    if (!n || !node::IsLeaf(n->data())) return Damaged("the leaf at " + std::to_string(leaf) + " cannot be read");
    const uint8_t* d = n->data();
    const int count = node::Count(d);
    // Within the leaf the binary search over its ascending keys is right;
    // at its edges the neighbour decides whether the descent chose the leaf
    // the value belongs in.
    if (index <= 0) {
        NodePtr before = NeighbourLeaf(k, d, Direction::Backward);
        // A null neighbour is in order at the end of the chain, so only the flag tells a failed
        // read from a proper end. This relies on the flag being cleared when the move began.
        if (moveDamaged) return false;
        // Example: the value 25 lands at slot 0 of a leaf starting with 30, but the leaf before
        // ends with 27. The value belongs in that earlier leaf, so the descent went wrong.
        if (before && CompareKeys(key, node::Key(key, before->data(), node::Count(before->data()) - 1), value) >= 0)
            return Damaged("a lookup lands in the leaf at " + std::to_string(leaf) + ", after its place");
    }
    if (index >= count) {
        NodePtr after = NeighbourLeaf(k, d, Direction::Forward);
        if (moveDamaged) return false;
        if (after && CompareKeys(key, node::Key(key, after->data(), 0), value) < 0)
            return Damaged("a lookup lands in the leaf at " + std::to_string(leaf) + ", before its place");
    }
    return true;
}

// Tells whether no live entry comes before the landing. Deleted slots do not count: slot 2 is
// still the first if slots 0 and 1 are deleted. A landing beyond the first leaf gives false even
// if that leaf has no live entry; the scan then merely goes unchecked.
bool CMyDB::State::AtFirstEntry(int k, const KeyPosition& out) {
    if (out.leaf != FirstLeaf(k) || (out.block >= 0 && out.block != out.chainHead)) return false;
    NodePtr n = ReadNode(keys[k], out.leaf);
    if (!n) return false;
    for (int i = 0; i < out.index && i < node::Count(n->data()); ++i)
        if (node::Record(n->data(), i) >= 0) return false;
    return true;
}

void CMyDB::State::StartScan(int k, bool fromFirst) {
    scanWhole[k] = fromFirst;
    // The record landed on is already the first of the scan, hence 1 and not 0.
    scanRows[k] = 1;
    scanChanges[k] = changes;
}

void CMyDB::State::CountScanStep(int k) {
    if (scanWhole[k]) ++scanRows[k];
}

// Compares the records visited with the header's count. With 3 records GetFirst sets 1, two calls
// of GetNext make it 3, and the third, finding no more, brings the control here. A change to the
// table during the scan makes the counts incomparable, so no check is made then.
bool CMyDB::State::EndScan(int k) {
    const bool whole = scanWhole[k] && scanChanges[k] == changes;
    scanWhole[k] = false;
    // Damage already reported keeps its own message; a short count would only be its consequence.
    if (moveDamaged || !whole || scanRows[k] == RecordCount()) return false;
    return Damaged("a scan of key " + std::to_string(k) + " reached " + std::to_string(scanRows[k]) +
                   " records, but the header counts " + std::to_string(RecordCount()));
}

bool CMyDB::State::CopyKeyAt(int k, const KeyPosition& position, void* key) {
    const KeyDesc& d = keys[k];
    NodePtr n = ReadNode(d, position.leaf);
    if (!n || position.index < 0 || position.index >= node::Count(n->data())) return false;
    uint8_t* out = static_cast<uint8_t*>(key);
    std::memcpy(out, node::Key(d, n->data(), position.index), static_cast<size_t>(d.slotSize));
    // Ends the text at keyLen, so the caller's buffer needs room for at least keyLen + 1 bytes
    // under a Char key, and for slotSize bytes in any case.
    if (d.kind == NodeKind::Char) out[d.keyLen] = 0;
    return true;
}

// ---- record navigation -----------------------------------------------------

namespace {

// How a move takes part in the check of a whole scan (invariant 4).
enum class Scan { None, First, Next };

// Ends a move: counts it into the scan under way, or checks the scan's count
// when a move from the first entry on reached the end of the order.
bool Finish(CMyDB::State& s, int k, Scan scan, bool moved) {
    if (!moved) {
        // EndScan may set moveDamaged, so the GetNext that finds the end is also the one that
        // reports a wrong count.
        if (scan == Scan::Next) s.EndScan(k);
        s.scanWhole[k] = false;
        return false;
    }
    // A move that is neither a start nor a step forward, such as GetLast or GetPrev, gives up the
    // scan under way, because its count would no longer match the records visited.
    if (scan == Scan::First) s.StartScan(k, true);
    else if (scan == Scan::Next) s.CountScanStep(k);
    else s.scanWhole[k] = false;
    return true;
}

// The common course of the record moves: clear the damage flag, check the table, find a position,
// load its record and make it current, then keep the scan's books. `move` only fills `out`, so
// nothing is current before Commit succeeds.
template <typename Move>
bool Navigate(CMyDB::State& s, int k, bool needLast, Scan scan, Move move, void* buf, int len) {
    s.moveDamaged = false;
    s.landedLeaf.reset();
    if (!s.NavigationReady(k)) return false;
    if (needLast && s.LastLeaf(k) < 0) return s.Damaged("key " + std::to_string(k) + " has no last leaf");
    KeyPosition out;
    if (!move(out)) return Finish(s, k, scan, false);
    // Scan::None, because the order has not ended: checking the count here would replace the real
    // error with a false one about missing records.
    if (!s.Commit(k, out, true, buf, len)) return Finish(s, k, Scan::None, false);
    return Finish(s, k, scan, true);
}

bool ByValue(CMyDB::State& s, int k, const void* value, Lookup how, void* buf, int len) {
    s.moveDamaged = false;
    s.landedLeaf.reset();
    if (!s.open || !s.KeyInRange(k)) return false;
    if (!s.NavigationReady(k)) return false;
    KeyPosition out;
    if (!s.MoveByValue(k, value, how, out) || !s.Commit(k, out, true, buf, len))
        return Finish(s, k, Scan::None, false);
    // A lookup that lands on the first entry starts a whole scan as GetFirst does.
    const bool forward = how != Lookup::Less && how != Lookup::LessEqual;
    // Less and LessEqual are left out, as they may land on the tail of a chain or are meant for
    // going backward; a false second argument just ends any scan under way.
    s.StartScan(k, forward && s.AtFirstEntry(k, out));
    return true;
}

// Like Navigate, but hands out the key from the leaf and does not read the record, so a damaged
// record goes unnoticed here.
template <typename Move>
bool NavigateKey(CMyDB::State& s, int k, void* key, Scan scan, Move move) {
    s.moveDamaged = false;
    s.landedLeaf.reset();
    if (!key || !s.NavigationReady(k)) return false;
    KeyPosition out;
    if (!move(out)) return Finish(s, k, scan, false);
    // The key is copied before the position becomes current, so a leaf that cannot be read leaves
    // the old position in place.
    if (!s.CopyKeyAt(k, out, key)) {
        s.Damaged("the leaf at " + std::to_string(out.leaf) + " cannot be read");
        return Finish(s, k, Scan::None, false);
    }
    s.Commit(k, out, false, nullptr, 0);
    return Finish(s, k, scan, true);
}

}  // namespace

// GetFirst begins a counted scan and GetNext carries it on, so reading a table from one end to the
// other also checks the header's count.
bool CMyDB::GetFirst(int k, void* buf, int len) {
    return Navigate(*state_, k, false, Scan::First, [&](KeyPosition& o) { return state_->MoveFirst(k, o); }, buf, len);
}
bool CMyDB::GetLast(int k, void* buf, int len) {
    return Navigate(*state_, k, true, Scan::None, [&](KeyPosition& o) { return state_->MoveLast(k, o); }, buf, len);
}
bool CMyDB::GetNext(int k, void* buf, int len) {
    return Navigate(*state_, k, false, Scan::Next, [&](KeyPosition& o) { return state_->MoveNext(k, o); }, buf, len);
}
bool CMyDB::GetPrev(int k, void* buf, int len) {
    return Navigate(*state_, k, false, Scan::None, [&](KeyPosition& o) { return state_->MovePrev(k, o); }, buf, len);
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

// The sign gives the order in which the index keeps the two values. A null value or a key out of
// range also yields 0, which cannot be told from equality.
int CMyDB::CompareKeyValues(int k, const void* a, const void* b) const {
    const State& s = *state_;
    if (!a || !b || !s.KeyInRange(k)) return 0;
    const KeyDesc& key = s.keys[k];
    if (!key.multi && key.kind == NodeKind::Char &&
        (key.parts[0].mode == KEY_CASE_SENSITIVE || key.parts[0].mode == KEY_CASE_INSENSITIVE)) {
        // As the values built below compare, without building them: the
        // texts' first keyLen bytes, a shorter one first where they agree.
        const uint8_t* left = static_cast<const uint8_t*>(a);
        const uint8_t* right = static_cast<const uint8_t*>(b);
        const size_t la = strnlen(static_cast<const char*>(a), static_cast<size_t>(key.keyLen));
        const size_t lb = strnlen(static_cast<const char*>(b), static_cast<size_t>(key.keyLen));
        const int order = CompareText(left, right, static_cast<int>(std::min(la, lb)), key.parts[0].mode);
        if (order != 0) return order;
        // Example: "ab" and "abc" agree in their first 2 bytes, so the lengths 2 and 3 decide and
        // the result is -1.
        return la < lb ? -1 : (la > lb ? 1 : 0);
    }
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
    return NavigateKey(*state_, k, key, Scan::First, [&](KeyPosition& o) { return state_->MoveFirst(k, o); });
}
bool CMyDB::GetKeyLast(int k, void* key) {
    return NavigateKey(*state_, k, key, Scan::None, [&](KeyPosition& o) { return state_->MoveLast(k, o); });
}
bool CMyDB::GetKeyNext(int k, void* key) {
    return NavigateKey(*state_, k, key, Scan::Next, [&](KeyPosition& o) { return state_->MoveNext(k, o); });
}
bool CMyDB::GetKeyPrev(int k, void* key) {
    return NavigateKey(*state_, k, key, Scan::None, [&](KeyPosition& o) { return state_->MovePrev(k, o); });
}
bool CMyDB::GetKeyFirst(const char* keyName, void* key) { return GetKeyFirst(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyLast(const char* keyName, void* key) { return GetKeyLast(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyNext(const char* keyName, void* key) { return GetKeyNext(GetKeyNo(keyName), key); }
bool CMyDB::GetKeyPrev(const char* keyName, void* key) { return GetKeyPrev(GetKeyNo(keyName), key); }

namespace {

// Copies the bytes because the address may not be aligned for T; reading through a cast pointer
// would be undefined.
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
            // Widened before subtracting: 2147483647 minus -1 is 2147483648, which does not fit 32
            // bits. The short case needs no cast, as its operands are promoted to int.
            return static_cast<int64_t>(LoadValue<int32_t>(value)) - LoadValue<int32_t>(key) == expected;
        case NodeKind::Float: return LoadValue<float>(value) - LoadValue<float>(key) == static_cast<float>(expected);
        case NodeKind::Double: return LoadValue<double>(value) - LoadValue<double>(key) == static_cast<double>(expected);
        case NodeKind::Char: break;
    }
    // Only the length of the stored key is compared, so a value that begins with the key counts as
    // equal: "ABC" against the key "AB" gives 0. The result is -1, 0 or 1, and no other `expected`
    // can match a text.
    const size_t length = strnlen(reinterpret_cast<const char*>(key), static_cast<size_t>(d.keyLen));
    const int c = std::memcmp(value, key, length);
    return (c < 0 ? -1 : (c > 0 ? 1 : 0)) == expected;
}

// Moves one key on and then either hands the key out, when `expected` is null, or tests the
// difference. The position has moved even when the test fails, so a false may mean a difference as
// well as no further key.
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

// Separates the two meanings of a false from a move: damage, or simply no such entry. It speaks of
// the latest move, as each one clears the flag when it begins.
bool CMyDB::LastMoveDamaged() const { return state_->moveDamaged; }

// ---- positions -------------------------------------------------------------

bool CMyDB::SavePosition(int k) {
    // There is one saved place per key, and a new save replaces it. Saving a key that has no
    // position succeeds too; restoring it then clears the position and returns false.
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
    s.scanWhole[k] = false;
    if (saved.leaf < 0) {
        s.pos[k] = KeyPosition{};
        return false;
    }
    KeyPosition& p = s.pos[k];
    // Starts without a record and fills it in only once the entry proves live. If that fails, leaf
    // and index stay set, so the place in the order is kept though there is no record at it.
    p = KeyPosition{saved.leaf, saved.index, -1, saved.dup, 0};
    NodePtr n = s.ReadNode(s.keys[k], saved.leaf);
    if (!n || saved.index < 0 || saved.index >= node::Count(n->data())) return false;
    const int32_t entry = node::Record(n->data(), saved.index);
    if (entry < 0) return false;
    // Inside a duplicate chain the entry links to the head block, not to a record, so the record
    // comes from the saved block instead.
    p.record = saved.dup.record >= 0 ? saved.dup.record : entry;
    return true;
}

void CMyDB::SetCurRec(int position) {
    State& s = *state_;
    if (!s.open || s.KeyCount() < 1) return;
    // Loads the record first: a position that cannot be loaded leaves the current key, its
    // position and the scan untouched.
    if (!s.LoadRecord(position, nullptr, 0, true)) return;
    s.scanWhole[0] = false;
    s.curKey = 0;
    // Only the record and the chain block change. Leaf and index keep the entry of the earlier
    // move, and a following GetNext(0) steps on from there.
    s.pos[0].record = position;
    s.pos[0].dup.Clear();
}
