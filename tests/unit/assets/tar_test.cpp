#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "assets/tar.h"

using namespace tovi::assets;

TEST(Tar, RoundTripsFilesAndRefusesNamesThatClimbOut) {
    const std::vector<TarFile> files = {
        {"bridge.js", Bytes{'x', 'y'}, 0644, 1700000000},
        {"sub/empty", Bytes{}, 0600, 5},
        {"sub/big", Bytes(1500, 7), 0644, 6},
    };
    auto tar = writeTar(files);
    ASSERT_TRUE(tar.ok()) << tar.error();
    auto back = readTar(tar.value());
    ASSERT_TRUE(back.ok()) << back.error();
    ASSERT_EQ(back->size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ((*back)[i].name, files[i].name);
        EXPECT_EQ((*back)[i].data, files[i].data);
        EXPECT_EQ((*back)[i].mode, files[i].mode);
        EXPECT_EQ((*back)[i].modTime, files[i].modTime);
    }

    for (const char* bad : {"../x", "a/../../x", "/etc/x"}) {
        EXPECT_FALSE(writeTar({{bad, Bytes{}, 0644, 0}}).ok()) << bad;
        Bytes evil = tar.value();
        std::fill(evil.begin(), evil.begin() + 100, 0);
        std::copy(bad, bad + std::strlen(bad), evil.begin());
        // Re-seal the header so only the name is wrong.
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : evil[i];
        std::snprintf(reinterpret_cast<char*>(evil.data() + 148), 8, "%06o", sum);
        evil[155] = ' ';
        EXPECT_FALSE(readTar(evil).ok()) << bad;
    }
    Bytes cut(tar->begin(), tar->begin() + 600);
    EXPECT_FALSE(readTar(cut).ok());
}
