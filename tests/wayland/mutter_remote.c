// Drives a headless mutter through its own D-Bus interfaces, for the Wayland tests: a
// RemoteDesktop session with a ScreenCast of the monitor (no pointer drawn in it).
// Prints "node N" once the cast's PipeWire stream is there, then takes one command a
// line on stdin and prints "ok" once mutter has it: "key CODE" (an evdev key pressed
// and released), "move X Y" (the pointer to a place of the monitor, in its pixels),
// "click" (the left button pressed and released). The session lasts as long as this
// program's connection to the bus. With an argument, first gives the monitor that
// scale in mutter's layout (DisplayConfig), where mutter offers it for its mode.
#include <gio/gio.h>
#include <linux/input-event-codes.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GDBusConnection* bus;
static char* remote_path;   // the RemoteDesktop session
static char* stream_path;   // the ScreenCast stream
static guint node;          // its PipeWire node, once added

static GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                      GVariant* parameters, const char* reply)
{
    GError* error = NULL;
    GVariant* result = g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                                   reply ? G_VARIANT_TYPE(reply) : NULL, G_DBUS_CALL_FLAGS_NONE, -1,
                                                   NULL, &error);
    if (!result) {
        fprintf(stderr, "mutter_remote: %s: %s\n", method, error->message);
        exit(1);
    }
    return result;
}

static void remote(const char* method, GVariant* parameters)
{
    g_variant_unref(call("org.gnome.Mutter.RemoteDesktop", remote_path, "org.gnome.Mutter.RemoteDesktop.Session",
                         method, parameters, NULL));
}

static void stream_added(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                         const char* signal, GVariant* parameters, gpointer data)
{
    (void)connection, (void)sender, (void)path, (void)interface, (void)signal, (void)data;
    g_variant_get(parameters, "(u)", &node);
}

// Waits until `name` has an owner on the bus: mutter takes its names a moment after it
// offers its Wayland socket, later still on a busy machine, and a call to a name not
// yet taken fails at once (the bus has no service file to start it from).
static void wait_for_name(const char* name)
{
    for (int tries = 0; tries < 1500; ++tries) { // 30 s
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name), "(b)");
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        if (owned)
            return;
        g_usleep(20000);
    }
    fprintf(stderr, "mutter_remote: nobody took %s\n", name);
    exit(1);
}

// The monitor at `scale` in a logical monitor of its own, at its current mode.
static void apply_scale(double scale)
{
    wait_for_name("org.gnome.Mutter.DisplayConfig");
    GVariant* state = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "GetCurrentState", NULL,
                           "(ua((ssss)a(siiddada{sv})a{sv})a(iiduba(ssss)a{sv})a{sv})");
    guint32 serial = 0;
    GVariant* monitors = NULL;
    g_variant_get(state, "(u@a((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})", &serial, &monitors, NULL,
                  NULL);
    if (g_variant_n_children(monitors) == 0) {
        fprintf(stderr, "mutter_remote: no monitor\n");
        exit(1);
    }
    GVariant* monitor = g_variant_get_child_value(monitors, 0);
    const char* connector = NULL;
    GVariantIter* modes = NULL;
    g_variant_get(monitor, "((&ssss)a(siiddada{sv})@a{sv})", &connector, NULL, NULL, NULL, &modes, NULL);
    const char* mode_id = NULL;
    gboolean offered = FALSE;
    const char* id = NULL;
    GVariantIter* scales = NULL;
    GVariant* properties = NULL;
    while (g_variant_iter_next(modes, "(&siiddad@a{sv})", &id, NULL, NULL, NULL, NULL, &scales, &properties)) {
        gboolean current = FALSE;
        if (g_variant_lookup(properties, "is-current", "b", &current) && current) {
            mode_id = id;
            double offer = 0;
            while (g_variant_iter_next(scales, "d", &offer))
                offered |= offer > scale - 1e-6 && offer < scale + 1e-6;
        }
        g_variant_iter_free(scales);
        g_variant_unref(properties);
    }
    if (!mode_id || !offered) {
        fprintf(stderr, "mutter_remote: the monitor %s does not offer scale %g at its mode\n", connector, scale);
        exit(1);
    }
    GVariantBuilder of_logical, logical, none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_init(&of_logical, G_VARIANT_TYPE("a(ssa{sv})"));
    g_variant_builder_add(&of_logical, "(ss@a{sv})", connector, mode_id, g_variant_builder_end(&none));
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", 0, 0, scale, 0u, TRUE, g_variant_builder_end(&of_logical));
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    // Method 1: temporary, with no dialog asking to keep it.
    g_variant_unref(call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                         "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
                         g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", serial, 1u, g_variant_builder_end(&logical),
                                       g_variant_builder_end(&none)),
                         NULL));
    g_variant_iter_free(modes);
    g_variant_unref(monitor);
    g_variant_unref(monitors);
    g_variant_unref(state);
}

int main(int argc, char** argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    GError* error = NULL;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) {
        fprintf(stderr, "mutter_remote: no session bus: %s\n", error->message);
        return 1;
    }
    if (argc > 1)
        apply_scale(atof(argv[1]));
    wait_for_name("org.gnome.Mutter.RemoteDesktop");
    wait_for_name("org.gnome.Mutter.ScreenCast");
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", NULL, "(o)");
    g_variant_get(reply, "(o)", &remote_path);
    g_variant_unref(reply);
    reply = call("org.gnome.Mutter.RemoteDesktop", remote_path, "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)");
    GVariant* id = NULL;
    g_variant_get(reply, "(v)", &id);
    g_variant_unref(reply);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", id);
    reply = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                 "CreateSession", g_variant_new("(a{sv})", &options), "(o)");
    char* cast_path = NULL;
    g_variant_get(reply, "(o)", &cast_path);
    g_variant_unref(reply);
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "cursor-mode", g_variant_new_uint32(0)); // hidden
    reply = call("org.gnome.Mutter.ScreenCast", cast_path, "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(sa{sv})", "", &options), "(o)");
    g_variant_get(reply, "(o)", &stream_path);
    g_variant_unref(reply);
    g_dbus_connection_signal_subscribe(bus, NULL, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
                                       stream_path, NULL, G_DBUS_SIGNAL_FLAGS_NONE, stream_added, NULL, NULL);
    remote("Start", NULL);
    while (!node)
        g_main_context_iteration(NULL, TRUE);
    printf("node %u\n", node);

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        unsigned code = 0;
        double x = 0, y = 0;
        if (sscanf(line, "key %u", &code) == 1) {
            remote("NotifyKeyboardKeycode", g_variant_new("(ub)", code, TRUE));
            remote("NotifyKeyboardKeycode", g_variant_new("(ub)", code, FALSE));
        } else if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
            remote("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_path, x, y));
        } else if (strncmp(line, "click", 5) == 0) {
            remote("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, TRUE));
            remote("NotifyPointerButton", g_variant_new("(ib)", BTN_LEFT, FALSE));
        } else {
            fprintf(stderr, "mutter_remote: unknown command %s", line);
            return 1;
        }
        // A round trip, so the input is in before the answer.
        g_variant_unref(call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", NULL, NULL));
        printf("ok\n");
    }
    return 0;
}
