// The seam between the player and its window: everything the player needs of the
// platform, and nothing else. Each backend under window/ implements it; the tests
// implement it with a scripted fake.
#pragma once

#include <memory>

namespace kavrel {

// A decoded frame. Each backend defines it in its own pixel format; the player only
// passes handles around, so a slot of the frame table and its holder share one picture.
struct Picture;
using PictureHandle = std::shared_ptr<const Picture>;

class Window {
public:
    // The picture that frame holder `holder` (1 to 24) carries. Throws when it has none.
    virtual PictureHandle holder_picture(int holder) = 0;

    // Shows `picture` unscaled at the drawing area's corner from the next pump on.
    // Throws when the surface refuses it.
    virtual void set_picture(PictureHandle picture) = 0;

    // Dispatches the events waiting now to the player's handlers, then returns.
    virtual void pump() = 0;

    // Clears the window's own drawing and ends the program at once.
    [[noreturn]] virtual void clear_and_end() = 0;

protected:
    ~Window() = default;
};

} // namespace kavrel
