// The real kavrel executable, run as a child process on a given display.
#pragma once

#include "child_process.h"

#include <string>

namespace kavrel::e2e {

class Player : public ChildProcess {
public:
    // Starts it, writing its record of pictures to `record` where one is given; throws
    // if it cannot.
    explicit Player(const std::string& display, const std::string& record = {});
};

} // namespace kavrel::e2e
