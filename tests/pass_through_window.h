// A window that passes every call of the player on to a real window: a test program
// runs the real player on the real window through it, and steps in after a pump.
#pragma once

#include "kavrel.h"

#include <utility>

namespace kavrel::testing {

template <typename Real> class PassThroughWindow : public Window {
public:
    explicit PassThroughWindow(Real& window) : window_(window) {}
    void attach(Kavrel& form) { form_ = &form; }

    PictureHandle holder_picture(int holder) override { return window_.holder_picture(holder); }
    void set_picture(PictureHandle picture) override { window_.set_picture(std::move(picture)); }
    void record_picture(int frame, Time at) override { window_.record_picture(frame, at); }
    void pump() override
    {
        window_.pump();
        after_pump();
    }
    [[noreturn]] void clear_and_end() override { window_.clear_and_end(); }
    Time now() override { return window_.now(); }
    void sleep_until(Time until) override { window_.sleep_until(until); }
    bool wait_for_event(Time until) override { return window_.wait_for_event(until); }
    Time refresh_interval() override { return window_.refresh_interval(); }

protected:
    ~PassThroughWindow() = default;
    virtual void after_pump() = 0;

    Real& window_;
    Kavrel* form_ = nullptr;
};

} // namespace kavrel::testing
