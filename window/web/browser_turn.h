// One turn of the browser's event loop, as briefly as it allows: what the browser has
// waiting (input, a paint) runs, then the program goes on. A page that kept the thread
// would freeze: no paint, no input, nothing.
#pragma once

namespace kavrel {

void browser_turn();

} // namespace kavrel
