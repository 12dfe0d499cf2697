#include "platform/text/Encoding.h"

#include <cerrno>
#include <cstdint>
#include <vector>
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

// GBK code of each UTF-16 unit (0: none), and UTF-16 of each two-byte GBK code.
struct GbkTables {
    std::vector<std::uint16_t> toGbk = std::vector<std::uint16_t>(65536, 0);
    std::vector<char16_t> fromGbk = std::vector<char16_t>(65536, 0);
    char16_t euro = u'?';  // single byte 0x80

    GbkTables()
    {
        iconv_t enc = iconv_open("CP936", "UTF-16LE");
        iconv_t dec = iconv_open("UTF-16LE", "CP936");
        if (enc == reinterpret_cast<iconv_t>(-1) || dec == reinterpret_cast<iconv_t>(-1)) return;
        for (std::uint32_t u = 1; u < 65536; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF) continue;
            if (u < 0x80) {
                toGbk[u] = static_cast<std::uint16_t>(u);
                continue;
            }
            char in[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
            char out[8];
            char* src = in;
            char* dst = out;
            std::size_t inLeft = 2, outLeft = sizeof out;
            if (iconv(enc, &src, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
                iconv(enc, nullptr, nullptr, nullptr, nullptr);
                continue;
            }
            std::size_t n = sizeof out - outLeft;
            if (n == 1)
                toGbk[u] = static_cast<unsigned char>(out[0]);
            else if (n == 2)
                toGbk[u] = static_cast<std::uint16_t>((static_cast<unsigned char>(out[0]) << 8) | static_cast<unsigned char>(out[1]));
        }
        for (std::uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
            for (std::uint32_t trail = 0x40; trail <= 0xFE; ++trail) {
                char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                char out[8];
                char* src = in;
                char* dst = out;
                std::size_t inLeft = 2, outLeft = sizeof out;
                if (iconv(dec, &src, &inLeft, &dst, &outLeft) == static_cast<std::size_t>(-1)) {
                    iconv(dec, nullptr, nullptr, nullptr, nullptr);
                    continue;
                }
                if (sizeof out - outLeft == 2)
                    fromGbk[(lead << 8) | trail] = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
            }
        }
        {
            char in[1] = {static_cast<char>(0x80)};
            char out[8];
            char* src = in;
            char* dst = out;
            std::size_t inLeft = 1, outLeft = sizeof out;
            if (iconv(dec, &src, &inLeft, &dst, &outLeft) != static_cast<std::size_t>(-1) && sizeof out - outLeft == 2)
                euro = static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
        }
        iconv_close(enc);
        iconv_close(dec);
    }
};

const GbkTables& Tables()
{
    static const GbkTables tables;
    return tables;
}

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

void AppendUtf16AsGbk(std::u16string_view text, std::string& out)
{
    const GbkTables& t = Tables();
    const std::size_t start = out.size();
    out.resize(start + text.size() * 2);
    char* p = out.data() + start;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t u = text[i];
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) ++i;  // a pair GBK cannot hold
        std::uint16_t g = t.toGbk[u];
        if (g == 0) {
            *p++ = '?';
        } else if (g < 0x100) {
            *p++ = static_cast<char>(g);
        } else {
            *p++ = static_cast<char>(g >> 8);
            *p++ = static_cast<char>(g & 0xFF);
        }
    }
    out.resize(static_cast<std::size_t>(p - out.data()));
}

void AppendGbkAsUtf16(std::string_view gbk, std::u16string& out)
{
    const GbkTables& t = Tables();
    out.reserve(out.size() + gbk.size());
    for (std::size_t i = 0; i < gbk.size(); ++i) {
        unsigned char b = static_cast<unsigned char>(gbk[i]);
        if (b < 0x80) {
            out.push_back(b);
        } else if (b == 0x80) {
            out.push_back(t.euro);
        } else if (b < 0xFF && i + 1 < gbk.size()) {
            char16_t u = t.fromGbk[(b << 8) | static_cast<unsigned char>(gbk[i + 1])];
            if (u) {
                out.push_back(u);
                ++i;
            } else {
                out.push_back(u'?');
            }
        } else {
            out.push_back(u'?');
        }
    }
}

void DecodeUtf8(std::string_view utf8, std::u16string& buf)
{
    buf.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const std::size_t n = utf8.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = s[i];
        if (b < 0x80) {
            buf.push_back(b);
            ++i;
            continue;
        }
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (len == 0 || i + len > n) {
            buf.push_back(0xFFFD);
            ++i;
            continue;
        }
        char32_t cp = b & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (!ok || cp > 0x10FFFF) {
            buf.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            buf.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            buf.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            buf.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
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
