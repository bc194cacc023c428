// A player whose embedded frame07.jpg is cut short: the frame fails to decode, and
// the run ends before any window shows.
#include "launch.h"
#include "x_session.h"
#include "xvfb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kavrel::reliability {
namespace {

TEST(BadFrame, EndsBeforeTheWindowShowsNamingTheFrame)
{
    e2e::Xvfb xvfb;
    e2e::WindowWatch watch(xvfb.display());
    Launch player(KAVREL_BAD_FRAME_EXECUTABLE, xvfb.display());

    EXPECT_EQ(player.wait_for_end(std::chrono::seconds(15)), "exit status 1") << player.errors();
    EXPECT_THAT(player.errors(), testing::StartsWith("kavrel: frame07.jpg: "));
    EXPECT_FALSE(watch.saw_window_mapped());
}

} // namespace
} // namespace kavrel::reliability
