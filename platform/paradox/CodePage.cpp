#include "platform/paradox/CodePage.h"

#include <cerrno>
#include <iconv.h>

#include "platform/paradox/ParadoxError.h"

namespace plat::paradox {

TCodePageDecoder::TCodePageDecoder(int CodePage, int DefaultCodePage)
    : codePage_(CodePage != 0 ? CodePage : DefaultCodePage)
{
    const std::string name = "CP" + std::to_string(codePage_);
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) Refuse("code page " + std::to_string(codePage_) + " is not supported");
    cd_ = cd;
}

TCodePageDecoder::~TCodePageDecoder() { iconv_close(static_cast<iconv_t>(cd_)); }

std::string TCodePageDecoder::ToUtf8(const char* Text, std::size_t Length) const
{
    std::string out;
    if (Length == 0) return out;
    iconv_t cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(Text);
    std::size_t inLeft = Length;
    char buffer[1024];
    while (inLeft > 0) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<std::size_t>(o - buffer));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An undefined or cut-off byte: mark it and go on with the next one.
            out.append("\xEF\xBF\xBD");
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return out;
}

}  // namespace plat::paradox
