// The 24 frame holders Image1 ... Image24, as each backend keeps them.
#pragma once

#include "kavrel.h"

#include <array>
#include <stdexcept>
#include <string>

namespace kavrel {

using Holders = std::array<PictureHandle, frame_count>;

// The picture that holder `holder` (1 to 24) carries.
inline PictureHandle holder_at(const Holders& holders, int holder)
{
    if (holder < 1 || holder > frame_count)
        throw std::out_of_range("no frame holder Image" + std::to_string(holder));
    return holders[static_cast<std::size_t>(holder - 1)];
}

} // namespace kavrel
