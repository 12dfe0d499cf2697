#pragma once
// The simulated reader's card deck: a folder with the reader's settings, the card files, the card
// lying on the reader, injected faults and a log of every call. See README.md for the format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader/Qov_Orvalis.h"

namespace qov {

// Result codes the simulated reader returns.
enum Result : int {
    kOk = 0,
    kNoReader = -1,         // no reader answers on the port (unknown port, deck missing, port not listed)
    kNoContent = -2,        // a card field is missing; no appended addresses on the card
    kConnectFailed = -3,    // the port is not open
    kTransferError = -4,    // card file missing, unreadable, over-long or not GBK text; wrong current baud rate
    kSerialOnly = -5,       // baud rate asked of a USB reader
    kBadCommand = -8,       // null buffer, unsupported baud rate
    kUnknownError = -10,    // photo file could not be written
    kNoCard = -11,          // no card lies on the reader (find)
    kSelectFailed = -12,    // no card to select or read
    kPhotoDecodeError = -14 // photo missing or not a readable bitmap
};

// Deck folder: $HALVREST_READER_DECK when set and not empty, else "reader" beside the running program.
std::string DeckFolder();
// Folder of the running program (no trailing slash).
std::string ExeFolder();

// Card names are file names without ".ini": letters, digits, '-', '_' and '.', not starting with '.'.
bool IsValidCardName(std::string_view name);

struct ReaderConfig {
    bool present = false;       // reader.ini was read
    std::vector<int> ports;     // ports on which a reader answers
    int samStatus = 0;          // result of the security-module status
    std::string samId;          // UTF-8
    unsigned int baud = 9600;   // current serial rate
};
ReaderConfig LoadReaderConfig(const std::string& deck);
bool SaveBaud(const std::string& deck, unsigned int baud);
// Parses a port list such as "1001", "1001,3" or "1001-1008 1-16"; nullopt when malformed.
std::optional<std::vector<int>> ParsePorts(std::string_view text);
bool IsValidPort(int port);
bool IsUsbPort(int port);

// The card on the reader: the trimmed first line of "slot", empty when none.
std::string ReadSlot(const std::string& deck);
bool WriteSlot(const std::string& deck, const std::string& name);
// A card stays selected until it is lifted and laid again: a reader finds only a newly laid card.
bool SlotSelected(const std::string& deck);
bool MarkSlotSelected(const std::string& deck, const std::string& name);

// Injected faults ("faults" file). Returns the code to return for an operation on a port, using up
// one of its counted repetitions.
std::optional<int> TakeFault(const std::string& deck, std::string_view op, int port);
bool PhotoMissingFault(const std::string& deck);

struct CardRecord {
    CardTextData block{};                   // PhotoName left zero
    unsigned char appended[kAppendedAddressBytes]{};
    int appendedCount = 0;                  // index of the last non-empty slot + 1
    std::string photoPath;                  // absolute path of the deck's photo, empty when none given
};
// Loads cards/<name>.ini. Returns kOk or the failure code.
int LoadCard(const std::string& deck, const std::string& name, CardRecord& card);

// 24-bit pixels, rows top-down, 3 bytes per pixel in B, G, R order.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr;
    void Set(int x, int y, std::uint32_t rgb);
};
// Reads an uncompressed 24- or 32-bit Windows bitmap; nullopt when it is not one or is damaged.
std::optional<Bitmap> DecodeBmp(const std::string& bytes);
std::optional<Bitmap> ReadBmp(const std::string& path);
// A 24-bit bottom-up Windows bitmap file image.
std::string EncodeBmp24(const Bitmap& bmp);

// Private folder for photo files (mode 0700, owned by the user); empty when none can be made.
std::string PhotoFolder();

// Whole-file helpers. WriteFileAtomic is plat::file::WriteFileAtomic (temporary file, fsync, rename).
std::optional<std::string> ReadFile(const std::string& path, std::size_t maxBytes = 64u << 20);
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned int mode = 0644);

// Appends one line to calls.log (rotated to calls.log.1 beyond 1 MB).
void AppendCallLog(const std::string& deck, const std::string& line);

// Check character of an 18-character ID number from its first 17 digits (ISO 7064 MOD 11-2);
// '\0' when they are not 17 digits.
char IdCheckCharacter(std::string_view first17);
bool IdNumberValid(std::string_view id);

}  // namespace qov
