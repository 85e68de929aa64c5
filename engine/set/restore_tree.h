// The tree that catalog browsing fills: the engine's own view of the restore
// page's tree control, so that the engine builds and is tested without a
// window. The window adapts a tree widget to it; tests use MemoryTree.
// Every call is made on the thread that owns the tree.
#pragma once

#include <cstdint>
#include <string>

// An item of the tree; kTreeRoot stands for the tree itself (the parent of
// the top-level items) and for "no item" in results.
using TreeItem = void*;
inline constexpr TreeItem kTreeRoot = nullptr;

// Images and tags of the items that browsing adds.
inline constexpr int kImageFolder = 0;
inline constexpr int kImageFile = 2;
inline constexpr int32_t kTagFolder = 0;
inline constexpr int32_t kTagFile = 1;
inline constexpr int32_t kTagPlaceholder = 99;
inline constexpr const char* kPlaceholderText = "?";

// What a file item of the tree shows beside its name: its version as of the
// tree's moment.
struct ItemDetails {
    uint64_t size = 0;
    uint64_t modified = 0;  // "ModifyDate", UTC
    uint64_t stored = 0;    // "BackupDate", local
    int versions = 0;       // stored versions of the path
    bool link = false;
};

class RestoreTree {
public:
    virtual ~RestoreTree() = default;

    // The first child of `parent` (kTreeRoot: the first top-level item), or
    // kTreeRoot when it has none.
    virtual TreeItem FirstChild(TreeItem parent) = 0;
    // The item after `item` under the same parent, or kTreeRoot.
    virtual TreeItem NextSibling(TreeItem item) = 0;
    // The parent of `item`; kTreeRoot for a top-level item.
    virtual TreeItem Parent(TreeItem item) = 0;
    // Copies the item's text into `text` (at most 259 characters); false when
    // the tree refuses.
    virtual bool GetText(TreeItem item, std::string& text) = 0;
    virtual int32_t GetTag(TreeItem item) = 0;
    virtual int GetImage(TreeItem item) = 0;
    // Appends a new item after the existing children of `parent` and returns
    // it; the same image serves the normal and the selected state.
    virtual TreeItem Append(TreeItem parent, const std::string& text, int image, int32_t tag) = 0;
    // Keeps what `item` shows beside its name; a tree without columns
    // ignores it.
    virtual void SetDetails(TreeItem item, const ItemDetails& details) {
        (void)item;
        (void)details;
    }
    // Deletes `item` with everything below it.
    virtual void Delete(TreeItem item) = 0;
    virtual void DeleteAll() = 0;
};
