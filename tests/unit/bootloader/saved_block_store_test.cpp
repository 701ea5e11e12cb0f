// The saved block's file in the per-user folder: one per loader serial, whole, refused when
// it does not hold exactly one block.
#include <gtest/gtest.h>

#include <fstream>

#include "driver/saved_block_store.h"
#include "tests/unit/core/temp_dir.h"

namespace tovi::driver::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SavedBlockStore, KeepsOneWholeBlockPerLoader) {
    test::TempDir dir;
    const auto folder = dir.path() / "not yet there";
    const SavedBlockStore plain(folder, "");
    const SavedBlockStore serial(folder, "S/N 1");
    EXPECT_EQ(plain.path(), folder / "SavedBlock.bin");
    EXPECT_EQ(serial.path(), folder / "SavedBlock-532f4e2031.bin");  // any serial, one plain name

    auto none = plain.load();
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(*none);

    Bytes block(256);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(plain.save(block).ok());
    auto back = plain.load();
    ASSERT_TRUE(back.ok() && *back);
    EXPECT_EQ(**back, block);
    EXPECT_FALSE(*serial.load()) << "another loader's block is its own";

    EXPECT_FALSE(plain.save(Bytes(255)).ok());
    EXPECT_EQ(**plain.load(), block) << "a refused save leaves the kept block";

    for (std::size_t size : {255u, 257u}) {
        std::ofstream(plain.path(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
        EXPECT_FALSE(plain.load().ok()) << size;
    }
    ASSERT_TRUE(plain.remove().ok());
    EXPECT_FALSE(*plain.load());
    EXPECT_TRUE(plain.remove().ok()) << "nothing to remove";
}

}  // namespace
}  // namespace tovi::driver::testing
