// A Wayland socket that takes the connection and never answers: a compositor hung at
// start, or something else listening where the session says the compositor is. The
// player gives it ten seconds, then runs on X11 where there is one, and otherwise ends
// with a note naming it; it never waits for ever.
#include "child_process.h"
#include "wait.h"
#include "x_session.h"
#include "xvfb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kavrel::reliability {
namespace {

using namespace std::chrono_literals;

constexpr const char* socket_name = "wayland-silent";

class SilentCompositor : public testing::Test {
protected:
    void SetUp() override
    {
        char folder[] = "/tmp/kavrel-silent-XXXXXX"; // mkdtemp makes it 0700, as a runtime folder must be
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_ + "/" + socket_name;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Connections wait in the backlog, taken by the kernel and never accepted.
        ASSERT_EQ(listen(listener_, 16), 0);
    }

    void TearDown() override
    {
        if (listener_ >= 0)
            close(listener_);
        std::remove((folder_ + "/" + socket_name).c_str());
        std::remove(log().c_str());
        rmdir(folder_.c_str());
    }

    std::string log() const { return folder_ + "/player.log"; }
    e2e::Environment session() const { return {{"WAYLAND_DISPLAY", socket_name}, {"XDG_RUNTIME_DIR", folder_}}; }

    std::string folder_;
    int listener_ = -1;
};

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SilentCompositor, ThePlayerRunsOnX11OrEndsWithANote)
{
    for (const bool x11 : {true, false}) {
        SCOPED_TRACE(x11 ? "with X11 there" : "without X11");
        std::optional<e2e::Xvfb> xvfb;
        if (x11)
            xvfb.emplace();
        e2e::ChildProcess player(KAVREL_EXECUTABLE, {"kavrel"}, x11 ? xvfb->display() : "", session(), log());
        if (x11) {
            e2e::XSession x(xvfb->display());
            EXPECT_TRUE(e2e::wait_until(40s, [&] { return !player.running() || x.find_window("Dravelin") != 0; }));
            EXPECT_TRUE(player.running()) << player.wait_for_end(0ms) << ": " << contents(log());
            EXPECT_NE(x.find_window("Dravelin"), 0u) << "no window on X11";
        } else {
            EXPECT_EQ(player.wait_for_end(40s), "exit status 1");
            EXPECT_NE(contents(log()).find(std::string("the Wayland compositor ") + socket_name + " does not answer"),
                      std::string::npos)
                << contents(log());
        }
    }
}

} // namespace
} // namespace kavrel::reliability
