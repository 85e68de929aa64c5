// The engine's RestoreTree over the restore page's tree widget, through the
// same QtCheckTree that the ticking rules use, so that catalog browsing and
// the check boxes see one set of items. User-interface thread only.
#pragma once

#include "engine/set/restore_tree.h"
#include "ui/qt_check_tree.h"

class QtRestoreTree : public RestoreTree {
public:
    explicit QtRestoreTree(QtCheckTree& tree) : tree_(tree) {}

    TreeItem FirstChild(TreeItem parent) override { return tree_.FirstChild(parent); }
    TreeItem NextSibling(TreeItem item) override { return tree_.NextSibling(item); }
    TreeItem Parent(TreeItem item) override { return tree_.Parent(item); }
    // Refuses a text longer than 259 characters rather than cut it.
    bool GetText(TreeItem item, std::string& text) override;
    int32_t GetTag(TreeItem item) override { return tree_.Data(item); }
    int GetImage(TreeItem item) override { return tree_.Image(item); }
    TreeItem Append(TreeItem parent, const std::string& text, int image, int32_t tag) override {
        return tree_.Append(parent, text, image, tag);
    }
    void Delete(TreeItem item) override { tree_.Delete(item); }
    void DeleteAll() override { tree_.DeleteAll(); }

private:
    QtCheckTree& tree_;
};
