// Reading and writing index nodes and duplicate blocks.
#include <cstring>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

NodePtr CMyDB::State::ReadNode(const KeyDesc& key, int32_t position) {
    if (position < 0 || !key.valid) return nullptr;
    const size_t size = static_cast<size_t>(key.nodeSize);
    if (NodePtr cached = nodes.Find(position, size)) return cached;
    std::shared_ptr<NodeImage> node = nodes.TakeSpare(size);
    if (!node) node = std::make_shared<NodeImage>(size);
    if (file.ReadAt(position, node->data(), key.nodeSize) != key.nodeSize) return nullptr;
    // A node must hold 1 to 200 entries and know its own place; anything
    // else is damage, and trusting it would send writes astray.
    const int32_t count = node::Count(node->data());
    if (count < 1 || count > kNodeMaxEntries || node::Self(node->data()) != position) return nullptr;
    // Keys ascend within every node (invariant 4): checked once per read from
    // the file, so a lookup's binary search and a walk can trust the node.
    for (int i = 1; i < count; ++i)
        if (CompareKeys(key, node::Key(key, node->data(), i - 1), node::Key(key, node->data(), i)) >= 0)
            return nullptr;
    nodes.Put(position, node);
    return node;
}

void CMyDB::State::WriteNode(const KeyDesc& key, const NodeImage& node) {
    WriteNode(key, NodeImage(node));
}

namespace {

// Writes bytes [from, to) of `node`, leaving out the leading and trailing
// bytes that equal `old` (the image the file holds there), if one is known.
void WritePiece(platform::TableFile& file, int32_t position, const NodeImage& node, const NodeImage* old,
                size_t from, size_t to) {
    if (old) {
        const uint8_t* a = node.data();
        const uint8_t* b = old->data();
        constexpr size_t kStep = 64;
        while (from + kStep <= to && std::memcmp(a + from, b + from, kStep) == 0) from += kStep;
        while (from < to && a[from] == b[from]) ++from;
        while (to >= from + kStep && std::memcmp(a + to - kStep, b + to - kStep, kStep) == 0) to -= kStep;
        while (to > from && a[to - 1] == b[to - 1]) --to;
        if (from == to) return;
    }
    file.WriteAt(position + static_cast<int64_t>(from), node.data() + from, static_cast<int64_t>(to - from));
}

}  // namespace

void CMyDB::State::WriteNode(const KeyDesc& key, NodeImage&& image) {
    auto owned = std::make_shared<NodeImage>(std::move(image));
    const NodeImage& node = *owned;
    const int32_t position = node::Self(node.data());
    const size_t size = static_cast<size_t>(key.nodeSize);
    const NodePtr old = nodes.Find(position, size);
    if (key.kind == NodeKind::Char) {
        // Text nodes go out as the header piece and then the key slots.
        WritePiece(file, position, node, old.get(), 0, kCharNodeHeaderSize);
        WritePiece(file, position, node, old.get(), kCharNodeHeaderSize, size);
    } else {
        WritePiece(file, position, node, old.get(), 0, size);
    }
    nodes.Put(position, std::move(owned));
}

void CMyDB::State::WriteNodeHeader(const KeyDesc& key, const NodeImage& node, int bytes) {
    (void)key;
    const int32_t position = node::Self(node.data());
    file.WriteAt(position, node.data(), bytes);
    nodes.Patch(position, node.data(), static_cast<size_t>(bytes));
}

bool CMyDB::State::WriteNodeKey(const KeyDesc& key, int32_t position, int index, const uint8_t* value) {
    const size_t size = static_cast<size_t>(key.nodeSize);
    std::shared_ptr<NodeImage> image = nodes.Mutable(position, size);
    if (!image) {
        const NodePtr read = ReadNode(key, position);
        if (!read) return false;
        NodeImage changed = *read;
        node::SetKey(key, changed.data(), index, value);
        WriteNode(key, std::move(changed));
        return true;
    }
    return WriteKeyInto(key, *image, position, index, value);
}

bool CMyDB::State::WriteKeyInto(const KeyDesc& key, NodeImage& image, int32_t position, int index,
                                const uint8_t* value) {
    // The same bytes WriteNode's comparison with the cached image writes.
    uint8_t* slot = node::Key(key, image.data(), index);
    size_t from = 0, to = static_cast<size_t>(key.slotSize);
    constexpr size_t kStep = 8;  // a text key ends in a long run of equal padding
    while (from + kStep <= to && std::memcmp(slot + from, value + from, kStep) == 0) from += kStep;
    while (from < to && slot[from] == value[from]) ++from;
    while (to >= from + kStep && std::memcmp(slot + to - kStep, value + to - kStep, kStep) == 0) to -= kStep;
    while (to > from && slot[to - 1] == value[to - 1]) --to;
    if (from == to) return true;
    std::memcpy(slot + from, value + from, to - from);
    try {
        file.WriteAt(position + (slot - image.data()) + static_cast<int64_t>(from), slot + from,
                     static_cast<int64_t>(to - from));
    } catch (...) {
        nodes.Clear();  // the cached image may now differ from the file
        throw;
    }
    return true;
}

int32_t CMyDB::State::AppendNode(const KeyDesc& key, NodeImage& node) {
    const int64_t end = file.Length();
    if (end + key.nodeSize > platform::TableFile::kMaxLength)
        throw platform::TableFileError(EFBIG, "table file full");
    node::SetSelf(node.data(), static_cast<int32_t>(end));
    WriteNode(key, node);
    return static_cast<int32_t>(end);
}

void CMyDB::State::WriteData(int64_t position, const void* data, int64_t n) {
    file.WriteAt(position, data, n);
    nodes.Invalidate(position, n);
}

bool CMyDB::State::ReadBlock(int32_t position, DupBlock& block) {
    if (position < 0) return false;
    DupBlock read;
    if (file.ReadAt(position, &read, kDupBlockSize) != kDupBlockSize) return false;
    block = read;
    return true;
}

void CMyDB::State::WriteBlock(int32_t position, const DupBlock& block) {
    file.WriteAt(position, &block, kDupBlockSize);
}
