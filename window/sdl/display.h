// What the player needs of the display beyond what SDL checks for it.
#pragma once

namespace kavrel {

// Throws unless SDL has opened a display that shows windows. Without a window system
// SDL falls back to a driver that draws into memory, and a player that no one can see
// or stop would spin there for ever.
void require_visible_display();

// From now on a lost connection to the X server ends the run at once, with a note on
// stderr and status 1, and so does any error the X server reports, except those of the
// few requests a window manager can make fail by acting at the same moment, which are
// noted on stderr and passed over. Without X11 it does nothing.
void handle_display_errors();

} // namespace kavrel
