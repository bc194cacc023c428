// Start-up: filling the frame table, the first picture, and the start values.
#include "fake_window.h"

#include <gtest/gtest.h>

namespace kavrel::testing {
namespace {

TEST(StartUp, FillsTheTableShowingFrameZeroFirstAndPumpsOnceAfterEachLaterSlot)
{
    Rig rig;
    rig.run(startup_pumps + 1);

    std::vector<Call> expected{{Call::holder, 1}, {Call::set, 1}};
    for (int holder = 2; holder <= frame_count; ++holder) {
        expected.push_back({Call::holder, holder});
        expected.push_back({Call::pump, holder - 1});
    }
    // The first pass follows the last start-up pump at once, with frame 1.
    expected.push_back({Call::set, 2});
    expected.push_back({Call::pump, frame_count});

    ASSERT_EQ(rig.window.calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(rig.window.calls[i], expected[i]) << "call " << i << " was " << to_string(rig.window.calls[i]);
}

TEST(StartUp, EachSlotSharesItsHoldersPicture)
{
    Rig rig;
    rig.run(startup_pumps);
    for (std::size_t slot = 0; slot < frame_count; ++slot) {
        EXPECT_EQ(rig.form.frames[slot], rig.window.pictures[slot]) << "slot " << slot;
        // Only the holder and the slot hold it, and the surface for slot 0: no copies.
        EXPECT_EQ(rig.window.pictures[slot].use_count(), slot == 0 ? 3 : 2) << "slot " << slot;
    }
}

TEST(StartUp, StartValuesOverwriteCommandAndPaceButNotScrubState)
{
    Rig rig;
    rig.run(startup_pumps + 1, [&](int pump) {
        if (pump == 5) {
            rig.form.n = -1;
            rig.form.k = 17;
            rig.form.nm = 1;
            rig.form.yyy = 42.5;
            rig.form.n1 = 3;
        }
        if (pump == startup_pumps) {
            EXPECT_EQ(rig.form.n, -1); // still the handler's value during start-up
        }
    });
    EXPECT_EQ(rig.form.n, 1);
    EXPECT_EQ(rig.form.k, 1000000);
    EXPECT_EQ(rig.form.hl, 0);
    EXPECT_EQ(rig.form.updo, 1);
    EXPECT_EQ(rig.form.nm, 1);
    EXPECT_EQ(rig.form.yyy, 42.5);
    EXPECT_EQ(rig.form.n1, 3);
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1})); // the pending -1 never acted
}

TEST(StartUp, SurfaceRefusingFrameZeroEndsBeforeAnyOtherSlotIsFilled)
{
    Rig rig;
    rig.window.refuse_set_number = 1;
    EXPECT_THROW(rig.form.Form_Activate(), std::runtime_error);
    EXPECT_EQ(rig.window.calls, (std::vector<Call>{{Call::holder, 1}, {Call::set, 1}}));
    EXPECT_FALSE(rig.form.frames[1]);
}

TEST(StartUp, SurfaceRefusingAPictureDuringPlaybackEndsTheLoop)
{
    Rig rig;
    rig.window.refuse_set_number = 4;
    EXPECT_THROW(rig.form.Form_Activate(), std::runtime_error);
    EXPECT_EQ(rig.window.pumps, startup_pumps + 2);
}

TEST(StartUp, HolderWithoutPictureIsAnError)
{
    Rig rig;
    rig.window.pictures[11].reset();
    EXPECT_THROW(rig.form.Form_Activate(), std::runtime_error);
    EXPECT_EQ(rig.window.pumps, 10); // holders 2 to 11 each came with a pump
}

TEST(StartUp, LaterActivationDoesNothing)
{
    Rig rig;
    std::size_t calls_before = 0;
    rig.run(startup_pumps + 3, [&](int pump) {
        if (pump == 3 || pump == startup_pumps + 1) {
            calls_before = rig.window.calls.size();
            rig.form.Form_Activate(); // focus came back: must return at once
            EXPECT_EQ(rig.window.calls.size(), calls_before) << "at pump " << pump;
        }
    });
    EXPECT_EQ(rig.shown, (std::vector<int>{0, 1, 2, 3}));
}

} // namespace
} // namespace kavrel::testing
