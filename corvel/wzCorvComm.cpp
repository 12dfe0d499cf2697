#include "corvel/wzCorvComm.h"

#include <cstring>

#include "corvel/cvlConst.h"
#include "corvel/cvlErrors.h"
#include "corvel/cvlReal48.h"
#include "platform/data/NumberText.h"
#include "platform/data/Variant.h"

namespace corvel {

std::string StripDollar(const std::string& Text) {
  std::string s = Text;
  size_t p = s.find('$');
  if (p != std::string::npos) s.erase(p, 1);
  return s;
}

static std::string Upper(const std::string& S) {
  std::string u = S;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

void StrToFieldValue(bool& HasValue, uint8_t* Dest, const std::string& Text, int32_t MaxLen, char TypeChar) {
  HasValue = false;
  if (Text.empty()) return;
  switch (TypeChar) {
    case 'A':
    case 'I': {
      int64_t v = 0;
      if (!plat::data::TryTextToInt64(Text, v) || v < INT32_MIN || v > INT32_MAX)
        throw plat::data::EVariantError("'" + Text + "' is not a valid integer value");
      int32_t i = static_cast<int32_t>(v);
      std::memcpy(Dest, &i, 4);
      break;
    }
    case 'B': {
      std::string u = Upper(Text);
      if (u == "TRUE")
        Dest[0] = 1;
      else if (u == "FALSE")
        Dest[0] = 0;
      else
        throw ECVLError(std::string(SNotValidDataValue) + " " + Text);
      break;
    }
    case 'C':
    case 'F': {
      double d = plat::data::Variant(TypeChar == 'C' ? StripDollar(Text) : Text).AsFloat();
      std::memcpy(Dest, &d, 8);
      break;
    }
    case 'D': {
      double d = plat::data::Variant(Text).AsDateTime();
      std::memcpy(Dest, &d, 8);
      break;
    }
    case 'R': {
      double d = plat::data::Variant(Text).AsFloat();
      if (!DoubleToReal48(d, Dest)) throw ECVLError(std::string(SNotValidDataValue) + " " + Text);
      break;
    }
    case 'S': {
      size_t n = MaxLen > 0 ? std::min(Text.size(), size_t(MaxLen)) : 0;
      std::memcpy(Dest, Text.data(), n);
      Dest[n] = 0;
      break;
    }
    default:
      throw ECVLError(SInvalidFieldType);
  }
  HasValue = true;
}

int CompareTextASCII(const uint8_t* A, const uint8_t* B, size_t MaxLen, bool CaseInsensitive) {
  for (size_t i = 0; i < MaxLen; ++i) {
    unsigned a = A[i], b = B[i];
    if (CaseInsensitive) {
      if (a >= 'a' && a <= 'z') a -= 32;
      if (b >= 'a' && b <= 'z') b -= 32;
    }
    if (a != b) return a < b ? -1 : 1;
    if (a == 0) return 0;
  }
  return 0;
}

}  // namespace corvel
