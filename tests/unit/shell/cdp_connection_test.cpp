#include "shell/cdp_connection.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/support/eventually.h"

namespace tovi::shell {
namespace {

// What a connection logged, read from the test's thread.
class LogLines {
public:
    CdpConnection::LogHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The browser closed its end of our command pipe (it is on its way out) while its own pipe to
// us is still open: a command must fail as a closed connection, not end the program.
TEST(CdpConnection, ACommandToABrowserThatClosedItsPipeFailsWithoutEndingTheProgram) {
    int toBrowser[2];
    int fromBrowser[2];
    ASSERT_EQ(::pipe2(toBrowser, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromBrowser, O_CLOEXEC), 0);
    ::close(toBrowser[0]);
    CdpConnection connection(toBrowser[1], fromBrowser[0], [](const CdpEvent&) {}, [] {});
    const auto answer = connection.call("Browser.getVersion", nlohmann::json::object(), {},
                                        std::chrono::milliseconds(200));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Browser.getVersion: the browser connection is closed");
    connection.post("Browser.close");  // a posted command meets the same pipe
    connection.shutdown();
    ::close(fromBrowser[1]);
}

// A browser that reads nothing (hung, or stopped by a signal): once the pipe is full a command
// gives up at its deadline, and shutdown() frees a writer at once, so no thread of the program
// stays stuck on the browser.
TEST(CdpConnection, ABrowserThatReadsNothingHoldsNoWriterForGood) {
    int toBrowser[2];
    int fromBrowser[2];
    ASSERT_EQ(::pipe2(toBrowser, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromBrowser, O_CLOEXEC), 0);
    LogLines logs;
    CdpConnection connection(toBrowser[1], fromBrowser[0], [](const CdpEvent&) {}, [] {}, logs.handler());
    const nlohmann::json big{{"text", std::string(256 * 1024, 'x')}};   // larger than the pipe holds

    const auto answer = connection.call("Runtime.evaluate", big, {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(answer);
    // Half a frame went into the pipe: nothing after it could be read, so the pipe is closed.
    EXPECT_EQ(answer.error(), "Runtime.evaluate: the browser connection is closed");
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"the browser stopped taking commands; its pipe is closed"});
    char byte;
    while (::read(toBrowser[0], &byte, 1) == 1) {
    }   // ends: our end is closed

    connection.shutdown();
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
}

TEST(CdpConnection, ShutdownFreesAWriterWaitingOnAFullPipe) {
    int toBrowser[2];
    int fromBrowser[2];
    ASSERT_EQ(::pipe2(toBrowser, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromBrowser, O_CLOEXEC), 0);
    CdpConnection connection(toBrowser[1], fromBrowser[0], [](const CdpEvent&) {}, [] {});
    std::promise<void> posted;
    std::thread writer([&] {
        connection.post("Runtime.evaluate", {{"text", std::string(256 * 1024, 'x')}}, {}, std::chrono::hours(1));
        posted.set_value();
    });
    // The writer is stuck once the pipe is full.
    ASSERT_TRUE(tovi::test::eventually([&] {
        int queued = 0;
        return ::ioctl(toBrowser[0], FIONREAD, &queued) == 0 && queued >= 65536;
    }));
    connection.shutdown();
    EXPECT_EQ(posted.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    writer.join();
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
}

// Nobody waits for a posted command's answer, so the connection says a refusal or an expression
// that threw in the page; a plain answer says nothing.
TEST(CdpConnection, APostedCommandThatFailsIsSaidInTheLog) {
    int toBrowser[2];
    int fromBrowser[2];
    ASSERT_EQ(::pipe2(toBrowser, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(fromBrowser, O_CLOEXEC), 0);
    LogLines logs;
    CdpConnection connection(toBrowser[1], fromBrowser[0], [](const CdpEvent&) {}, [] {}, logs.handler());
    connection.post("Page.navigate", {{"url", "x"}});
    connection.post("Runtime.evaluate", {{"expression", "nothing()"}});
    connection.post("Runtime.evaluate", {{"expression", "1"}});
    // Answered out of order, the plain one first: once the other two are said, it was read.
    const std::string answers[] = {
        R"({"id":3,"result":{"result":{"type":"number","value":1}}})",
        R"({"id":1,"error":{"code":-32000,"message":"Cannot navigate to invalid URL"}})",
        R"({"id":2,"result":{"result":{"type":"object"},"exceptionDetails":{"text":"Uncaught ReferenceError"}}})",
    };
    for (const std::string& a : answers) {
        const std::string framed = a + '\0';
        ASSERT_EQ(::write(fromBrowser[1], framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
    }
    ASSERT_TRUE(tovi::test::eventually([&] { return logs.lines().size() >= 2; }));
    connection.shutdown();
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "the browser refused Page.navigate: Cannot navigate to invalid URL",
                                R"(Runtime.evaluate threw in the page: {"text":"Uncaught ReferenceError"})"}));
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
}

}  // namespace
}  // namespace tovi::shell
