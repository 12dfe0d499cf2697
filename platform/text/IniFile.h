#pragma once
// INI files with the Windows rules: names match without regard to ASCII case, values are text,
// and saving rewrites only the keys that were written, keeping every other line as it was.
#include <optional>
#include <string>
#include <vector>

namespace plat::text {

class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string path);

    // Reads the file; false when it does not exist or cannot be read (the contents are then empty).
    bool Load();
    // Replaces the file whole (plat::file::WriteFileAtomic); false on failure, the old file then
    // stays as it was. Mode: the file's mode; without it an existing file keeps its mode and a new
    // one gets 0666 less the umask.
    bool Save(std::optional<unsigned> mode = std::nullopt) const;

    const std::string& Path() const { return path_; }
    bool Exists() const;

    std::optional<std::string> Value(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Integer parse of a value: optional sign and decimal digits (or "$"/"0x" hex), spaces around allowed.
    static std::optional<int> ParseInteger(const std::string& text);

    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    bool SectionExists(const std::string& section) const;
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(const std::string& section) const;

    std::string Text() const;
    void SetText(const std::string& text);

private:
    struct Line {
        std::string raw;      // the line as it stands in the file (without line end)
        std::string section;  // for a section header: its name
        std::string key;      // for a key line: its name (trimmed)
        std::string value;    // for a key line: its value (trimmed)
        enum Kind { Other, Section, Key } kind = Other;
    };
    std::string path_;
    std::vector<Line> lines_;

    static Line Parse(const std::string& raw);
    // Index of the header of a section, or -1.
    long FindSection(const std::string& section) const;
    // End (exclusive) of the section that starts at header index h.
    std::size_t SectionEnd(long h) const;
};

}  // namespace plat::text
