#include "platform/desktop/X11Desktop.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <thread>

namespace plat::desktop {

namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Decodes UTF-8; malformed bytes are dropped.
std::u32string DecodeUtf8(const std::string& s)
{
    std::u32string out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : c & (0x7F >> len);
        bool ok = true;
        for (int k = 1; k < len; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (ok) out.push_back(cp);
        i += ok ? len : 1;
    }
    return out;
}

std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out.push_back(char(c));
        } else {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

struct X11Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t netClientList = 0, netActiveWindow = 0, netWmName = 0, utf8String = 0, wmState = 0,
               netSupported = 0, wmName = XCB_ATOM_WM_NAME;

    ~X11Connection()
    {
        if (c) xcb_disconnect(c);
    }

    static std::unique_ptr<X11Connection> Open(const char* display, std::string* error)
    {
        auto conn = std::make_unique<X11Connection>();
        int screenNum = 0;
        conn->c = xcb_connect(display, &screenNum);
        if (!conn->c || xcb_connection_has_error(conn->c)) {
            if (error) *error = std::string("cannot open X display ") + (display ? display : "$DISPLAY");
            return nullptr;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
        for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            if (error) *error = "X display has no screen";
            return nullptr;
        }
        conn->root = it.data->root;
        const char* names[] = {"_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME",
                               "UTF8_STRING",      "WM_STATE",           "_NET_SUPPORTED"};
        xcb_atom_t* slots[] = {&conn->netClientList, &conn->netActiveWindow, &conn->netWmName,
                               &conn->utf8String,    &conn->wmState,         &conn->netSupported};
        xcb_intern_atom_cookie_t cookies[6];
        for (int i = 0; i < 6; ++i)
            cookies[i] = xcb_intern_atom(conn->c, 0, std::uint16_t(std::strlen(names[i])), names[i]);
        for (int i = 0; i < 6; ++i) {
            Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn->c, cookies[i], nullptr));
            *slots[i] = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        }
        return conn;
    }

    // A property's raw bytes; false when the window lacks it or does not exist.
    bool Property(xcb_window_t w, xcb_atom_t prop, xcb_atom_t* type, std::uint8_t* format, std::string* data,
                  std::uint32_t maxLongs = 4096)
    {
        auto cookie = xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, maxLongs);
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
        if (!r || r->type == XCB_ATOM_NONE) return false;
        if (type) *type = r->type;
        if (format) *format = r->format;
        int len = xcb_get_property_value_length(r.get());
        data->assign(static_cast<const char*>(xcb_get_property_value(r.get())), std::size_t(std::max(len, 0)));
        return true;
    }

    std::vector<xcb_window_t> WindowsProperty(xcb_window_t w, xcb_atom_t prop, bool* present)
    {
        std::vector<xcb_window_t> out;
        xcb_atom_t type = 0;
        std::uint8_t format = 0;
        std::string data;
        *present = Property(w, prop, &type, &format, &data) && format == 32;
        if (*present) {
            out.resize(data.size() / 4);
            std::memcpy(out.data(), data.data(), out.size() * 4);
        }
        return out;
    }

    bool HasProperty(xcb_window_t w, xcb_atom_t prop)
    {
        auto cookie = xcb_get_property(c, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
        return r && r->type != XCB_ATOM_NONE;
    }

    bool Supports(xcb_atom_t atom)
    {
        bool present = false;
        auto list = WindowsProperty(root, netSupported, &present);
        return std::find(list.begin(), list.end(), atom) != list.end();
    }

    std::string Title(xcb_window_t w)
    {
        xcb_atom_t type = 0;
        std::uint8_t format = 0;
        std::string data;
        if (Property(w, netWmName, &type, &format, &data, 256) && format == 8) return data;
        if (Property(w, wmName, &type, &format, &data, 256) && format == 8)
            return type == XCB_ATOM_STRING ? Latin1ToUtf8(data) : data;
        return {};
    }

    std::vector<xcb_window_t> Children(xcb_window_t w, xcb_window_t* parent)
    {
        std::vector<xcb_window_t> out;
        Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!r) return out;
        if (parent) *parent = r->parent;
        xcb_window_t* ch = xcb_query_tree_children(r.get());
        out.assign(ch, ch + xcb_query_tree_children_length(r.get()));
        return out;
    }

    // The client window of a child of the root: itself when it carries WM_STATE or a title, else the
    // first child that carries WM_STATE (a window manager's frame).
    xcb_window_t ClientOf(xcb_window_t frame)
    {
        if (HasProperty(frame, wmState) || HasProperty(frame, netWmName) || HasProperty(frame, wmName))
            return frame;
        for (xcb_window_t ch : Children(frame, nullptr))
            if (HasProperty(ch, wmState)) return ch;
        return frame;
    }

    bool Viewable(xcb_window_t w, bool* overrideRedirect)
    {
        Reply<xcb_get_window_attributes_reply_t> r(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!r) return false;
        *overrideRedirect = r->override_redirect;
        return r->map_state == XCB_MAP_STATE_VIEWABLE;
    }

    void Sync()
    {
        Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

// ---------------------------------------------------------------------------------------------------------
// X11Desktop

std::unique_ptr<X11Desktop> X11Desktop::Open(const char* display, std::string* error)
{
    auto conn = X11Connection::Open(display, error);
    if (!conn) return nullptr;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn->c, &xcb_test_id);
    if (!ext || !ext->present) {
        if (error) *error = "the X server lacks the XTEST extension";
        return nullptr;
    }
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(conn)));
}

X11Desktop::X11Desktop(std::unique_ptr<X11Connection> conn)
    : conn_(std::move(conn)), sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); })
{
}

X11Desktop::~X11Desktop() = default;

void X11Desktop::Pause(int ms)
{
    if (ms > 0 && sleep_) sleep_(ms);
}

std::vector<WindowInfo> X11Desktop::TopLevelWindows()
{
    std::vector<WindowInfo> out;
    bool ewmh = false;
    auto clients = conn_->WindowsProperty(conn_->root, conn_->netClientList, &ewmh);
    if (!ewmh) {
        for (xcb_window_t w : conn_->Children(conn_->root, nullptr)) {
            bool overrideRedirect = false;
            if (!conn_->Viewable(w, &overrideRedirect) || overrideRedirect) continue;
            clients.push_back(conn_->ClientOf(w));
        }
    }
    for (xcb_window_t w : clients) out.push_back({w, conn_->Title(w)});
    return out;
}

WindowId X11Desktop::ActiveWindow()
{
    bool ewmh = false;
    auto active = conn_->WindowsProperty(conn_->root, conn_->netActiveWindow, &ewmh);
    if (ewmh) return active.empty() ? 0 : active[0];
    Reply<xcb_get_input_focus_reply_t> r(
        xcb_get_input_focus_reply(conn_->c, xcb_get_input_focus(conn_->c), nullptr));
    if (!r || r->focus == XCB_NONE || r->focus == XCB_INPUT_FOCUS_POINTER_ROOT || r->focus == conn_->root)
        return 0;
    xcb_window_t w = r->focus;
    for (int depth = 0; depth < 64; ++depth) {
        xcb_window_t parent = 0;
        conn_->Children(w, &parent);
        if (parent == 0) return 0;
        if (parent == conn_->root) break;
        w = parent;
    }
    return conn_->ClientOf(w);
}

std::string X11Desktop::WindowTitle(WindowId window)
{
    return window ? conn_->Title(window) : std::string();
}

bool X11Desktop::Raise(WindowId window)
{
    if (!window) return false;
    xcb_connection_t* c = conn_->c;
    xcb_map_window(c, window);
    if (conn_->netActiveWindow && conn_->Supports(conn_->netActiveWindow)) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = conn_->netActiveWindow;
        ev.data.data32[0] = 2;  // request from a pager-like tool
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, conn_->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
        return true;
    }
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_generic_error_t* err = xcb_request_check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    if (err) {
        lastError_ = "the window cannot take the focus";
        std::free(err);
        return false;
    }
    return true;
}

void X11Desktop::ReleaseHeldModifiers()
{
    xcb_connection_t* c = conn_->c;
    Reply<xcb_query_pointer_reply_t> ptr(xcb_query_pointer_reply(c, xcb_query_pointer(c, conn_->root), nullptr));
    const std::uint16_t held = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 |
                               XCB_MOD_MASK_5;
    if (!ptr || !(ptr->mask & held)) return;
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    Reply<xcb_query_keymap_reply_t> keys(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    if (!mods || !keys) return;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int per = mods->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m) {
        if (m == 1 || m == 4) continue;  // Lock and Num Lock are states, not held keys
        for (int k = 0; k < per; ++k) {
            xcb_keycode_t kc = codes[m * per + k];
            if (kc && (keys->keys[kc / 8] & (1 << (kc % 8))))
                xcb_test_fake_input(c, XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
    }
    xcb_flush(c);
}

bool X11Desktop::TypeKeysyms(const std::vector<std::uint32_t>& syms)
{
    if (syms.empty()) return true;
    xcb_connection_t* c = conn_->c;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_keycode_t minKc = setup->min_keycode, maxKc = setup->max_keycode;
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, minKc, std::uint8_t(maxKc - minKc + 1)), nullptr));
    if (!map) {
        lastError_ = "cannot read the keyboard map";
        return false;
    }
    const int per = map->keysyms_per_keycode;
    const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(map.get());
    std::vector<xcb_keycode_t> spare;
    for (int kc = minKc; kc <= maxKc; ++kc) {
        const xcb_keysym_t* row = all + std::size_t(kc - minKc) * per;
        if (std::all_of(row, row + per, [](xcb_keysym_t s) { return s == 0; })) spare.push_back(xcb_keycode_t(kc));
    }
    if (spare.empty()) {
        lastError_ = "no spare keycode to type with";
        return false;
    }

    ReleaseHeldModifiers();
    std::size_t pos = 0;
    while (pos < syms.size()) {
        // The longest run of the text whose distinct characters fit into the spare keycodes.
        std::map<std::uint32_t, xcb_keycode_t> bound;
        std::size_t end = pos;
        while (end < syms.size()) {
            if (!bound.count(syms[end])) {
                if (bound.size() == spare.size()) break;
                bound.emplace(syms[end], spare[bound.size()]);
            }
            ++end;
        }
        // One request per run of neighbouring keycodes: fewer map changes for the clients to read.
        std::map<xcb_keycode_t, std::uint32_t> byCode;
        for (const auto& [sym, kc] : bound) byCode[kc] = sym;
        for (auto it = byCode.begin(); it != byCode.end();) {
            std::vector<xcb_keysym_t> run;
            const xcb_keycode_t first = it->first;
            int expect = first;
            while (it != byCode.end() && it->first == expect) {
                run.push_back(it->second);
                run.push_back(it->second);
                ++it;
                ++expect;
            }
            xcb_change_keyboard_mapping(c, std::uint8_t(run.size() / 2), first, 2, run.data());
        }
        conn_->Sync();
        Pause(delays_.afterBind);
        for (std::size_t i = pos; i < end; ++i) {
            xcb_keycode_t kc = bound[syms[i]];
            xcb_test_fake_input(c, XCB_KEY_PRESS, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, kc, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(c);
            Pause(delays_.perKey);
        }
        conn_->Sync();
        Pause(delays_.beforeRestore);
        for (auto it = byCode.begin(); it != byCode.end();) {
            const xcb_keycode_t first = it->first;
            int expect = first;
            while (it != byCode.end() && it->first == expect) {
                ++it;
                ++expect;
            }
            const std::vector<xcb_keysym_t> none(std::size_t(expect - first) * 2, 0);
            xcb_change_keyboard_mapping(c, std::uint8_t(expect - first), first, 2, none.data());
        }
        conn_->Sync();
        pos = end;
    }
    return !xcb_connection_has_error(c);
}

bool X11Desktop::Getcur(const std::string& text)
{
    std::vector<std::uint32_t> syms;
    for (char32_t ch : DecodeUtf8(text))
        if (std::uint32_t s = CharToKeysym(ch)) syms.push_back(s);
    return TypeKeysyms(syms);
}

bool X11Desktop::GetcurAuto(const std::string& text, WindowId window)
{
    if (window && ActiveWindow() != window && !Raise(window)) return false;
    return Getcur(text);
}

bool X11Desktop::Chfocus(int virtualKey)
{
    std::uint32_t sym = VirtualKeyToKeysym(virtualKey);
    if (!sym) {
        lastError_ = "unknown virtual-key code";
        return false;
    }
    return TypeKeysyms({sym});
}

// ---------------------------------------------------------------------------------------------------------
// X11HotKeys

namespace {

// The keycodes of a keysym in the current map (first column first).
std::vector<xcb_keycode_t> KeycodesOf(xcb_connection_t* c, xcb_keysym_t sym)
{
    std::vector<xcb_keycode_t> out;
    const xcb_setup_t* setup = xcb_get_setup(c);
    Reply<xcb_get_keyboard_mapping_reply_t> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
        nullptr));
    if (!map) return out;
    const int per = map->keysyms_per_keycode;
    const xcb_keysym_t* all = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int col = 0; col < std::min(per, 2) && out.empty(); ++col)
        for (int kc = setup->min_keycode; kc <= setup->max_keycode; ++kc)
            if (all[std::size_t(kc - setup->min_keycode) * per + col] == sym) out.push_back(xcb_keycode_t(kc));
    return out;
}

// The modifier bit that holds a given key (e.g. Num Lock), or the fallback.
std::uint16_t ModifierOf(xcb_connection_t* c, xcb_keysym_t sym, std::uint16_t fallback)
{
    auto kcs = KeycodesOf(c, sym);
    Reply<xcb_get_modifier_mapping_reply_t> mods(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr));
    if (kcs.empty() || !mods) return fallback;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods.get());
    const int per = mods->keycodes_per_modifier;
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < per; ++k)
            if (codes[m * per + k] && std::find(kcs.begin(), kcs.end(), codes[m * per + k]) != kcs.end())
                return std::uint16_t(1u << m);
    return fallback;
}

}  // namespace

std::unique_ptr<X11HotKeys> X11HotKeys::Open(const char* display, std::string* error)
{
    auto conn = X11Connection::Open(display, error);
    if (!conn) return nullptr;
    return std::unique_ptr<X11HotKeys>(new X11HotKeys(std::move(conn)));
}

X11HotKeys::X11HotKeys(std::unique_ptr<X11Connection> conn) : conn_(std::move(conn)) {}

X11HotKeys::~X11HotKeys()
{
    for (const Grab& g : grabs_) Ungrab(g);
    xcb_flush(conn_->c);
}

int X11HotKeys::EventFd() const
{
    return xcb_get_file_descriptor(conn_->c);
}

static std::uint16_t LockVariants(xcb_connection_t* c, std::uint16_t out[4])
{
    const std::uint16_t numLock = ModifierOf(c, XK_Num_Lock, XCB_MOD_MASK_2);
    out[0] = 0;
    out[1] = XCB_MOD_MASK_LOCK;
    out[2] = numLock;
    out[3] = std::uint16_t(XCB_MOD_MASK_LOCK | numLock);
    return numLock;
}

void X11HotKeys::Ungrab(const Grab& g)
{
    std::uint16_t variants[4];
    LockVariants(conn_->c, variants);
    for (std::uint16_t v : variants) xcb_ungrab_key(conn_->c, g.keycode, conn_->root, std::uint16_t(g.mask | v));
}

bool X11HotKeys::Register(int id, unsigned modifiers, int virtualKey, std::string* error)
{
    Unregister(id);
    xcb_connection_t* c = conn_->c;
    const std::uint32_t sym = VirtualKeyToKeysym(virtualKey);
    auto kcs = sym ? KeycodesOf(c, sym) : std::vector<xcb_keycode_t>{};
    if (kcs.empty()) {
        if (error) *error = "the key has no place on this keyboard";
        return false;
    }
    std::uint16_t mask = 0;
    if (modifiers & ModAlt) mask |= ModifierOf(c, XK_Alt_L, XCB_MOD_MASK_1);
    if (modifiers & ModCtrl) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & ModShift) mask |= XCB_MOD_MASK_SHIFT;
    Grab g{id, modifiers, virtualKey, kcs.front(), mask};

    std::uint16_t variants[4];
    LockVariants(c, variants);
    xcb_void_cookie_t cookies[4];
    for (int i = 0; i < 4; ++i)
        cookies[i] = xcb_grab_key_checked(c, 1, conn_->root, std::uint16_t(mask | variants[i]), g.keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool ok = true;
    for (auto& ck : cookies) {
        if (xcb_generic_error_t* err = xcb_request_check(c, ck)) {
            if (ok && error)
                *error = err->error_code == 10 ? "the key combination is taken by another program"
                                               : "the X server refused the key grab";
            ok = false;
            std::free(err);
        }
    }
    if (!ok) {
        Ungrab(g);
        xcb_flush(c);
        return false;
    }
    grabs_.push_back(g);
    return true;
}

void X11HotKeys::Unregister(int id)
{
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [id](const Grab& g) { return g.id == id; });
    if (it == grabs_.end()) return;
    Ungrab(*it);
    xcb_flush(conn_->c);
    grabs_.erase(it);
}

void X11HotKeys::ProcessEvents()
{
    xcb_connection_t* c = conn_->c;
    std::uint16_t variants[4];
    const std::uint16_t numLock = LockVariants(c, variants);
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
        Reply<xcb_generic_event_t> hold(ev);
        if ((ev->response_type & 0x7F) != XCB_KEY_PRESS) continue;
        auto* kp = reinterpret_cast<xcb_key_press_event_t*>(ev);
        const std::uint16_t state = std::uint16_t(kp->state & ~(XCB_MOD_MASK_LOCK | numLock) & 0xFF);
        for (const Grab& g : grabs_) {
            if (g.keycode == kp->detail && g.mask == state) {
                if (handler_) handler_(g.id, g.modifiers, g.virtualKey);
                break;
            }
        }
    }
}

}  // namespace plat::desktop
