// This build's arithmetic is the x87 unit's: every floating-point intermediate is held
// at extended precision, so the pointer pace product and its overflow test run here
// as they do in the 32-bit Windows program.
#include <gtest/gtest.h>

#include <cfloat>

static_assert(FLT_EVAL_METHOD == 2, "the core tests' 32-bit build must evaluate floating point on the x87 unit");

namespace {

TEST(X87, IntermediatesCarryExcessPrecision)
{
    // Past the double range in between, back inside it at the end: only an extended
    // intermediate comes back; SSE arithmetic gives infinity.
    volatile double large = DBL_MAX;
    const volatile double back = large * 4.0 / 8.0;
    EXPECT_EQ(back, DBL_MAX / 2);
}

} // namespace
