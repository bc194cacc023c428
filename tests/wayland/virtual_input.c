/* A virtual keyboard and a virtual pointer on a Wayland compositor's seat, for the
 * end-to-end tests: a headless compositor has no input devices of its own. Reads one
 * command a line on stdin and answers each with "ok" on stdout once the compositor has
 * it, so the test knows the input is in before it looks:
 *   type TEXT           presses and releases the keys that type each character of TEXT
 *   key CODE            presses and releases the key of that evdev code (1 is Escape)
 *   hold CODE           presses that key and holds it
 *   release CODE        releases it
 *   move X Y W H        puts the pointer at (X, Y) of a W x H layout
 *   click               presses and releases the left button
 * Both devices stay on the seat until stdin ends. */
#define _GNU_SOURCE
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

struct input {
    struct wl_seat *seat;
    struct zwp_virtual_keyboard_manager_v1 *keyboard_manager;
    struct zwlr_virtual_pointer_manager_v1 *pointer_manager;
    struct zwp_virtual_keyboard_v1 *keyboard;
    struct zwlr_virtual_pointer_v1 *pointer;
    struct xkb_keymap *keymap;
    unsigned shift_mask;
};

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    struct input *input = data;
    (void)version;
    if (!strcmp(interface, wl_seat_interface.name) && !input->seat)
        input->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        input->keyboard_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (!strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        input->pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static uint32_t now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/* The keymap goes first: a keyboard that sends modifiers before a keymap crashes some
 * clients. The compositor maps it from a file of its own. Its layout is XKB_DEFAULT_LAYOUT's
 * where that is set ("de" for a German keyboard), otherwise "us". */
static int send_keymap(struct input *input)
{
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const char *layout = getenv("XKB_DEFAULT_LAYOUT");
    struct xkb_rule_names names = {"evdev", "pc105", layout && *layout ? layout : "us", "", ""};
    input->keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    if (!input->keymap)
        return -1;
    input->shift_mask = 1u << xkb_keymap_mod_get_index(input->keymap, XKB_MOD_NAME_SHIFT);
    char *text = xkb_keymap_get_as_string(input->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != (ssize_t)size)
        return -1;
    zwp_virtual_keyboard_v1_keymap(input->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
    close(fd);
    free(text);
    return 0;
}

static void press(struct input *input, uint32_t code, unsigned mods)
{
    if (mods)
        zwp_virtual_keyboard_v1_modifiers(input->keyboard, mods, 0, 0, 0);
    zwp_virtual_keyboard_v1_key(input->keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(input->keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (mods)
        zwp_virtual_keyboard_v1_modifiers(input->keyboard, 0, 0, 0, 0);
}

/* The key, plain or shifted, that types `c` in the first layout. */
static int type_char(struct input *input, unsigned char c)
{
    const xkb_keysym_t wanted = xkb_utf32_to_keysym(c);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(input->keymap); code <= xkb_keymap_max_keycode(input->keymap); ++code)
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t *syms = NULL;
            if (xkb_keymap_key_get_syms_by_level(input->keymap, code, 0, level, &syms) == 1 && syms[0] == wanted) {
                press(input, code - 8, level ? input->shift_mask : 0); /* xkb codes are evdev's + 8 */
                return 0;
            }
        }
    return -1;
}

static int run(struct input *input, const char *line)
{
    unsigned x, y, width, height, code;
    if (!strncmp(line, "type ", 5)) {
        for (const char *c = line + 5; *c && *c != '\n'; ++c)
            if (type_char(input, (unsigned char)*c) != 0)
                return -1;
    } else if (sscanf(line, "key %u", &code) == 1) {
        press(input, code, 0);
    } else if (sscanf(line, "hold %u", &code) == 1) {
        zwp_virtual_keyboard_v1_key(input->keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    } else if (sscanf(line, "release %u", &code) == 1) {
        zwp_virtual_keyboard_v1_key(input->keyboard, now_ms(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    } else if (sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4) {
        zwlr_virtual_pointer_v1_motion_absolute(input->pointer, now_ms(), x, y, width, height);
        zwlr_virtual_pointer_v1_frame(input->pointer);
    } else if (!strncmp(line, "click", 5)) {
        zwlr_virtual_pointer_v1_button(input->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        zwlr_virtual_pointer_v1_frame(input->pointer);
        zwlr_virtual_pointer_v1_button(input->pointer, now_ms(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(input->pointer);
    } else {
        return -1;
    }
    return 0;
}

int main(void)
{
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "virtual_input: no Wayland display\n");
        return 1;
    }
    struct input input = {0};
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, &input);
    wl_display_roundtrip(display);
    if (!input.seat || !input.keyboard_manager || !input.pointer_manager) {
        fprintf(stderr, "virtual_input: the compositor offers no seat, virtual keyboard or virtual pointer\n");
        return 1;
    }
    input.keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(input.keyboard_manager, input.seat);
    input.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(input.pointer_manager, input.seat);
    if (send_keymap(&input) != 0) {
        fprintf(stderr, "virtual_input: cannot make a keymap\n");
        return 1;
    }
    if (wl_display_roundtrip(display) < 0)
        return 1;
    printf("ready\n");
    fflush(stdout);

    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        const int done = run(&input, line);
        if (wl_display_roundtrip(display) < 0)
            return 1;
        printf(done == 0 ? "ok\n" : "bad command: %s", line);
        fflush(stdout);
    }
    zwp_virtual_keyboard_v1_destroy(input.keyboard);
    zwlr_virtual_pointer_v1_destroy(input.pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
