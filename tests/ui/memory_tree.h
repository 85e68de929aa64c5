// A CheckTree in memory, for the rules tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/check_tree.h"

// Keeps a whole check tree in plain nodes, so the selection rules can run without a widget. An
// Item handed out is a raw pointer to a Node; the vectors of children own the nodes, and roots_
// serves as the child list of the nodes that have no parent. An Item therefore stays valid until
// it, a node above it or the whole tree is deleted.
class MemoryCheckTree : public CheckTree {
public:
    struct Node {
        Node* parent = nullptr;
        std::string text;
        int image = 0;
        bool checked = false;
        int data = 0;
        std::string excluded;  // why the exclude rules leave it out
        std::vector<std::unique_ptr<Node>> children;
    };

    Item Parent(Item item) const override { return node(item)->parent; }
    // A null item stands for the level above the roots, so FirstChild(nullptr) gives the first
    // root; Find starts from that.
    Item FirstChild(Item item) const override {
        const auto& list = item ? node(item)->children : roots_;
        return list.empty() ? nullptr : list.front().get();
    }
    Item NextSibling(Item item) const override {
        const Node* n = node(item);
        const auto& list = n->parent ? n->parent->children : roots_;
        // Testing i + 1 instead of size() - 1 keeps an empty list from wrapping around, and the
        // last sibling falls through to null.
        for (size_t i = 0; i + 1 < list.size(); ++i)
            if (list[i].get() == n) return list[i + 1].get();
        return nullptr;
    }
    std::string Text(Item item) const override { return node(item)->text; }
    int Image(Item item) const override { return node(item)->image; }
    void SetImage(Item item, int image) override { node(item)->image = image; }
    bool Checked(Item item) const override { return node(item)->checked; }
    void SetChecked(Item item, bool checked) override { node(item)->checked = checked; }
    int Data(Item item) const override { return node(item)->data; }
    Item Append(Item parent, const std::string& text, int image, int data) override {
        auto n = std::make_unique<Node>();
        n->parent = node(parent);
        n->text = text;
        n->image = image;
        n->data = data;
        // Taken before the move, which leaves n null; the node itself stays at the same address.
        Node* raw = n.get();
        (parent ? node(parent)->children : roots_).push_back(std::move(n));
        return raw;
    }
    void Delete(Item item) override {
        Node* n = node(item);
        auto& list = n->parent ? n->parent->children : roots_;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->get() == n) {
                // Erasing frees the node and everything below it. The loop must stop here, as the
                // iterator and n are no longer valid.
                list.erase(it);
                return;
            }
    }
    void DeleteAll() override { roots_.clear(); }
    void SetExcluded(Item item, const std::string& why) override { node(item)->excluded = why; }
    std::string Excluded(Item item) const { return node(item)->excluded; }

    // The item at a path of texts from the root, e.g. {"C:", "DATA"}; null when
    // there is none.
    Item Find(const std::vector<std::string>& texts) const {
        // An empty path gives null as well; among siblings with equal texts the first one wins.
        Item at = nullptr;
        for (const std::string& text : texts) {
            Item child = FirstChild(at);
            while (child && Text(child) != text) child = NextSibling(child);
            if (!child) return nullptr;
            at = child;
        }
        return at;
    }
    // What the tree does on a click on the box: flip it, then the rules run.
    void Click(Item item) { SetChecked(item, !Checked(item)); }

private:
    static Node* node(Item item) { return static_cast<Node*>(item); }
    std::vector<std::unique_ptr<Node>> roots_;
};
