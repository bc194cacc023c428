// The key and mouse handlers. They run inside event pumps and only store player
// variables; the next pass of the playback loop acts on them.
#include "kavrel.h"

#include <cfenv>
#include <cmath>
#include <stdexcept>

namespace kavrel {

void Kavrel::Picture1_KeyPress(std::int16_t& KeyAscii)
{
    constexpr std::int16_t escape = 27;
    if (KeyAscii == escape)
        window_.clear_and_end();

    switch (KeyAscii) {
    case '-':
        n = -1;
        break;
    case '+':
    case ',':
        n = 3;
        break;
    case '/':
        n = -2;
        break;
    case '*':
    case ' ':
    case '.':
        n = 2;
        break;
    default:
        break;
    }
}

// Scrub mode on saves the run state; scrub mode off puts it back.
void Kavrel::Picture1_Click()
{
    if (nm == 0) {
        n1 = n;
        mm1 = mm;
        m1 = m;
    }
    nm = std::fmod(nm + 1, 2);
    if (nm == 0) {
        n = n1;
        mm = mm1;
        m = m1;
    }
}

void Kavrel::Picture1_DblClick() { window_.clear_and_end(); }

void Kavrel::Picture1_MouseMove(int /*Button*/, int /*Shift*/, float X, float Y)
{
    if (nm == 0) {
        // The product of three floats is exact in a double; it is rounded once, to
        // float, as it is stored. The operands are read and the result stored through
        // volatile, so the compiler cannot move the arithmetic to either side of the
        // clear and the test of the status flags.
        constexpr int failures = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
        std::feclearexcept(failures);
        const volatile double x = X, y = Y;
        volatile float pace = static_cast<float>(x * 30.0 * y);
        if (std::fetestexcept(failures))
            throw std::runtime_error("floating-point error in the pointer pace");
        k = pace;
    }
    if (nm != 0) {
        k = 10000;
        n = Y >= yyy ? 2 : -2;
        yyy = Y;
    }
}

} // namespace kavrel
