// Reading and writing index nodes and duplicate blocks.
#include <cstring>

#include "recordstore/index_node.h"
#include "recordstore/table_state.h"

using namespace recordstore;

NodePtr CMyDB::State::ReadNode(const KeyDesc& key, int32_t position) {
    if (position < 0 || !key.valid) return nullptr;
    const size_t size = static_cast<size_t>(key.nodeSize);
    if (NodePtr cached = nodes.Find(position, size)) return cached;
    auto node = std::make_shared<NodeImage>(size);
    if (file.ReadAt(position, node->data(), key.nodeSize) != key.nodeSize) return nullptr;
    // A node must hold 1 to 200 entries and know its own place; anything
    // else is damage, and trusting it would send writes astray.
    const int32_t count = node::Count(node->data());
    if (count < 1 || count > kNodeMaxEntries || node::Self(node->data()) != position) return nullptr;
    nodes.Put(position, node);
    return node;
}

void CMyDB::State::WriteNode(const KeyDesc& key, const NodeImage& node) {
    const int32_t position = node::Self(node.data());
    if (key.kind == NodeKind::Char) {
        // Text nodes go out as the header piece and then the key slots.
        file.WriteAt(position, node.data(), kCharNodeHeaderSize);
        file.WriteAt(position + kCharNodeHeaderSize, node.data() + kCharNodeHeaderSize,
                     key.nodeSize - kCharNodeHeaderSize);
    } else {
        file.WriteAt(position, node.data(), key.nodeSize);
    }
    nodes.Put(position, std::make_shared<NodeImage>(node));
}

void CMyDB::State::WriteNodeHeader(const KeyDesc& key, const NodeImage& node, int bytes) {
    (void)key;
    const int32_t position = node::Self(node.data());
    file.WriteAt(position, node.data(), bytes);
    nodes.Patch(position, node.data(), static_cast<size_t>(bytes));
}

int32_t CMyDB::State::AppendNode(const KeyDesc& key, NodeImage& node) {
    const int64_t end = file.Length();
    if (end + key.nodeSize > platform::TableFile::kMaxLength)
        throw platform::TableFileError(EFBIG, "table file full");
    node::SetSelf(node.data(), static_cast<int32_t>(end));
    WriteNode(key, node);
    return static_cast<int32_t>(end);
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
