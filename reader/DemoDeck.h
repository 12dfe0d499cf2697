#pragma once
// The demo card deck: synthetic holders with drawn portraits, written into a folder.
#include <cstdint>
#include <string>
#include <vector>

#include "reader/Deck.h"

namespace qov {

struct PortraitStyle {
    std::uint32_t background;
    std::uint32_t skin;
    std::uint32_t hair;
    std::uint32_t shirt;
    bool longHair;
    bool glasses;
};

// A 102x126 portrait drawn from simple shapes.
Bitmap DrawPortrait(const PortraitStyle& style);

// Writes reader.ini (a USB reader on port 1001), cards/, photos/ and an empty slot and faults file
// into dir (created when missing). Existing files of the same names are replaced, calls.log is kept.
bool WriteDemoDeck(const std::string& dir, std::string* error);

// Names of the demo deck's cards, in order.
std::vector<std::string> DemoCardNames();

}  // namespace qov
