// A RestoreTree held in memory, for tests and for callers without a window.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/set/restore_tree.h"

class MemoryTree : public RestoreTree {
public:
    MemoryTree();
    ~MemoryTree() override;

    TreeItem FirstChild(TreeItem parent) override;
    TreeItem NextSibling(TreeItem item) override;
    TreeItem Parent(TreeItem item) override;
    bool GetText(TreeItem item, std::string& text) override;
    int32_t GetTag(TreeItem item) override;
    int GetImage(TreeItem item) override;
    TreeItem Append(TreeItem parent, const std::string& text, int image, int32_t tag) override;
    void SetDetails(TreeItem item, const ItemDetails& details) override;
    // What SetDetails kept for `item`; null when nothing.
    const ItemDetails* DetailsOf(TreeItem item);
    void Delete(TreeItem item) override;
    void DeleteAll() override;

    // GetText refuses for every item whose text is `text` (empty: none).
    void RefuseTextOf(const std::string& text) { refusedText_ = text; }

    // The child of `parent` with this text, or kTreeRoot.
    TreeItem Find(TreeItem parent, const std::string& text);
    // The texts of the children of `parent`, in order.
    std::vector<std::string> ChildTexts(TreeItem parent);
    // The children of `parent`, in order (NextSibling is linear in their number).
    std::vector<TreeItem> Children(TreeItem parent);
    // The whole tree, one item a line, indented two spaces a level, with the
    // tag after the text: "C: 0\n  ? 99\n  A.TXT 1\n".
    std::string Outline();
    int ItemCount() const;

private:
    struct Node;
    Node* NodeOf(TreeItem item);
    void OutlineOf(Node& node, int level, std::string& out);
    static int CountOf(const Node& node);

    std::unique_ptr<Node> root_;
    std::string refusedText_;
    int count_ = 0;
};
