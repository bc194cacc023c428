// The embedded frames decoded into plain pixels, for a window that draws them itself:
// 512 x 384 words of 0x00RRGGBB, rows packed, with nothing of any toolkit's types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kavrel {

// Decodes file `index` of `files` into `pixels`. Throws, naming the file, when it does
// not decode to a 512 x 384 colour picture.
void decode_frame(std::span<const std::span<const unsigned char>> files, std::size_t index, std::uint32_t* pixels);

} // namespace kavrel
