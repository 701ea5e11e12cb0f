#include "shell/cdp_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tovi::shell {
namespace {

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

}  // namespace
}  // namespace tovi::shell
