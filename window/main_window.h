// The main window `Kavrel` as the player sees it: one per run, created before the
// player and never destroyed (the run ends with the process). Each backend under
// window/ implements this class; no toolkit type shows here.
#pragma once

#include "kavrel.h"

#include <memory>
#include <span>

namespace kavrel {

class MainWindow final : public Window {
public:
    // Creates and shows the window, its display surface and the 24 frame holders,
    // decoding `frame_files` (one JPEG file each) into them. Throws on any failure.
    explicit MainWindow(std::span<const std::span<const unsigned char>> frame_files);
    ~MainWindow();

    // Pumps until the window is first activated, which starts `form`'s playback.
    [[noreturn]] void run(Kavrel& form);

    PictureHandle holder_picture(int holder) override;
    void set_picture(PictureHandle picture) override;
    void record_picture(int frame, Time at) override;
    void pump() override;
    [[noreturn]] void clear_and_end() override;
    Time now() override;
    void sleep_until(Time until) override;
    bool wait_for_event(Time until) override;
    Time refresh_interval() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Tells the viewer that the run failed; the caller then ends with status 1.
void report_error(const char* what);

} // namespace kavrel
