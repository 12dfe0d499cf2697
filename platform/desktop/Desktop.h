#pragma once
// Typing into other programs' windows, global hot keys and the top-level window list.
// The station's logic talks to the abstract interfaces below; X11Desktop.h implements them over X11.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat::desktop {

using WindowId = std::uint32_t;  // 0: no window

// Modifier flags of a hot key, as the station stores them.
enum ModifierFlag : unsigned { ModNone = 0, ModAlt = 1, ModCtrl = 2, ModShift = 4 };

struct WindowInfo {
    WindowId id = 0;
    std::string title;  // UTF-8, as the window gives it
};

// Produces keystrokes. Texts are UTF-8.
class Typist {
public:
    virtual ~Typist() = default;
    // Types the text where the focus of the active window stands.
    virtual bool Getcur(const std::string& text) = 0;
    // Types the text into the focused control of the given window (brought to the front first when needed).
    virtual bool GetcurAuto(const std::string& text, WindowId window) = 0;
    // Sends one key, given by its Windows virtual-key code, to the active window.
    virtual bool Chfocus(int virtualKey) = 0;
};

// The desktop's top-level windows.
class WindowList {
public:
    virtual ~WindowList() = default;
    // Top-level windows in the system's order, with their titles.
    virtual std::vector<WindowInfo> TopLevelWindows() = 0;
    // The window that has the focus (as a top-level window), or 0.
    virtual WindowId ActiveWindow() = 0;
    virtual std::string WindowTitle(WindowId window) = 0;
    // Brings the window to the front and gives it the focus.
    virtual bool Raise(WindowId window) = 0;
};

// Global hot keys. A key the system refuses stays inactive and Register says why.
class HotKeyRegistrar {
public:
    using Handler = std::function<void(int id, unsigned modifiers, int virtualKey)>;
    virtual ~HotKeyRegistrar() = default;
    virtual bool Register(int id, unsigned modifiers, int virtualKey, std::string* error) = 0;
    virtual void Unregister(int id) = 0;
    virtual void SetHandler(Handler handler) = 0;
    // A descriptor that becomes readable when events wait (-1: none), and the call that handles them.
    virtual int EventFd() const { return -1; }
    virtual void ProcessEvents() {}
};

// Windows virtual-key codes to X keysyms and back (0 when there is none).
std::uint32_t VirtualKeyToKeysym(int virtualKey);
int KeysymToVirtualKey(std::uint32_t keysym);
// The keysym that types one Unicode character.
std::uint32_t CharToKeysym(char32_t ch);

}  // namespace plat::desktop
