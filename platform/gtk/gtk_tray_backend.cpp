/*
 * Drives an Ayatana AppIndicator from the tray_backend calls. Every GTK call is made inside on_ui
 * on the thread that built the object. A call from another thread is packed with a shared_ptr to
 * ui_state into a queued_call, and a GLib idle source runs it later. ui_state, not the back end,
 * is what the GTK signal handlers receive. Its owner pointer, cleared by the destructor through
 * on_ui, is their only way back to post_command and events(). run spins a GLib main loop that
 * calls the pass function every 100 ms.
 */
#include "platform/gtk/gtk_tray_backend.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace platform {

struct gtk_tray_backend::ui_state {
    // The destructor drops the reference taken on the indicator and the menu reference sunk in
    // add.
    gtk_tray_backend* owner = nullptr;  // null once the back end is gone
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    // connected is the panel's current state; was_connected becomes true the first time the panel
    // shows the icon and then stays true.
    bool connected = false;
    bool was_connected = false;

    ~ui_state() {
        if (indicator) g_object_unref(indicator);
        if (menu) g_object_unref(menu);
    }
};

namespace {

// The icon name of a picture file: its name without ".png".
std::string icon_name(const tray_picture& picture) {
    // "battery-low.png" gives "battery-low", and "a.b.png" gives "a.b". A name without a dot is
    // kept whole, and an empty name gives "image-missing".
    std::string name = path_file_name(picture.file);
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name.empty() ? std::string("image-missing") : name;
}

struct queued_call {
    std::shared_ptr<gtk_tray_backend::ui_state> ui;
    std::function<void(gtk_tray_backend::ui_state&)> fn;
};

// G_SOURCE_REMOVE makes each call run once; GLib then calls free_queued_call, which deletes it and
// drops its reference to ui_state.
gboolean run_queued_call(gpointer data) {
    auto* call = static_cast<queued_call*>(data);
    call->fn(*call->ui);
    return G_SOURCE_REMOVE;
}

void free_queued_call(gpointer data) { delete static_cast<queued_call*>(data); }

void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* ui = static_cast<gtk_tray_backend::ui_state*>(data);
    // The command number that add stored on the item as a pointer-sized integer.
    int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "kr-command"));
    // After the back end is destroyed owner is null, and a click is dropped.
    if (ui->owner) ui->owner->post_command(command);
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
    auto* ui = static_cast<gtk_tray_backend::ui_state*>(data);
    // The panel counts as back only when it reconnects after having shown the icon. The first
    // connection is not reported, and neither is a repeated connected signal while already
    // connected.
    bool back = connected && ui->was_connected && !ui->connected;
    ui->connected = connected;
    if (connected) ui->was_connected = true;
    LOG_INFO << (connected ? "The panel shows the tray icon" : "The panel that showed the tray icon is gone");
    if (back && ui->owner) {
        if (tray_events* sink = ui->owner->events()) sink->on_panel_restarted();
    }
}

struct loop_context {
    // Points at run's argument and lives on run's stack.
    const std::function<bool(int)>* pass = nullptr;
    GMainLoop* loop = nullptr;
    bool source_gone = false;
};

gboolean on_tick(gpointer data) {
    auto* ctx = static_cast<loop_context*>(data);
    // Passes 0 as wait_ms because the timer already does the waiting. A false return ends the
    // loop.
    if ((*ctx->pass)(0)) return G_SOURCE_CONTINUE;
    // Tells run that the source removed itself, so run does not remove it again.
    ctx->source_gone = true;
    g_main_loop_quit(ctx->loop);
    return G_SOURCE_REMOVE;
}

}  // namespace

// The constructing thread becomes the GTK thread that on_ui compares against.
gtk_tray_backend::gtk_tray_backend() : ui_(std::make_shared<ui_state>()), ui_thread_(std::this_thread::get_id()) {
    ui_->owner = this;
}

gtk_tray_backend::~gtk_tray_backend() {
    // Queued calls that never ran keep the GTK objects alive, never this object.
    on_ui([](ui_state& ui) { ui.owner = nullptr; });
}

void gtk_tray_backend::on_ui(std::function<void(ui_state&)> fn) {
    if (std::this_thread::get_id() == ui_thread_) {
        fn(*ui_);
        return;
    }
    // The copy of ui_ keeps the state alive until the call has run, even if the back end is gone.
    auto* call = new queued_call{ui_, std::move(fn)};
    // The idle source is attached to the default main context, so a queued call runs only while a
    // loop on that context iterates, such as the one in run.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_queued_call, call, free_queued_call);
}

bool gtk_tray_backend::add(int /*icon_id*/, const std::string& tip, int picture) {
    // Read on the caller's thread and captured by value, so the queued call never touches the back
    // end itself.
    const tray_picture shown = picture_of(picture);
    const std::vector<tray_menu_item> items = menu_items();
    const std::size_t default_index = default_item();
    std::string folder;
    // The folder comes from the first picture, in pictures() order, that names a file; it stays ""
    // when none does.
    for (const auto& p : pictures()) {
        if (!p.second.file.empty()) {
            folder = without_trailing_separator(path_folder(p.second.file));
            break;
        }
    }
    on_ui([shown, tip, items, default_index, folder](ui_state& ui) {
        // The indicator and its menu are built on the first add only. Later adds only update the
        // title, icon and status, so the menu stays as it was first built.
        if (!ui.indicator) {
            // The icon theme path: the folder of the pictures (the icon is
            // often added before its first picture is set).
            ui.indicator = app_indicator_new_with_path("korvelandine-controller", icon_name(shown).c_str(),
                                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
            // The handlers get &ui rather than the back end, and reach the back end only through
            // owner.
            g_signal_connect(ui.indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                             &ui);
            ui.menu = gtk_menu_new();
            // Takes over the menu's floating reference, so ui_state owns the menu and releases it
            // in its destructor.
            g_object_ref_sink(ui.menu);
            GtkWidget* default_widget = nullptr;
            for (std::size_t i = 0; i < items.size(); ++i) {
                GtkWidget* item = gtk_menu_item_new_with_label(items[i].label.c_str());
                g_object_set_data(G_OBJECT(item), "kr-command", GINT_TO_POINTER(items[i].command));
                g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), &ui);
                // A default_index past the last item marks no item and sets no secondary target.
                if (i == default_index) {
                    // The default item in bold, where the menu is drawn here.
                    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
                    gchar* markup = g_markup_printf_escaped("<b>%s</b>", items[i].label.c_str());
                    gtk_label_set_markup(GTK_LABEL(label), markup);
                    g_free(markup);
                    default_widget = item;
                }
                gtk_menu_shell_append(GTK_MENU_SHELL(ui.menu), item);
            }
            gtk_widget_show_all(ui.menu);
            app_indicator_set_menu(ui.indicator, GTK_MENU(ui.menu));
            if (default_widget) app_indicator_set_secondary_activate_target(ui.indicator, default_widget);
        }
        app_indicator_set_title(ui.indicator, tip.c_str());
        app_indicator_set_icon_full(ui.indicator, icon_name(shown).c_str(), shown.description.c_str());
        // remove sets PASSIVE, which keeps the indicator; a later add makes it ACTIVE again.
        app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_ACTIVE);
    });
    return true;
}

bool gtk_tray_backend::modify(int picture) {
    const tray_picture shown = picture_of(picture);
    on_ui([shown](ui_state& ui) {
        // Before the first add has built the indicator, a picture change does nothing, yet modify
        // still returns true.
        if (ui.indicator)
            app_indicator_set_icon_full(ui.indicator, icon_name(shown).c_str(), shown.description.c_str());
    });
    return true;
}

bool gtk_tray_backend::remove() {
    on_ui([](ui_state& ui) {
        if (ui.indicator) app_indicator_set_status(ui.indicator, APP_INDICATOR_STATUS_PASSIVE);
    });
    return true;
}

void gtk_tray_backend::run(const std::function<bool(int wait_ms)>& pass) {
    loop_context ctx;
    ctx.pass = &pass;
    ctx.loop = g_main_loop_new(nullptr, FALSE);
    guint source = g_timeout_add(100, on_tick, &ctx);
    g_main_loop_run(ctx.loop);
    // The timer is removed only if on_tick did not already remove it by returning G_SOURCE_REMOVE.
    if (!ctx.source_gone) g_source_remove(source);
    g_main_loop_unref(ctx.loop);
}

}  // namespace platform
