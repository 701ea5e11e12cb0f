// Small helpers of the foreground, icon and mouse-settings tests: a temporary folder, files,
// waiting for a condition, a window that records what is pushed to it and a notifier that
// counts the panics it is told.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/notifier.h"
#include "shell/shell.h"
#include "tests/unit/support/eventually.h"

namespace tovi::test {

namespace fs = std::filesystem;

// Makes a fresh directory with a unique name under the system temp folder and removes it, with
// everything inside, when destroyed; copying is disabled so only one owner ever deletes it.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tovi-Fg-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place and returns null on failure, so path_ is set only
        // when a directory was really created and otherwise stays empty.
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rel) const { return path_ / rel; }

private:
    fs::path path_;
};

// Parent folders are created first, and any existing file is truncated, so a test can write deep
// paths in any order and rewrite a file.
inline void writeFile(const fs::path& path, std::string_view text, bool executable = false) {
    fs::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // 0755 makes the file runnable from a PATH lookup; write failures are not reported.
    if (executable) ::chmod(path.c_str(), 0755);
}

inline void writeBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A window whose actions all do nothing except sendMessage, which appends each name and payload in
// arrival order; the mutex lets a worker thread send while the test reads.
class RecordingWindow : public shell::Window {
public:
    struct Sent {
        std::string name;
        std::optional<nlohmann::json> payload;
    };
    void show() override {}
    void hide() override {}
    void minimize() override {}
    void maximize() override {}
    void unmaximize() override {}
    void openDevTools() override {}
    void closeDevTools() override {}
    void sendMessage(const std::string& name, const std::optional<nlohmann::json>& payload) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({name, payload});
    }
    void on(std::string_view, shell::Listener) override {}

    // Returns a copy taken under the lock, so the caller can inspect it while more messages
    // arrive.
    std::vector<Sent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

class RecordingNotifier : public core::AppNotifier {
public:
    // The counter is atomic, so an increment on one thread and a read on another do not race.
    void Panic() override { ++panics; }
    std::atomic<int> panics{0};
};

}  // namespace tovi::test
