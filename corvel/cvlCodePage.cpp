#include "corvel/cvlCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace corvel {

namespace {

struct TSetting {
  std::mutex Lock;
  std::string Name = "CP936";
  unsigned Generation = 1;
};
TSetting& Setting() {
  static TSetting s;
  return s;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i) {
    char a = A[i], b = B[i];
    if (a >= 'a' && a <= 'z') a = char(a - 32);
    if (b >= 'a' && b <= 'z') b = char(b - 32);
    if (a != b) return false;
  }
  return true;
}

// This thread's converters for the current setting (iconv descriptors are not shared).
struct TConverters {
  unsigned Generation = 0;
  std::string Name;
  iconv_t ToUtf8 = iconv_t(-1);
  iconv_t FromUtf8 = iconv_t(-1);
  bool Utf8 = false;
  bool AsciiSame = false;  // bytes 0x00-0x7F stand for themselves
  ~TConverters() { Drop(); }
  void Drop() {
    if (ToUtf8 != iconv_t(-1)) iconv_close(ToUtf8);
    if (FromUtf8 != iconv_t(-1)) iconv_close(FromUtf8);
    ToUtf8 = FromUtf8 = iconv_t(-1);
  }
};

// Converts In whole; false on any fault (the state is reset).
bool ConvertAll(iconv_t Cd, std::string_view In, std::string& Out) {
  iconv(Cd, nullptr, nullptr, nullptr, nullptr);
  Out.clear();
  char* in = const_cast<char*>(In.data());
  size_t inLeft = In.size();
  char buf[256];
  while (inLeft > 0) {
    char* out = buf;
    size_t outLeft = sizeof buf;
    const size_t r = iconv(Cd, &in, &inLeft, &out, &outLeft);
    Out.append(buf, size_t(out - buf));
    if (r == size_t(-1) && errno != E2BIG) return false;
  }
  char* out = buf;
  size_t outLeft = sizeof buf;
  if (iconv(Cd, nullptr, nullptr, &out, &outLeft) == size_t(-1)) return false;
  Out.append(buf, size_t(out - buf));
  return true;
}

TConverters& Converters() {
  thread_local TConverters c;
  TSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Lock);
  if (c.Generation == s.Generation) return c;
  c.Drop();
  c.Name = s.Name;
  c.Generation = s.Generation;
  c.Utf8 = SameText(c.Name, "UTF-8") || SameText(c.Name, "UTF8");
  c.ToUtf8 = iconv_open("UTF-8", c.Name.c_str());
  c.FromUtf8 = iconv_open(c.Name.c_str(), "UTF-8");
  c.AsciiSame = c.Utf8;
  if (!c.Utf8 && c.ToUtf8 != iconv_t(-1)) {
    std::string ascii, back;
    for (int b = 1; b < 128; ++b) ascii.push_back(char(b));
    c.AsciiSame = ConvertAll(c.ToUtf8, ascii, back) && back == ascii;
  }
  return c;
}

size_t Utf8Length(unsigned char Lead) {
  if (Lead < 0x80) return 1;
  if (Lead >= 0xC2 && Lead <= 0xDF) return 2;
  if (Lead >= 0xE0 && Lead <= 0xEF) return 3;
  if (Lead >= 0xF0 && Lead <= 0xF4) return 4;
  return 0;
}

// The length of the well-formed UTF-8 character at Text[Pos], 0 when there is none.
size_t Utf8CharAt(std::string_view Text, size_t Pos) {
  const unsigned char lead = static_cast<unsigned char>(Text[Pos]);
  const size_t n = Utf8Length(lead);
  if (n == 0 || Pos + n > Text.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(Text[Pos + k]) & 0xC0) != 0x80) return 0;
  const unsigned char second = static_cast<unsigned char>(Text[Pos + 1 < Text.size() ? Pos + 1 : Pos]);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return n;
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

void SetCorvelCodePage(const std::string& Name) {
  iconv_t probe = iconv_open("UTF-8", Name.c_str());
  if (probe == iconv_t(-1)) throw ECodePageError("Unknown code page: " + Name);
  iconv_close(probe);
  TSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Name = Name;
  s.Generation += 1;
}

std::string CorvelCodePage() {
  TSetting& s = Setting();
  std::lock_guard<std::mutex> lock(s.Lock);
  return s.Name;
}

bool CorvelCodePageIsUtf8() { return Converters().Utf8; }

std::string StoredToUtf8(std::string_view Stored) {
  TConverters& c = Converters();
  std::string out;
  out.reserve(Stored.size());
  if (c.Utf8) {
    for (size_t i = 0; i < Stored.size();) {
      const size_t n = Utf8CharAt(Stored, i);
      if (n == 0) {
        out += kReplacement;
        ++i;
      } else {
        out.append(Stored.substr(i, n));
        i += n;
      }
    }
    return out;
  }
  if (c.AsciiSame) {
    bool ascii = true;
    for (char ch : Stored) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    if (ascii) return std::string(Stored);
  }
  if (c.ToUtf8 == iconv_t(-1)) {
    for (char ch : Stored) out += static_cast<unsigned char>(ch) < 0x80 ? std::string(1, ch) : std::string(kReplacement);
    return out;
  }
  iconv(c.ToUtf8, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(Stored.data());
  size_t inLeft = Stored.size();
  char buf[256];
  while (inLeft > 0) {
    char* o = buf;
    size_t oLeft = sizeof buf;
    const size_t r = iconv(c.ToUtf8, &in, &inLeft, &o, &oLeft);
    out.append(buf, size_t(o - buf));
    if (r != size_t(-1) || errno == E2BIG) continue;
    // A byte that starts no character here (or a cut-off one at the end): one U+FFFD.
    out += kReplacement;
    ++in;
    --inLeft;
    iconv(c.ToUtf8, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

bool Utf8ToStored(std::string_view Text, std::string& Out, size_t MaxBytes) {
  TConverters& c = Converters();
  Out.clear();
  if (!c.Utf8 && c.FromUtf8 == iconv_t(-1)) return false;
  std::string one;
  for (size_t i = 0; i < Text.size();) {
    const size_t n = Utf8CharAt(Text, i);
    if (n == 0) return false;
    const std::string_view ch = Text.substr(i, n);
    if (c.Utf8 || (n == 1 && c.AsciiSame)) {
      one.assign(ch);
    } else if (!ConvertAll(c.FromUtf8, ch, one) || one.empty()) {
      return false;
    }
    if (MaxBytes != std::string::npos && Out.size() + one.size() > MaxBytes) return true;
    Out += one;
    i += n;
  }
  return true;
}

}  // namespace corvel
