// What the page adds around the window: the command buttons, the keys kept with the
// surface, the window's size at the screen's pixel ratio, the note for a visitor who
// asks for less motion and the end note's button. The buttons and the page's own
// events only queue input, as the surface's listeners do; the pump hands it on.
#pragma once

#include "page_scale.h"

namespace kavrel::page {

// Starts the buttons, the focus keeping and the watch on the viewport and the pixel
// ratio, which queues a rescale whenever either changes. After the surface's own
// listeners are in place (they make the queue).
void open_controls();

// The browser's pixel ratio and the room the page leaves for the client area now.
Room room();

// Gives the canvas the size and place of `scale`. This clears it: the caller paints it
// again at once, before the browser shows anything.
void show_at(const Scale& scale);

// The player has stored its start values and runs: for a visitor who asks for less
// motion, a stop goes into the queue, and the page says how to start it.
void running();

} // namespace kavrel::page
