// The application's menu bar on GTK: one bar of values, shown as a
// GtkMenuBar atop every window and relabelled in place from later builds.
// The items the desktop provides act here (About, the editing commands of
// the focused page, the window items); every other item goes to the
// application's handler. Keys reach the page first (menu/key_routing.hpp).

#include <cctype>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "menu/key_routing.hpp"
#include "menu/relabel.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "tavik/version.hpp"
#include "utils/log.hpp"

namespace tavik::platform::gtk {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::menu";

using menu::EntryKind;
using menu::MenuBar;
using menu::MenuEntry;
using menu::MenuNode;
using menu::MenuResult;
using menu::StandardItem;

class GtkMenuHost;

// One window's bar and the accelerators its entries are bound in.
struct WindowBar {
    std::string label;
    GtkWindow* window = nullptr;
    GtkWidget* bar = nullptr;
    GtkAccelGroup* accelerators = nullptr;  // owned by the window
};

// What an entry's "activate" handler needs.
struct ItemData {
    GtkMenuHost* host;
    std::string label;  // the window the bar belongs to
    MenuEntry entry;    // kind, id and standard kind; never its text
};

guint keyval_of(const std::string& key) {
    if (key.size() == 1) {
        return gdk_unicode_to_keyval(static_cast<guint32>(std::tolower(static_cast<unsigned char>(key[0]))));
    }
    static const std::pair<std::string_view, guint> kNamed[] = {
        {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete}, {"Enter", GDK_KEY_Return},
        {"Tab", GDK_KEY_Tab},             {"Escape", GDK_KEY_Escape}, {"Space", GDK_KEY_space},
        {"Up", GDK_KEY_Up},               {"Down", GDK_KEY_Down},     {"Left", GDK_KEY_Left},
        {"Right", GDK_KEY_Right},         {"Home", GDK_KEY_Home},     {"End", GDK_KEY_End},
        {"PageUp", GDK_KEY_Page_Up},      {"PageDown", GDK_KEY_Page_Down},
    };
    for (const auto& [name, keyval] : kNamed) {
        if (key == name) return keyval;
    }
    if (key.size() >= 2 && key[0] == 'F') {
        return GDK_KEY_F1 + static_cast<guint>(std::stoi(key.substr(1)) - 1);
    }
    return GDK_KEY_VoidSymbol;
}

void bind_accelerator(GtkWidget* widget, GtkAccelGroup* accelerators, const std::string& text) {
    auto parsed = menu::parse_accelerator(text);
    if (!parsed) return;  // the factory refused it already
    const guint keyval = keyval_of(parsed->key);
    if (keyval == GDK_KEY_VoidSymbol) return;
    int modifiers = 0;
    if (parsed->ctrl) modifiers |= GDK_CONTROL_MASK;
    if (parsed->shift) modifiers |= GDK_SHIFT_MASK;
    if (parsed->alt) modifiers |= GDK_MOD1_MASK;
    gtk_widget_add_accelerator(widget, "activate", accelerators, keyval,
                               static_cast<GdkModifierType>(modifiers), GTK_ACCEL_VISIBLE);
}

void show_about(GtkWindow* parent) {
    GtkWidget* dialog = gtk_about_dialog_new();
    GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
    gtk_about_dialog_set_program_name(about, "Tavik");
    gtk_about_dialog_set_version(about, kVersion);
    gtk_about_dialog_set_comments(about, "A video editor with an agent built in.");
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
}

class GtkMenuHost final : public menu::MenuHost {
public:
    explicit GtkMenuHost(GtkShell& shell) : shell_(shell), main_thread_(std::this_thread::get_id()) {}

    ~GtkMenuHost() override {
        for (const WindowBar& window : bars_) {
            g_signal_handlers_disconnect_by_data(window.bar, this);
        }
    }

    std::optional<std::vector<std::unique_ptr<MenuNode>>> shown() override;

    MenuResult show(MenuBar bar) override {
        model_ = std::move(bar);
        for (WindowBar& window : bars_) {
            fill(window);
        }
        return {};
    }

    MenuResult run_on_menu_thread(const std::function<MenuResult()>& work) override {
        if (std::this_thread::get_id() == main_thread_) {
            return work();
        }
        auto promise = std::make_shared<std::promise<MenuResult>>();
        auto future = promise->get_future();
        shell_.run_on_main([promise, &work] { promise->set_value(work()); });
        // `work` lives on this thread's stack until the main thread answers.
        future.wait();
        return future.get();
    }

    void set_activation_handler(std::function<void(std::string)> handler) override {
        handler_ = std::move(handler);
    }

    GtkWidget* attach(ShellWindow& window, GtkWidget* content) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        GtkWidget* bar = gtk_menu_bar_new();
        gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), content, TRUE, TRUE, 0);
        gtk_widget_show(bar);
        gtk_widget_show(box);
        bars_.push_back({window.label, GTK_WINDOW(window.window), bar, nullptr});
        if (model_) fill(bars_.back());
        g_signal_connect(bar, "destroy", G_CALLBACK(&GtkMenuHost::on_bar_destroyed), this);
        g_signal_connect(window.window, "key-press-event", G_CALLBACK(&GtkMenuHost::on_key_press),
                         nullptr);
        return box;
    }

    // Relabels the entry at `path` in every window's bar, then in the model.
    MenuResult copy_at(const std::vector<std::size_t>& path, const MenuEntry& fresh) {
        MenuEntry* shown = entry_at(path);
        if (shown == nullptr) return std::unexpected(std::string("menu entry not found"));
        if (shown->kind != fresh.kind) return {};
        relabelling_ = true;
        for (WindowBar& window : bars_) {
            if (GtkWidget* widget = widget_at(window.bar, path)) {
                relabel(window, widget, *shown, fresh);
            }
        }
        relabelling_ = false;
        menu::copy_entry(*shown, fresh);
        return {};
    }

    MenuEntry* entry_at(const std::vector<std::size_t>& path) {
        if (!model_) return nullptr;
        std::vector<MenuEntry>* level = &*model_;
        MenuEntry* entry = nullptr;
        for (std::size_t index : path) {
            if (index >= level->size()) return nullptr;
            entry = &(*level)[index];
            level = &entry->children;
        }
        return entry;
    }

private:
    static void on_bar_destroyed(GtkWidget* bar, gpointer data) {
        auto* host = static_cast<GtkMenuHost*>(data);
        std::erase_if(host->bars_, [bar](const WindowBar& w) { return w.bar == bar; });
    }

    static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
        GtkWindow* window = GTK_WINDOW(widget);
        GtkWidget* focus = gtk_window_get_focus(window);
        const menu::KeyPressRoute route{
            .focus_in_page = focus != nullptr && WEBKIT_IS_WEB_VIEW(focus),
            .offer_to_page = [&] { return gtk_window_propagate_key_event(window, event) != FALSE; },
            .activate_accelerators = [&] { return gtk_window_activate_key(window, event) != FALSE; },
        };
        return menu::route_key_press(route) ? TRUE : FALSE;
    }

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<ItemData*>(data);
        if (item->host->relabelling_) return;  // a check item set by a relabel
        item->host->activated(*item);
    }

    void activated(const ItemData& item) {
        if (item.entry.kind != EntryKind::standard) {
            // Handled from the loop, not inside the entry's own signal: the
            // handler may rebuild the bar this entry belongs to.
            shell_.run_on_main([this, id = item.entry.id] {
                if (handler_) handler_(id);
            });
            return;
        }
        ShellWindow* window = shell_.find(item.label);
        if (window == nullptr) return;
        switch (item.entry.standard) {
            case StandardItem::about:
                show_about(GTK_WINDOW(window->window));
                break;
            case StandardItem::cut:
                webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_CUT);
                break;
            case StandardItem::copy:
                webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_COPY);
                break;
            case StandardItem::paste:
                webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_PASTE);
                break;
            case StandardItem::select_all:
                webkit_web_view_execute_editing_command(window->view,
                                                        WEBKIT_EDITING_COMMAND_SELECT_ALL);
                break;
            case StandardItem::minimize:
                gtk_window_iconify(GTK_WINDOW(window->window));
                break;
            case StandardItem::maximize:
                if (gtk_window_is_maximized(GTK_WINDOW(window->window))) {
                    gtk_window_unmaximize(GTK_WINDOW(window->window));
                } else {
                    gtk_window_maximize(GTK_WINDOW(window->window));
                }
                break;
            case StandardItem::close_window:
                // As the title bar's close button: the window's close request
                // goes to the run-event handler, which asks the page.
                gtk_window_close(GTK_WINDOW(window->window));
                break;
            case StandardItem::separator:
                break;
        }
    }

    // Replaces the bar's entries with the model's, under fresh accelerators.
    void fill(WindowBar& window) {
        // The old entries go before their accelerators do.
        clear(window.bar);
        if (window.accelerators != nullptr) {
            gtk_window_remove_accel_group(window.window, window.accelerators);
        }
        window.accelerators = gtk_accel_group_new();
        gtk_window_add_accel_group(window.window, window.accelerators);
        g_object_unref(window.accelerators);  // the window holds it
        relabelling_ = true;
        for (const MenuEntry& entry : *model_) {
            gtk_menu_shell_append(GTK_MENU_SHELL(window.bar), realise(window, entry));
        }
        relabelling_ = false;
    }

    static void clear(GtkWidget* container) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(container));
        for (GList* child = children; child != nullptr; child = child->next) {
            gtk_widget_destroy(GTK_WIDGET(child->data));
        }
        g_list_free(children);
    }

    GtkWidget* realise(const WindowBar& window, const MenuEntry& entry) {
        GtkWidget* widget = nullptr;
        switch (entry.kind) {
            case EntryKind::item:
                widget = gtk_menu_item_new_with_label(entry.text.c_str());
                break;
            case EntryKind::check:
                widget = gtk_check_menu_item_new_with_label(entry.text.c_str());
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry.checked);
                break;
            case EntryKind::submenu: {
                widget = gtk_menu_item_new_with_label(entry.text.c_str());
                GtkWidget* submenu = gtk_menu_new();
                gtk_menu_set_accel_group(GTK_MENU(submenu), window.accelerators);
                for (const MenuEntry& child : entry.children) {
                    gtk_menu_shell_append(GTK_MENU_SHELL(submenu), realise(window, child));
                }
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
                break;
            }
            case EntryKind::standard:
                widget = entry.standard == StandardItem::separator
                             ? gtk_separator_menu_item_new()
                             : gtk_menu_item_new_with_label(entry.text.c_str());
                break;
        }
        gtk_widget_set_sensitive(widget, entry.enabled);
        if (!entry.accelerator.empty()) {
            bind_accelerator(widget, window.accelerators, entry.accelerator);
        }
        const bool leaf = entry.kind != EntryKind::submenu &&
                          !(entry.kind == EntryKind::standard && entry.standard == StandardItem::separator);
        if (leaf) {
            MenuEntry identity = entry;
            identity.text.clear();
            auto* data = new ItemData{this, window.label, std::move(identity)};
            g_signal_connect_data(widget, "activate", G_CALLBACK(&GtkMenuHost::on_activate), data,
                                  [](gpointer d, GClosure*) { delete static_cast<ItemData*>(d); },
                                  GConnectFlags(0));
        }
        gtk_widget_show(widget);
        return widget;
    }

    void relabel(const WindowBar& window, GtkWidget* widget, const MenuEntry& shown,
                 const MenuEntry& fresh) {
        if (shown.kind == EntryKind::standard && shown.standard == StandardItem::separator) return;
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), fresh.text.c_str());
        if (shown.kind == EntryKind::standard) return;
        gtk_widget_set_sensitive(widget, fresh.enabled);
        if (shown.kind == EntryKind::check) {
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), fresh.checked);
        }
        if (shown.kind == EntryKind::submenu && shown.id == menu::OPEN_RECENT_ID) {
            GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget));
            if (submenu == nullptr) return;
            clear(submenu);
            for (const MenuEntry& child : fresh.children) {
                gtk_menu_shell_append(GTK_MENU_SHELL(submenu), realise(window, child));
            }
        }
    }

    static GtkWidget* widget_at(GtkWidget* bar, const std::vector<std::size_t>& path) {
        GtkWidget* container = bar;
        GtkWidget* widget = nullptr;
        for (std::size_t index : path) {
            if (container == nullptr) return nullptr;
            GList* children = gtk_container_get_children(GTK_CONTAINER(container));
            widget = static_cast<GtkWidget*>(g_list_nth_data(children, static_cast<guint>(index)));
            g_list_free(children);
            if (widget == nullptr) return nullptr;
            container = GTK_IS_MENU_ITEM(widget) ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)) : nullptr;
        }
        return widget;
    }

    GtkShell& shell_;
    std::thread::id main_thread_;
    std::optional<MenuBar> model_;  // what every bar shows
    std::vector<WindowBar> bars_;
    std::function<void(std::string)> handler_;
    bool relabelling_ = false;
};

// An entry of the shown bars, by its position in the model.
class PathNode final : public MenuNode {
public:
    PathNode(GtkMenuHost& host, std::vector<std::size_t> path) : host_(host), path_(std::move(path)) {}

    EntryKind kind() const override { return entry().kind; }
    std::string id() const override { return entry().id; }
    std::vector<std::unique_ptr<MenuNode>> children() override {
        std::vector<std::unique_ptr<MenuNode>> out;
        const std::size_t count = entry().kind == EntryKind::submenu ? entry().children.size() : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<std::size_t> path = path_;
            path.push_back(i);
            out.push_back(std::make_unique<PathNode>(host_, std::move(path)));
        }
        return out;
    }
    MenuResult copy_from(const MenuEntry& other) override { return host_.copy_at(path_, other); }

private:
    const MenuEntry& entry() const { return *host_.entry_at(path_); }

    GtkMenuHost& host_;
    std::vector<std::size_t> path_;
};

std::optional<std::vector<std::unique_ptr<MenuNode>>> GtkMenuHost::shown() {
    if (!model_) return std::nullopt;
    std::vector<std::unique_ptr<MenuNode>> out;
    for (std::size_t i = 0; i < model_->size(); ++i) {
        out.push_back(std::make_unique<PathNode>(*this, std::vector<std::size_t>{i}));
    }
    return out;
}

}  // namespace

void install_menu_host(GtkShell& shell) {
    shell.managed().manage<menu::MenuHost>(std::make_shared<GtkMenuHost>(shell));
}

GtkWidget* attach_menu_bar(GtkShell& shell, ShellWindow& window, GtkWidget* content) {
    auto host = std::dynamic_pointer_cast<GtkMenuHost>(shell.managed().get<menu::MenuHost>());
    if (!host) {
        log::warn(kLogTarget, "a window without a menu bar", {{"label", window.label}});
        return content;
    }
    return host->attach(window, content);
}

}  // namespace tavik::platform::gtk
