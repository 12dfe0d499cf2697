// Text of a Paradox table's code page converted to UTF-8 through iconv.
#pragma once

#include <cstddef>
#include <string>

namespace plat::paradox {

class TCodePageDecoder {
public:
    // CodePage is the table's DOS/Windows code page number; 0 means the table names none
    // (DefaultCodePage is used). Throws EParadoxFormat when iconv does not know the code page.
    explicit TCodePageDecoder(int CodePage, int DefaultCodePage = 1252);
    ~TCodePageDecoder();
    TCodePageDecoder(const TCodePageDecoder&) = delete;
    TCodePageDecoder& operator=(const TCodePageDecoder&) = delete;

    int CodePage() const { return codePage_; }
    // Bytes that the code page does not define become U+FFFD; nothing is dropped.
    std::string ToUtf8(const char* Text, std::size_t Length) const;
    std::string ToUtf8(const std::string& Text) const { return ToUtf8(Text.data(), Text.size()); }

private:
    int codePage_;
    void* cd_;   // iconv_t
};

}  // namespace plat::paradox
