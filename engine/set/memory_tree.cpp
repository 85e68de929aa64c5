/*
 * Keeps the tree as nodes owned by their parent's children vector, with raw node pointers as the
 * TreeItem handles. NodeOf maps kTreeRoot to a hidden root node, so top-level items are handled
 * like all others. A handle survives appends, since only the owning pointers move, but dies when
 * its item or an ancestor is deleted.
 */
#include "engine/set/memory_tree.h"

#include <algorithm>

struct MemoryTree::Node {
    std::string text;
    int image = 0;
    int32_t tag = 0;
    // Not owning; null only in the hidden root.
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    std::unique_ptr<ItemDetails> details;
};

MemoryTree::MemoryTree() : root_(std::make_unique<Node>()) {}
// Defined here because destroying root_ needs the complete Node type.
MemoryTree::~MemoryTree() = default;

MemoryTree::Node* MemoryTree::NodeOf(TreeItem item) {
    return item == kTreeRoot ? root_.get() : static_cast<Node*>(item);
}

TreeItem MemoryTree::FirstChild(TreeItem parent) {
    Node* node = NodeOf(parent);
    return node->children.empty() ? kTreeRoot : node->children.front().get();
}

TreeItem MemoryTree::NextSibling(TreeItem item) {
    Node* node = NodeOf(item);
    if (!node->parent) return kTreeRoot;
    auto& siblings = node->parent->children;
    // The "i + 1" bound leaves out the last child, which has no next one, and avoids an underflow
    // on an empty vector.
    for (size_t i = 0; i + 1 < siblings.size(); ++i)
        if (siblings[i].get() == node) return siblings[i + 1].get();
    return kTreeRoot;
}

TreeItem MemoryTree::Parent(TreeItem item) {
    Node* node = NodeOf(item);
    // The hidden root must not leak out as a handle, as callers end their upward walk at
    // kTreeRoot.
    return node->parent == root_.get() ? kTreeRoot : node->parent;
}

bool MemoryTree::GetText(TreeItem item, std::string& text) {
    Node* node = NodeOf(item);
    // The whole text is compared, before the cut to 259 characters. On refusal the caller's text
    // stays as it was.
    if (!refusedText_.empty() && node->text == refusedText_) return false;
    text = node->text.substr(0, 259);
    return true;
}

int32_t MemoryTree::GetTag(TreeItem item) { return NodeOf(item)->tag; }

int MemoryTree::GetImage(TreeItem item) { return NodeOf(item)->image; }

TreeItem MemoryTree::Append(TreeItem parent, const std::string& text, int image, int32_t tag) {
    Node* owner = NodeOf(parent);
    auto node = std::make_unique<Node>();
    node->text = text;
    node->image = image;
    node->tag = tag;
    node->parent = owner;
    owner->children.push_back(std::move(node));
    ++count_;
    // Read back from the vector, because node was emptied by the move.
    return owner->children.back().get();
}

void MemoryTree::SetDetails(TreeItem item, const ItemDetails& details) {
    if (Node* node = NodeOf(item); node && item != kTreeRoot) node->details = std::make_unique<ItemDetails>(details);
}

const ItemDetails* MemoryTree::DetailsOf(TreeItem item) {
    Node* node = NodeOf(item);
    return node && item != kTreeRoot ? node->details.get() : nullptr;
}

void MemoryTree::Delete(TreeItem item) {
    if (item == kTreeRoot) return;
    Node* node = NodeOf(item);
    auto& siblings = node->parent->children;
    const auto it = std::find_if(siblings.begin(), siblings.end(),
                                 [node](const std::unique_ptr<Node>& n) { return n.get() == node; });
    if (it == siblings.end()) return;
    // Counted before the erase, which destroys the whole subtree: a folder with two files takes
    // off 3.
    count_ -= CountOf(*node);
    siblings.erase(it);
}

void MemoryTree::DeleteAll() {
    // The root node itself stays, so the tree can be filled again at once; it was not part of
    // count_.
    root_->children.clear();
    count_ = 0;
}

TreeItem MemoryTree::Find(TreeItem parent, const std::string& text) {
    // Looks at direct children only, compares case and the uncut text, and returns the first of
    // equal names.
    for (auto& child : NodeOf(parent)->children)
        if (child->text == text) return child.get();
    return kTreeRoot;
}

std::vector<std::string> MemoryTree::ChildTexts(TreeItem parent) {
    std::vector<std::string> texts;
    for (auto& child : NodeOf(parent)->children) texts.push_back(child->text);
    return texts;
}

std::vector<TreeItem> MemoryTree::Children(TreeItem parent) {
    std::vector<TreeItem> items;
    for (auto& child : NodeOf(parent)->children) items.push_back(child.get());
    return items;
}

void MemoryTree::OutlineOf(Node& node, int level, std::string& out) {
    for (auto& child : node.children) {
        // The hidden root is not printed, so top-level items are at level 0 and their children get
        // two spaces.
        out += std::string(static_cast<size_t>(level) * 2, ' ') + child->text + " " +
               std::to_string(child->tag) + "\n";
        OutlineOf(*child, level + 1, out);
    }
}

std::string MemoryTree::Outline() {
    std::string out;
    OutlineOf(*root_, 0, out);
    return out;
}

int MemoryTree::ItemCount() const { return count_; }

int MemoryTree::CountOf(const Node& node) {
    int count = 1;
    for (const auto& child : node.children) count += CountOf(*child);
    return count;
}
