#include "platform/desktop/Desktop.h"

#include <X11/keysym.h>

namespace plat::desktop {
namespace {

struct Pair {
    int vk;
    std::uint32_t sym;
};

// Keys that have a fixed place on every keyboard; letters, digits and F-keys are handled by range.
constexpr Pair kNamed[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab},     {0x0D, XK_Return},   {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L},   {0x13, XK_Pause},    {0x14, XK_Caps_Lock},
    {0x1B, XK_Escape},    {0x20, XK_space},   {0x21, XK_Prior},    {0x22, XK_Next},
    {0x23, XK_End},       {0x24, XK_Home},    {0x25, XK_Left},     {0x26, XK_Up},
    {0x27, XK_Right},     {0x28, XK_Down},    {0x2C, XK_Print},    {0x2D, XK_Insert},
    {0x2E, XK_Delete},    {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add}, {0x6D, XK_KP_Subtract},
    {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide}, {0x90, XK_Num_Lock}, {0x91, XK_Scroll_Lock},
    {0xBA, XK_semicolon}, {0xBB, XK_equal},   {0xBC, XK_comma},    {0xBD, XK_minus},
    {0xBE, XK_period},    {0xBF, XK_slash},   {0xC0, XK_grave},    {0xDB, XK_bracketleft},
    {0xDC, XK_backslash}, {0xDD, XK_bracketright}, {0xDE, XK_apostrophe},
};

}  // namespace

std::uint32_t VirtualKeyToKeysym(int vk)
{
    if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
    if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // F1-F24
    if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
    for (const Pair& p : kNamed)
        if (p.vk == vk) return p.sym;
    return 0;
}

int KeysymToVirtualKey(std::uint32_t sym)
{
    if (sym >= XK_0 && sym <= XK_9) return '0' + int(sym - XK_0);
    if (sym >= XK_a && sym <= XK_z) return 'A' + int(sym - XK_a);
    if (sym >= XK_A && sym <= XK_Z) return 'A' + int(sym - XK_A);
    if (sym >= XK_F1 && sym <= XK_F24) return 0x70 + int(sym - XK_F1);
    if (sym >= XK_KP_0 && sym <= XK_KP_9) return 0x60 + int(sym - XK_KP_0);
    for (const Pair& p : kNamed)
        if (p.sym == sym) return p.vk;
    return 0;
}

std::uint32_t CharToKeysym(char32_t ch)
{
    switch (ch) {
    case U'\n': case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    default: break;
    }
    if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return std::uint32_t(ch);
    if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF) return 0;
    return 0x01000000u | std::uint32_t(ch);
}

}  // namespace plat::desktop
