// Build-time packer: turns folders into the program's resource store, one C++ source holding
// one gzip member per file and the entry table.
//
//   tovi_packer --out <file.cpp> [--tree <key prefix>=<folder>]... [--tar <key>=<folder>]...
//
// --tree stores every regular file below the folder under <key prefix>/<relative path>;
// --tar stores the folder's files as one ustar archive under <key>. The output is rewritten
// only when its content changes, so an unchanged store is not recompiled.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "assets/asset_store.h"
#include "assets/gzip.h"
#include "assets/tar.h"

namespace fs = std::filesystem;
using tovi::assets::Bytes;

namespace {

struct Input {
    Bytes data;
    std::int64_t modTime = 0;
};

bool readFile(const fs::path& path, Input& in) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    in.data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    in.modTime = st.st_mtim.tv_sec;
    return !f.bad();
}

// Regular files below `root`, by relative "/"-path, sorted.
bool listFiles(const fs::path& root, std::map<std::string, fs::path>& out) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        std::cerr << "tovi_packer: not a folder: " << root << "\n";
        return false;
    }
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_regular_file()) out.emplace(it->path().lexically_relative(root).generic_string(), it->path());
    }
    if (ec) {
        std::cerr << "tovi_packer: " << root << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

bool splitSpec(const std::string& arg, std::string& key, fs::path& dir) {
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    key = arg.substr(0, eq);
    while (!key.empty() && key.back() == '/') key.pop_back();
    dir = arg.substr(eq + 1);
    return !key.empty();
}

// A C++ string literal of any text (octal escapes cannot swallow following digits).
std::string cppLiteral(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void emitBytes(std::ostringstream& os, const Bytes& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        line += "0x";
        line += hex[bytes[i] >> 4];
        line += hex[bytes[i] & 15];
        line += ',';
        if (i % 24 == 23) {
            os << line << '\n';
            line.clear();
        }
    }
    os << line << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    std::string outPath;
    std::map<std::string, Input> entries;  // key -> contents
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "tovi_packer: " << arg << " needs a value\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--out") {
            outPath = value;
            continue;
        }
        std::string key;
        fs::path dir;
        if ((arg != "--tree" && arg != "--tar") || !splitSpec(value, key, dir)) {
            std::cerr << "usage: tovi_packer --out <file.cpp> [--tree <prefix>=<folder>]... [--tar <key>=<folder>]...\n";
            return 2;
        }
        std::map<std::string, fs::path> files;
        if (!listFiles(dir, files)) return 1;
        std::vector<tovi::assets::TarFile> tarFiles;
        std::int64_t newest = 0;
        for (const auto& [rel, path] : files) {
            Input in;
            if (!readFile(path, in)) {
                std::cerr << "tovi_packer: cannot read " << path << "\n";
                return 1;
            }
            if (arg == "--tree") {
                entries[key + "/" + rel] = std::move(in);
            } else {
                newest = std::max(newest, in.modTime);
                tarFiles.push_back({rel, std::move(in.data), 0644, in.modTime});
            }
        }
        if (arg == "--tar") {
            auto tar = tovi::assets::writeTar(tarFiles);
            if (!tar) {
                std::cerr << "tovi_packer: " << tar.error() << "\n";
                return 1;
            }
            entries[key] = Input{std::move(tar).value(), newest};
        }
    }
    if (outPath.empty()) {
        std::cerr << "tovi_packer: --out is missing\n";
        return 2;
    }

    std::ostringstream os;
    os << "// Generated by tovi_packer; do not edit.\n"
          "#include \"assets/stored_entry.h\"\n\n"
          "namespace tovi::assets {\nnamespace {\n";
    std::size_t n = 0;
    std::vector<std::string> rows;
    for (const auto& [key, in] : entries) {
        auto member = tovi::assets::gzipMember(in.data);
        if (!member) {
            std::cerr << "tovi_packer: " << key << ": " << member.error() << "\n";
            return 1;
        }
        os << "const std::uint8_t kData" << n << "[] = {\n";
        emitBytes(os, member.value());
        os << "};\n";
        rows.push_back("{" + cppLiteral(key) + ", kData" + std::to_string(n) + ", sizeof kData" +
                       std::to_string(n) + ", " + std::to_string(in.data.size()) + ", " +
                       std::to_string(in.modTime) + "},");
        ++n;
    }
    os << "const StoredEntry kEntries[] = {\n";
    for (const auto& row : rows) os << "    " << row << "\n";
    if (rows.empty()) os << "    {\"\", nullptr, 0, 0, 0},\n";
    os << "};\n}  // namespace\n\n"
          "std::span<const StoredEntry> storedEntries() {\n"
       << "    return std::span<const StoredEntry>(kEntries, " << rows.size() << ");\n"
       << "}\n\n}  // namespace tovi::assets\n";

    const std::string text = os.str();
    {
        std::ifstream old(outPath, std::ios::binary);
        std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
        if (old && previous == text) return 0;
    }
    const std::string tmp = outPath + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::cerr << "tovi_packer: cannot write " << tmp << "\n";
        return 1;
    }
    std::error_code ec;
    fs::rename(tmp, outPath, ec);
    if (ec) {
        std::cerr << "tovi_packer: " << outPath << ": " << ec.message() << "\n";
        return 1;
    }
    return 0;
}
