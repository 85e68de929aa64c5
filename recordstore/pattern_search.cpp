// GetLike and its relatives: walking a one-field text key for keys that do
// or do not match a stored pattern.
#include <cstring>

#include "recordstore/like_pattern.h"
#include "recordstore/table_state.h"

using namespace recordstore;

namespace {

constexpr size_t kMaxPattern = 128;

bool IsTextKey(const CMyDB::State& s, int k) {
    return s.KeyInRange(k) && !s.keys[k].multi && s.keys[k].kind == NodeKind::Char;
}

// Walks key k from the current key on (`first`: from its first key) until a
// key whose match equals `wanted`. On failure the key's position, the current
// key and the stale mark are as they were, and the stored pattern is emptied.
bool Scan(CMyDB& db, CMyDB::State& s, int k, bool first, bool wanted) {
    const KeyPosition before = s.pos[k];
    const int beforeKey = s.curKey;
    const bool beforeStale = s.stale;
    char key[kKeyBufferSize + 8] = {};
    bool moved = first ? db.GetKeyFirst(k, key) : db.GetKeyNext(k, key);
    while (moved) {
        if (LikeMatch(key, s.pattern.c_str(), s.likeMode == 1) == wanted) return true;
        moved = db.GetKeyNext(k, key);
    }
    s.pos[k] = before;
    s.curKey = beforeKey;
    s.stale = beforeStale;
    s.pattern.clear();
    return false;
}

bool Start(CMyDB& db, CMyDB::State& s, int k, const char* pattern, int mode, bool wanted) {
    s.moveDamaged = false;
    if (!s.NavigationReady(k) || !pattern || !IsTextKey(s, k)) return false;
    if (std::strlen(pattern) > kMaxPattern) return false;
    s.pattern = pattern;
    s.likeMode = mode;
    return Scan(db, s, k, true, wanted);
}

bool Continue(CMyDB& db, CMyDB::State& s, int k, bool wanted) {
    s.moveDamaged = false;
    if (!s.NavigationReady(k) || !IsTextKey(s, k) || s.pattern.empty()) return false;
    return Scan(db, s, k, false, wanted);
}

}  // namespace

bool CMyDB::GetLike(int k, const char* pattern, int mode) { return Start(*this, *state_, k, pattern, mode, true); }
bool CMyDB::GetNotLike(int k, const char* pattern, int mode) { return Start(*this, *state_, k, pattern, mode, false); }
bool CMyDB::GetLikeNext(int k) { return Continue(*this, *state_, k, true); }
bool CMyDB::GetNotLikeNext(int k) { return Continue(*this, *state_, k, false); }
bool CMyDB::GetLike(const char* keyName, const char* pattern, int mode) { return GetLike(GetKeyNo(keyName), pattern, mode); }
bool CMyDB::GetNotLike(const char* keyName, const char* pattern, int mode) {
    return GetNotLike(GetKeyNo(keyName), pattern, mode);
}
bool CMyDB::GetLikeNext(const char* keyName) { return GetLikeNext(GetKeyNo(keyName)); }
bool CMyDB::GetNotLikeNext(const char* keyName) { return GetNotLikeNext(GetKeyNo(keyName)); }
