#pragma once
// Test environment for the COM runtime and the control: a private registry folder, a card deck
// made by cardsim, and the built control library.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace comtest {

// Programs and libraries are built into one folder, the test's own.
inline std::string BinDir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path().string();
    const char* b = std::getenv("HALVREST_BINARY_DIR");
    return std::string(b ? b : ".") + "/bin";
}
inline std::string PellimorPath() { return BinDir() + "/libPellimor.so"; }

inline std::string MakeTempDir(const char* tag)
{
    std::string tmpl = std::string("/tmp/halvrest-") + tag + "-XXXXXX";
    char* d = ::mkdtemp(tmpl.data());
    return d ? std::string(d) : std::string();
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Sets HALVREST_COM_REGISTRY (and optionally HALVREST_READER_DECK with the demo deck) for one test.
class TempEnv {
public:
    explicit TempEnv(bool withDeck = false)
    {
        registry_ = MakeTempDir("comreg");
        ::setenv("HALVREST_COM_REGISTRY", registry_.c_str(), 1);
        if (withDeck) {
            deck_ = MakeTempDir("deck");
            std::string cmd = BinDir() + "/cardsim demo " + deck_ + "/d >/dev/null";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
            deck_ += "/d";
            ::setenv("HALVREST_READER_DECK", deck_.c_str(), 1);
        }
    }
    ~TempEnv()
    {
        std::error_code ec;
        std::filesystem::remove_all(registry_, ec);
        if (!deck_.empty()) std::filesystem::remove_all(std::filesystem::path(deck_).parent_path(), ec);
        ::unsetenv("HALVREST_COM_REGISTRY");
        ::unsetenv("HALVREST_READER_DECK");
    }
    const std::string& Registry() const { return registry_; }
    const std::string& Deck() const { return deck_; }
    void Put(const std::string& card) { WriteFile(deck_ + "/slot", card + "\n"); }
    void Remove() { WriteFile(deck_ + "/slot", ""); }

private:
    std::string registry_;
    std::string deck_;
};

}  // namespace comtest
