#include "platform/text/Encoding.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace plat::text {
namespace {

// Converts with iconv; an invalid or incomplete input byte is replaced and skipped.
std::string Convert(const char* to, const char* from, const char* in, std::size_t inLen,
                    std::string_view replacement, std::size_t unitSize, bool* lossless)
{
    if (lossless) *lossless = true;
    std::string out;
    if (inLen == 0) return out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        if (lossless) *lossless = false;
        return out;
    }
    out.resize(inLen * 4 + 16);
    char* src = const_cast<char*>(in);
    std::size_t srcLeft = inLen;
    std::size_t used = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + used;
        std::size_t dstLeft = out.size() - used;
        std::size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (r != static_cast<std::size_t>(-1)) {
            if (r > 0 && lossless) *lossless = false;  // irreversible conversions
            break;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ or EINVAL: replace one input unit and go on.
        if (lossless) *lossless = false;
        std::size_t skip = unitSize < srcLeft ? unitSize : srcLeft;
        src += skip;
        srcLeft -= skip;
        if (out.size() - used < replacement.size()) out.resize(out.size() * 2 + replacement.size());
        std::memcpy(out.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(used);
    return out;
}

std::u16string FromUtf16LeBytes(const std::string& bytes)
{
    std::u16string s(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return s;
}

std::string ToUtf16LeBytes(std::u16string_view s)
{
    std::string bytes(s.size() * 2, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) {
        bytes[2 * i] = static_cast<char>(s[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(s[i] >> 8);
    }
    return bytes;
}

const std::string_view kQ = "?";
const std::string_view kQ16 = std::string_view("?\0", 2);

}  // namespace

std::string GbkToUtf8(std::string_view gbk)
{
    return Convert("UTF-8", "CP936", gbk.data(), gbk.size(), kQ, 1, nullptr);
}

std::string Utf8ToGbk(std::string_view utf8, bool* lossless)
{
    return Convert("CP936", "UTF-8", utf8.data(), utf8.size(), kQ, 1, lossless);
}

std::u16string GbkToUtf16(std::string_view gbk)
{
    return FromUtf16LeBytes(Convert("UTF-16LE", "CP936", gbk.data(), gbk.size(), kQ16, 1, nullptr));
}

std::string Utf16ToGbk(std::u16string_view utf16, bool* lossless)
{
    std::string bytes = ToUtf16LeBytes(utf16);
    return Convert("CP936", "UTF-16LE", bytes.data(), bytes.size(), kQ, 2, lossless);
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    return FromUtf16LeBytes(Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size(), kQ16, 1, nullptr));
}

std::string Utf16ToUtf8(std::u16string_view utf16)
{
    std::string bytes = ToUtf16LeBytes(utf16);
    return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size(), kQ, 2, nullptr);
}

std::u16string Ucs2LeToUtf16(const void* bytes, std::size_t byteCount)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::u16string s;
    for (std::size_t i = 0; i + 1 < byteCount; i += 2) {
        char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

std::string Utf16ToUcs2Le(std::u16string_view text)
{
    return ToUtf16LeBytes(text);
}

std::string FieldText(const char* field, std::size_t width)
{
    const void* nul = std::memchr(field, 0, width);
    std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width;
    return std::string(field, len);
}

void SetField(char* field, std::size_t width, std::string_view text)
{
    std::size_t n = text.size() < width ? text.size() : width;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, width - n);
}

std::string CutGbk(std::string_view gbk, std::size_t maxBytes)
{
    std::size_t i = 0;
    while (i < gbk.size()) {
        std::size_t step = (static_cast<unsigned char>(gbk[i]) >= 0x81 && i + 1 < gbk.size()) ? 2 : 1;
        if (i + step > maxBytes) break;
        i += step;
    }
    return std::string(gbk.substr(0, i));
}

}  // namespace plat::text
