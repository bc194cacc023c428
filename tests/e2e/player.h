// The real kavrel executable, run as a child process on a given display.
#pragma once

#include "child_process.h"

#include <string>

namespace kavrel::e2e {

class Player : public ChildProcess {
public:
    explicit Player(const std::string& display); // starts it; throws if it cannot
};

} // namespace kavrel::e2e
