// The library's lock is the program's own: a lock another process takes on the data folder (any
// account that may open the folder can) holds up no request on the library.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/profiles.h"
#include "storage_fixture.h"
#include "tests/unit/support/eventually.h"

namespace tovi::core::testing {
namespace {

// Another process that holds an exclusive advisory lock on a folder until it is let go.
class ForeignFolderLock {
public:
    explicit ForeignFolderLock(const fs::path& folder) {
        int held[2], release[2];
        if (::pipe2(held, O_CLOEXEC) != 0) return;
        if (::pipe2(release, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
            char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            (void)::write(held[1], &byte, 1);
            (void)::read(release[0], &byte, 1);  // until the test closes its end
            ::_exit(0);
        }
        ::close(held[1]);
        ::close(release[0]);
        char byte = 0;
        locked_ = pid_ > 0 && ::read(held[0], &byte, 1) == 1 && byte == 'y';
        ::close(held[0]);
        release_ = release[1];
    }
    ~ForeignFolderLock() { letGo(); }

    bool locked() const { return locked_; }
    void letGo() {
        if (release_ >= 0) ::close(release_);
        release_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

TEST_F(StoreTest, ALockAnotherProcessHoldsOnTheDataFolderHoldsUpNoRequest) {
    ForeignFolderLock other(data);
    ASSERT_TRUE(other.locked());

    std::atomic<bool> done{false};
    Status added, macroAdded;
    bool saved = false;
    std::vector<std::string> categories, macros;
    std::optional<driver::Profile> profile;
    std::thread requests([&] {
        added = addMacroCategory(ctx, "Held");
        macroAdded = addMacro(ctx, "Held", "m");
        saved = saveProfile(ctx, kModel, "p", {});
        categories = getMacroCategorys(ctx);
        macros = getMacros(ctx, "Held");
        profile = readProfile(ctx, kModel, "p");
        done = true;
    });
    const bool answered = test::eventually([&] { return done.load(); });
    // Let go in any case, so that requests still waiting end and the thread can be joined.
    other.letGo();
    requests.join();
    ASSERT_TRUE(answered) << "the requests waited for the other process's lock";
    EXPECT_TRUE(added.ok()) << added.message();
    EXPECT_TRUE(macroAdded.ok()) << macroAdded.message();
    EXPECT_TRUE(saved);
    EXPECT_THAT(categories, ::testing::ElementsAre("Held"));
    EXPECT_THAT(macros, ::testing::ElementsAre("m"));
    EXPECT_TRUE(profile.has_value());
}

}  // namespace
}  // namespace tovi::core::testing
