// Block-parallel deflate and the worker pool it runs on.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "engine/backup/block_deflate.h"
#include "frame/worker_pool.h"

namespace {

// Inflates the whole stream and leaves zlib's last code in `result`, so a caller can tell a
// finished stream (Z_STREAM_END) from a broken one. What was inflated before an error is still
// returned.
std::vector<unsigned char> Inflated(const std::vector<unsigned char>& stream, int& result) {
    z_stream z{};
    inflateInit(&z);
    std::vector<unsigned char> out;
    std::vector<unsigned char> buffer(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    result = Z_OK;
    // Each round offers a fresh 64 KiB of output. A stream cut short ends the loop too: with no
    // input left and nothing more to write, inflate gives Z_BUF_ERROR, not Z_OK.
    while (result == Z_OK) {
        z.next_out = buffer.data();
        z.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    }
    // inflate stops at the end of the first stream and ignores what follows, so leftover input is
    // turned into an error here. Without this, a join that added bytes after the trailer would
    // pass.
    if (result == Z_STREAM_END && z.avail_in != 0) result = Z_DATA_ERROR;
    inflateEnd(&z);
    return out;
}

// Text-like bytes with repeats far apart, so that a block's matches reach
// into the block before it through the dictionary.
std::vector<unsigned char> SampleBytes(size_t size) {
    // The fixed seed gives the same bytes on every run, so the size comparisons in the tests are
    // repeatable.
    std::mt19937 random(3);
    std::vector<unsigned char> phrase(3000);
    for (unsigned char& c : phrase) c = static_cast<unsigned char>('a' + random() % 26);
    std::vector<unsigned char> bytes(size);
    // About one byte in 16 is random and the others repeat with a period of 3000, so matches are
    // plentiful but short.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = random() % 16 == 0 ? static_cast<unsigned char>(random()) : phrase[i % phrase.size()];
    return bytes;
}

// Cuts the input into blocks, compresses them on `threads` workers and joins
// them in order.
std::vector<unsigned char> DeflateInBlocks(const std::vector<unsigned char>& input, size_t blockSize,
                                           size_t threads, bool emptyLastBlock = false) {
    std::vector<DeflateBlock> blocks;
    std::vector<unsigned char> dictionary;
    // The second condition gives empty input one empty block, so that there is a block to mark as
    // last. 100000 bytes in blocks of 20000 make five, the last one ending exactly at the input's
    // end.
    for (size_t at = 0; at < input.size() || blocks.empty(); at += blockSize) {
        DeflateBlock block;
        block.input.assign(input.begin() + static_cast<std::ptrdiff_t>(at),
                           input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), at + blockSize)));
        block.dictionary = dictionary;
        // The block has to copy the dictionary before this updates it for the next one; the other
        // way round it would be primed with its own input.
        KeepDictionary(block.input, dictionary);
        blocks.push_back(std::move(block));
    }
    if (emptyLastBlock) {
        DeflateBlock block;
        block.dictionary = dictionary;
        blocks.push_back(std::move(block));
    }
    blocks.back().last = true;
    // One deflater per worker, picked by the worker's index, so no two tasks use the same one at
    // once and no lock is needed.
    std::vector<BlockDeflater> deflaters(threads);
    std::atomic<int> failures{0};
    {
        // The tasks hold references into `blocks`, which must not grow from here on. The inner
        // scope ends the pool, and with it all tasks, before the outputs are read.
        WorkerPool pool(threads, 2);
        for (DeflateBlock& block : blocks)
            pool.Submit([&](size_t worker) {
                if (!deflaters[worker].Compress(block)) ++failures;
            });
    }
    EXPECT_EQ(failures.load(), 0);
    std::vector<unsigned char> stream = BlockStreamJoin::Header();
    BlockStreamJoin join;
    // Workers may finish in any order; the stream and the join both take the blocks in input
    // order, which the checksum in the trailer depends on.
    for (const DeflateBlock& block : blocks) {
        stream.insert(stream.end(), block.output.begin(), block.output.end());
        join.Add(block);
    }
    const std::vector<unsigned char> trailer = join.Trailer();
    stream.insert(stream.end(), trailer.begin(), trailer.end());
    return stream;
}

}  // namespace

TEST(BlockDeflate, JoinedBlocksAreOneZlibStreamOfTheInput) {
    struct Case {
        const char* name;
        size_t size;
        size_t blockSize;
        bool emptyLastBlock;
    };
    const Case cases[] = {
        {"empty input", 0, kDeflateBlockSize, false},
        {"one short block", 1000, kDeflateBlockSize, false},
        {"blocks smaller than the dictionary", 100000, 20000, false},
        {"several blocks and a short one", 3 * kDeflateBlockSize + 12345, kDeflateBlockSize, false},
        {"whole blocks, then an empty last one", 2 * kDeflateBlockSize, kDeflateBlockSize, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> input = SampleBytes(c.size);
        const std::vector<unsigned char> stream = DeflateInBlocks(input, c.blockSize, 4, c.emptyLastBlock);
        int result = 0;
        EXPECT_TRUE(Inflated(stream, result) == input);
        EXPECT_EQ(result, Z_STREAM_END) << "a valid stream with a right Adler-32 and nothing after it";
        // The 1000-byte case is shorter than the 3000-byte phrase, so it has no repeats to gain
        // from and is left out of the size check.
        if (c.size > 10000) {
            EXPECT_LT(stream.size(), input.size() / 2);
        }
    }
}

TEST(BlockDeflate, TheDictionaryKeepsTheRatioOfOneStream) {
    const std::vector<unsigned char> input = SampleBytes(4 * kDeflateBlockSize);
    std::vector<unsigned char> whole(compressBound(static_cast<uLong>(input.size())));
    uLongf wholeSize = static_cast<uLongf>(whole.size());
    ASSERT_EQ(compress2(whole.data(), &wholeSize, input.data(), static_cast<uLong>(input.size()),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    // Blocks of 64 KiB make many block starts, where a missing dictionary would cost most. The
    // joined stream may be up to 2 percent larger: against 100000 bytes in one piece, it must stay
    // below 102000.
    const size_t blocks = DeflateInBlocks(input, 64 * 1024, 3).size();
    // Without the dictionary every block would start cold and lose its matches.
    EXPECT_LT(static_cast<double>(blocks), 1.02 * static_cast<double>(wholeSize));
}

TEST(BlockDeflate, AStreamThatFailsIsCaughtByTheTrailer) {
    std::vector<unsigned char> stream = DeflateInBlocks(SampleBytes(200000), 65536, 2);
    // The last byte belongs to the Adler-32 that ends a zlib stream, so the data still inflates
    // and only the final check can fail.
    stream[stream.size() - 1] ^= 1;
    int result = 0;
    Inflated(stream, result);
    EXPECT_EQ(result, Z_DATA_ERROR);
}

TEST(WorkerPool, RunsEveryTaskOnceOnItsOwnWorkers) {
    constexpr int kTasks = 500;
    std::vector<std::atomic<int>> runs(kTasks);
    std::atomic<int> badWorker{0};
    {
        WorkerPool pool(3, 4);
        ASSERT_EQ(pool.Size(), 3u);
        // `i` is captured by value because the loop moves on while the task waits; the counters
        // are shared by reference and outlive the pool.
        for (int i = 0; i < kTasks; ++i)
            pool.Submit([&, i](size_t worker) {
                if (worker >= 3) ++badWorker;
                ++runs[static_cast<size_t>(i)];
            });
    }  // the destructor runs what is still queued
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1) << i;
    EXPECT_EQ(badWorker.load(), 0);
    EXPECT_EQ(WorkerPool::ThreadsFor(5), 5u);
    EXPECT_EQ(WorkerPool::ThreadsFor(100000), 256u);
}

// One per core the process may use, as under taskset or a container's set.
TEST(WorkerPool, AllCoresMeansThoseTheProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(WorkerPool::ThreadsFor(0), static_cast<size_t>(CPU_COUNT(&saved)));
    // The first allowed core need not be core 0, and pinning to one outside the allowed set could
    // fail.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(WorkerPool::ThreadsFor(0), 1u);
    EXPECT_EQ(WorkerPool::ThreadsFor(-1), 1u);
    // The affinity is put back because later tests in this process would otherwise stay on one
    // core.
    sched_setaffinity(0, sizeof saved, &saved);
}
