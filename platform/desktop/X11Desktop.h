#pragma once
// The X11 implementation of the desktop interfaces.
//
// Typing: every distinct character of a text is bound to a spare keycode of its own before any key is sent,
// the server and the clients get a moment to read the new map, the keys go out through XTest, and the
// map is restored afterwards. Hot keys are passive grabs on the root window, made with checked requests so a
// key that another program holds is an error returned to the caller.
#include "platform/desktop/Desktop.h"

#include <functional>
#include <memory>
#include <string>

namespace plat::desktop {

struct X11Connection;

// Delays of the typing: after binding characters, between keys, before restoring the map (milliseconds).
struct TypingDelays {
    int afterBind = 100;
    int perKey = 2;
    int beforeRestore = 100;
};

class X11Desktop : public Typist, public WindowList {
public:
    // Connects to the display (nullptr: $DISPLAY). Returns nullptr and a reason when that fails.
    static std::unique_ptr<X11Desktop> Open(const char* display, std::string* error);
    ~X11Desktop() override;

    void SetDelays(const TypingDelays& delays) { delays_ = delays; }
    // Replaces the pause function (default: the thread sleeps).
    void SetSleep(std::function<void(int ms)> sleep) { sleep_ = std::move(sleep); }
    const std::string& LastError() const { return lastError_; }

    bool Getcur(const std::string& text) override;
    bool GetcurAuto(const std::string& text, WindowId window) override;
    bool Chfocus(int virtualKey) override;

    std::vector<WindowInfo> TopLevelWindows() override;
    WindowId ActiveWindow() override;
    std::string WindowTitle(WindowId window) override;
    bool Raise(WindowId window) override;

private:
    explicit X11Desktop(std::unique_ptr<X11Connection> conn);
    bool TypeKeysyms(const std::vector<std::uint32_t>& syms);
    void ReleaseHeldModifiers();
    void Pause(int ms);

    std::unique_ptr<X11Connection> conn_;
    TypingDelays delays_;
    std::function<void(int)> sleep_;
    std::string lastError_;
};

class X11HotKeys : public HotKeyRegistrar {
public:
    static std::unique_ptr<X11HotKeys> Open(const char* display, std::string* error);
    ~X11HotKeys() override;

    bool Register(int id, unsigned modifiers, int virtualKey, std::string* error) override;
    void Unregister(int id) override;
    void SetHandler(Handler handler) override { handler_ = std::move(handler); }
    int EventFd() const override;
    void ProcessEvents() override;

private:
    struct Grab {
        int id;
        unsigned modifiers;  // station flags
        int virtualKey;
        std::uint8_t keycode;
        std::uint16_t mask;  // X modifier mask without Lock/NumLock
    };
    explicit X11HotKeys(std::unique_ptr<X11Connection> conn);
    void Ungrab(const Grab& g);

    std::unique_ptr<X11Connection> conn_;
    std::vector<Grab> grabs_;
    Handler handler_;
};

}  // namespace plat::desktop
