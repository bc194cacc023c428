/*
 * Turns the compositor's keyboard events into character codes. keymap compiles the keymap text the
 * compositor sends into an xkb state, and on the first keymap also builds a compose table from the
 * locale. modifiers keeps that state's modifier masks current. press uses the state and the
 * compose sequence to give a key's repeat flag and its codes, and shift_state reads the state's
 * modifiers. Until a keymap has been accepted, press and shift_state give nothing.
 */
#include "keyboard.h"

#include "pointer_input.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace kavrel {

namespace {

// Keys that give a character code without giving text.
struct ControlKey {
    xkb_keysym_t sym;
    std::int16_t code;
};
// These are matched before compose, so these keys never feed or break a compose sequence.
constexpr std::array control_keys{
    ControlKey{XKB_KEY_Escape, 27},   ControlKey{XKB_KEY_Return, 13}, ControlKey{XKB_KEY_KP_Enter, 13},
    ControlKey{XKB_KEY_BackSpace, 8}, ControlKey{XKB_KEY_Tab, 9},     ControlKey{XKB_KEY_ISO_Left_Tab, 9},
};

// The first non-empty of LC_ALL, LC_CTYPE and LANG, in that order; "C" when none is set.
const char* locale()
{
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* value = std::getenv(name); value && *value)
            return value;
    return "C";
}

} // namespace

Keyboard::Keyboard() : context_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)) {}

Keyboard::~Keyboard()
{
    xkb_compose_state_unref(compose_);
    xkb_compose_table_unref(compose_table_);
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

void Keyboard::keymap(std::uint32_t format, int fd, std::uint32_t size)
{
    // The fd is closed on every path. Rejecting the event here, or failing to map or compile,
    // keeps the previous keymap and state.
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !context_ || size == 0) {
        close(fd);
        return;
    }
    void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (text == MAP_FAILED)
        return;
    // The length stops at the first NUL within `size`, so the parser never reads past the mapping
    // and never sees the terminator.
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context_, static_cast<const char*>(text),
                                                    strnlen(static_cast<const char*>(text), size),
                                                    XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    munmap(text, size);
    if (!keymap)
        return;
    // The old keymap goes only once the new one compiled. The new state starts with no modifiers
    // until the next modifiers event.
    xkb_state_unref(state_);
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap_);
    // Built once, from the locale in effect at the first keymap; later keymaps reuse it.
    if (!compose_table_) {
        compose_table_ = xkb_compose_table_new_from_locale(context_, locale(), XKB_COMPOSE_COMPILE_NO_FLAGS);
        if (compose_table_)
            compose_ = xkb_compose_state_new(compose_table_, XKB_COMPOSE_STATE_NO_FLAGS);
    }
}

void Keyboard::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group)
{
    if (state_)
        xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
}

Keyboard::Press Keyboard::press(std::uint32_t key)
{
    Press press;
    if (!state_)
        return press;
    const xkb_keycode_t code = key + 8; // evdev to XKB
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, code);
    press.repeats = xkb_keymap_key_repeats(keymap_, code) != 0;
    for (const ControlKey& control : control_keys) {
        if (sym == control.sym) {
            press.codes.push_back(control.code);
            return press;
        }
    }
    // xkb truncates longer text to fit these 64 bytes.
    char text[64] = "";
    // A keysym the compose state does not accept, such as a modifier's, gives its plain text and
    // leaves any pending sequence as it is.
    if (compose_ && sym != XKB_KEY_NoSymbol && xkb_compose_state_feed(compose_, sym) == XKB_COMPOSE_FEED_ACCEPTED) {
        switch (xkb_compose_state_get_status(compose_)) {
        case XKB_COMPOSE_COMPOSING:
            press.repeats = false; // a dead key waits for the next
            return press;
        case XKB_COMPOSE_COMPOSED:
            xkb_compose_state_get_utf8(compose_, text, sizeof text);
            xkb_compose_state_reset(compose_);
            press.repeats = false;
            break;
        // A cancelled sequence gives no codes for this key.
        case XKB_COMPOSE_CANCELLED:
            xkb_compose_state_reset(compose_);
            return press;
        case XKB_COMPOSE_NOTHING:
            xkb_state_key_get_utf8(state_, code, text, sizeof text);
            break;
        }
    } else {
        xkb_state_key_get_utf8(state_, code, text, sizeof text);
    }
    for_each_code(text, [&](std::int16_t unit) { press.codes.push_back(unit); });
    return press;
}

int Keyboard::shift_state() const
{
    if (!state_)
        return 0;
    const auto active = [this](const char* name) {
        return xkb_state_mod_name_is_active(state_, name, XKB_STATE_MODS_EFFECTIVE) > 0;
    };
    // Bits 1 Shift, 2 Ctrl, 4 Alt: Shift with Alt gives 5.
    return (active(XKB_MOD_NAME_SHIFT) ? 1 : 0) | (active(XKB_MOD_NAME_CTRL) ? 2 : 0) | (active(XKB_MOD_NAME_ALT) ? 4 : 0);
}

} // namespace kavrel
