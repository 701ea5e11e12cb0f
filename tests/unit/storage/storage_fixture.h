// A data folder in a fresh temporary folder, with language texts for the store's errors, and a
// snapshot of every file and folder under the temporary folder to prove what did not change.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json.h"
#include "core/storage_paths.h"

namespace tovi::core::testing {

namespace fs = std::filesystem;

// The model whose profiles the tests keep.
inline constexpr const char* kModel = "0x00010001";

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void spit(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A stored file decoded as the store wrote it.
template <class T>
T decodeFile(const fs::path& path) {
    T value;
    EXPECT_TRUE(json::decode(slurp(path), value).ok()) << path;
    return value;
}

// Relative path -> "d" for a folder, "f:" and the content for a file, "l:" and the target for a
// link.
using Tree = std::map<std::string, std::string>;

inline Tree snapshot(const fs::path& root) {
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        if (it->is_symlink()) tree[rel] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[rel] = "d";
        else tree[rel] = "f:" + slurp(it->path());
    }
    return tree;
}

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "tovi-storage-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        data = root / "data";
        fs::create_directories(data);
        const auto lang = data / "resources" / "app" / "res" / "lang";
        spit(lang / "ovixui_en.ovixl",
             "mm_model_amc_exists = Category taken\n"
             "mm_model_amn_exists = Macro taken\n"
             "mm_model_apn_exists = Profile taken\n");
        spit(lang / "ovixui_tr.ovixl",
             "mm_model_amc_exists = Kategori var\n"
             "mm_model_amn_exists = Makro var\n"
             "mm_model_apn_exists = Profil var\n");
        ctx = StoreContext{data, "en"};
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root, ec);
    }

    fs::path devices() const { return data / "accounts" / "0" / "devices"; }
    fs::path library() const { return data / "accounts" / "0" / "macros"; }

    fs::path root;
    fs::path data;
    StoreContext ctx;
};

}  // namespace tovi::core::testing
