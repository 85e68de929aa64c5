// The node cache: whatever way an image leaves it, a later look-up of its
// position finds nothing, or the image put there since, never the old one.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "recordstore/node_cache.h"

using recordstore::NodeCache;
using recordstore::NodeImage;
using recordstore::NodePtr;

namespace {

constexpr size_t kSize = 64;

NodePtr Image(uint8_t fill) { return std::make_shared<NodeImage>(kSize, fill); }

}  // namespace

TEST(NodeCache, AnImageThatLeftIsNeverFoundAgain) {
    struct Case {
        std::string name;
        std::function<void(NodeCache&, int32_t)> remove;
    };
    const Case cases[] = {
        {"evicted by newer images",
         [](NodeCache& cache, int32_t) {
             for (int32_t p = 100000; p < 100000 + 8 * 1000; p += 1000) cache.Put(p, Image(9));
         }},
        {"overwritten in the file", [](NodeCache& cache, int32_t at) { cache.Invalidate(at + 10, 4); }},
        {"patched past its size",
         [](NodeCache& cache, int32_t at) {
             const NodeImage longer(kSize + 1, 7);
             cache.Patch(at, longer.data(), longer.size());
         }},
        {"cleared", [](NodeCache& cache, int32_t) { cache.Clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for four images: the ones looked up first go first.
        NodeCache cache(4 * kSize);
        const int32_t at = 5000;
        cache.Put(at, Image(1));
        ASSERT_NE(cache.Find(at, kSize), nullptr);
        ASSERT_NE(cache.Mutable(at, kSize), nullptr);
        c.remove(cache, at);
        EXPECT_EQ(cache.Find(at, kSize), nullptr);
        EXPECT_EQ(cache.Mutable(at, kSize), nullptr);
        cache.Put(at, Image(2));
        const NodePtr found = cache.Find(at, kSize);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ((*found)[0], 2);
        EXPECT_EQ((*cache.Mutable(at, kSize))[0], 2);
    }
}
