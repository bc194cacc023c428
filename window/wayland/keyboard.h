// The Wayland keyboard through xkbcommon: the compositor's keymap, its modifiers, and
// compose sequences for dead keys, turned into the character codes key presses give,
// as on X11: every key or layout that types a character gives its code.
#pragma once

#include <cstdint>
#include <vector>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;
struct xkb_compose_table;
struct xkb_compose_state;

namespace kavrel {

class Keyboard {
public:
    Keyboard();
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // The keymap the compositor sends, in `fd` of `size` bytes (taken and closed).
    void keymap(std::uint32_t format, int fd, std::uint32_t size);
    // Modifiers before any keymap are passed over: they have nothing to apply to.
    void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked, std::uint32_t group);

    struct Press {
        std::vector<std::int16_t> codes; // none for a key that types nothing, or a dead key
        bool repeats = false;            // the keymap has the key repeat while held
    };
    // A press of evdev key `key`.
    Press press(std::uint32_t key);
    // Shift, Ctrl and Alt as the mouse handlers get them: 1, 2 and 4.
    int shift_state() const;

private:
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    xkb_compose_table* compose_table_ = nullptr;
    xkb_compose_state* compose_ = nullptr;
};

} // namespace kavrel
