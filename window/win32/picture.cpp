// Decoding the embedded frames with the system's decoder (WIC), straight into DIB
// sections in the display's 32-bit BGR layout.
#include "picture.h"

#include "geometry.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace kavrel {

namespace {

using Microsoft::WRL::ComPtr;

// Builds the name used only in error messages: index 3 gives "frame03.jpg", and %02zu pads single
// digits with a zero.
std::string file_name(std::size_t index)
{
    char name[16];
    std::snprintf(name, sizeof name, "frame%02zu.jpg", index);
    return name;
}

// The system's words for a failed call, or its code when it has none.
std::string describe(HRESULT result)
{
    char text[256] = {};
    // FormatMessageA returns the count of characters written without the terminator, or 0 when the
    // system has no text, which leaves words empty.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(result), 0, text, sizeof text, nullptr);
    std::string words(text, length);
    // Trailing CR, LF and full stop are trimmed so the code can follow in parentheses, as "Some
    // text (0x...)"; with no text the result is "error 0x...".
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    char code[32];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return words.empty() ? std::string("error ") + code : words + " (" + code + ")";
}

// Throwing is what ends the caller on failure; the ComPtr locals it unwinds through release their
// objects.
void check(HRESULT result, const char* step)
{
    if (FAILED(result))
        throw std::runtime_error(std::string(step) + ": " + describe(result));
}

// A top-down 32-bit DIB section of one frame; its rows are 512 * 4 bytes, no padding.
HBITMAP create_frame_bitmap(void** bits)
{
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = geometry::frame_width;
    info.bmiHeader.biHeight = -geometry::frame_height; // negative: the first row is the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, bits, nullptr, 0);
    if (!bitmap)
        throw std::runtime_error("cannot create the picture: " +
                                 describe(HRESULT_FROM_WIN32(GetLastError())));
    return bitmap;
}

// Reads the caller's bytes in place through a memory stream, decodes only the first frame,
// converts it to 32-bit BGR and copies it into a new DIB section that the caller then owns.
HBITMAP decode(IWICImagingFactory* factory, std::span<const unsigned char> file)
{
    ComPtr<IWICStream> stream;
    check(factory->CreateStream(&stream), "cannot create a stream");
    // The stream only reads: the cast is for the call's signature, not for writing.
    check(stream->InitializeFromMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size())),
          "cannot read the file");
    ComPtr<IWICBitmapDecoder> decoder;
    check(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
          "not a picture the system can decode");
    ComPtr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, &frame), "no picture in the file");

    UINT width = 0, height = 0;
    check(frame->GetSize(&width, &height), "no size");
    // Checked before the bitmap exists, so the fixed stride and buffer size below always match the
    // decoded picture.
    if (width != geometry::frame_width || height != geometry::frame_height)
        throw std::runtime_error("not 512 x 384 but " + std::to_string(width) + " x " + std::to_string(height));

    ComPtr<IWICFormatConverter> converter;
    check(factory->CreateFormatConverter(&converter), "cannot create a converter");
    check(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppBGR, WICBitmapDitherTypeNone, nullptr,
                                0.0, WICBitmapPaletteTypeCustom),
          "cannot convert to 32-bit BGR");

    void* bits = nullptr;
    HBITMAP bitmap = create_frame_bitmap(&bits);
    // 512 pixels at 4 bytes give a 2048-byte row, and 384 rows give a 786432-byte buffer, exactly
    // the DIB section's size.
    constexpr UINT stride = geometry::frame_width * 4;
    const HRESULT copied = converter->CopyPixels(nullptr, stride, stride * geometry::frame_height,
                                                 static_cast<BYTE*>(bits));
    // Nothing owns the bitmap yet, so it is deleted here before check, which always throws because
    // copied failed.
    if (FAILED(copied)) {
        DeleteObject(bitmap);
        check(copied, "cannot decode");
    }
    return bitmap;
}

} // namespace

std::array<PictureHandle, 24> decode_frames(std::span<const std::span<const unsigned char>> files)
{
    // Exactly 24 files are required, one for each slot of the returned array.
    if (files.size() != 24)
        throw std::runtime_error("expected 24 frames, got " + std::to_string(files.size()));

    // A single factory serves every frame; creating it needs COM initialised on this thread.
    ComPtr<IWICImagingFactory> factory;
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory)),
          "cannot start the picture decoder");

    std::array<PictureHandle, 24> pictures;
    for (std::size_t i = 0; i < files.size(); ++i) {
        try {
            // The Picture takes the bitmap and deletes it when the last handle goes; on a throw,
            // the pictures already made are freed with the array.
            pictures[i] = std::make_shared<const Picture>(decode(factory.Get(), files[i]));
        } catch (const std::exception& error) {
            // Prefixes the file's name, giving for example "frame05.jpg: no size".
            throw std::runtime_error(file_name(i) + ": " + error.what());
        }
    }
    return pictures;
}

} // namespace kavrel
