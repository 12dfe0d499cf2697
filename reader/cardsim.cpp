// cardsim: lays cards on the simulated reader and shows its deck.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/text/IniFile.h"
#include "reader/Deck.h"
#include "reader/DemoDeck.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
                 "usage: cardsim [--deck DIR] list|put NAME|remove|status\n"
                 "       cardsim demo DIR\n"
                 "The deck is DIR, else $HALVREST_READER_DECK, else reader/ beside this program.\n");
    return 2;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> CardNames(const std::string& deck)
{
    std::vector<std::string> names;
    DIR* d = ::opendir((deck + "/cards").c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string f = e->d_name;
        if (f.size() > 4 && f.compare(f.size() - 4, 4, ".ini") == 0) {
            std::string name = f.substr(0, f.size() - 4);
            if (qov::IsValidCardName(name)) names.push_back(name);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int List(const std::string& deck)
{
    const std::string slot = qov::ReadSlot(deck);
    for (const std::string& name : CardNames(deck)) {
        plat::text::IniFile ini(deck + "/cards/" + name + ".ini");
        ini.Load();
        std::printf("%s %-20s %-12s %s\n", name == slot ? "*" : " ", name.c_str(),
                    ini.ReadString("Card", "Name", "").c_str(), ini.ReadString("Card", "IdCardNo", "").c_str());
    }
    return 0;
}

int Put(const std::string& deck, const std::string& name)
{
    if (!qov::IsValidCardName(name)) {
        std::fprintf(stderr, "cardsim: not a card name: %s\n", name.c_str());
        return 1;
    }
    struct stat st {};
    if (::stat((deck + "/cards/" + name + ".ini").c_str(), &st) != 0) {
        std::fprintf(stderr, "cardsim: no card %s in %s/cards\n", name.c_str(), deck.c_str());
        return 1;
    }
    if (!qov::WriteSlot(deck, name)) {
        std::fprintf(stderr, "cardsim: cannot write %s/slot\n", deck.c_str());
        return 1;
    }
    std::printf("card %s lies on the reader\n", name.c_str());
    return 0;
}

int Remove(const std::string& deck)
{
    if (!qov::WriteSlot(deck, "")) {
        std::fprintf(stderr, "cardsim: cannot write %s/slot\n", deck.c_str());
        return 1;
    }
    std::printf("no card on the reader\n");
    return 0;
}

int Status(const std::string& deck)
{
    qov::ReaderConfig cfg = qov::LoadReaderConfig(deck);
    std::printf("deck:     %s\n", deck.c_str());
    if (!cfg.present) {
        std::printf("reader:   none (no reader.ini)\n");
        return 1;
    }
    std::string ports;
    for (int p : cfg.ports)
        ports += (ports.empty() ? "" : " ") + (p >= 1001 ? "USB" + std::to_string(p - 1000) : "COM" + std::to_string(p)) +
                 " (" + std::to_string(p) + ")";
    std::printf("ports:    %s\n", ports.empty() ? "none" : ports.c_str());
    std::printf("SAM:      status %d, id %s\n", cfg.samStatus, cfg.samId.c_str());
    std::printf("baud:     %u\n", cfg.baud);
    const std::string slot = qov::ReadSlot(deck);
    std::printf("card:     %s\n", slot.empty() ? "none" : slot.c_str());
    std::printf("cards:    %zu\n", CardNames(deck).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string deck;
    if (args.size() >= 2 && args[0] == "--deck") {
        deck = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return Usage();
    const std::string& cmd = args[0];
    if (cmd == "demo") {
        if (args.size() != 2) return Usage();
        std::string error;
        if (!qov::WriteDemoDeck(args[1], &error)) {
            std::fprintf(stderr, "cardsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("demo deck written to %s\n", args[1].c_str());
        return 0;
    }
    if (deck.empty()) deck = qov::DeckFolder();
    if (!IsFolder(deck)) {
        std::fprintf(stderr, "cardsim: no card deck at %s\n", deck.c_str());
        return 1;
    }
    if (cmd == "list" && args.size() == 1) return List(deck);
    if (cmd == "put" && args.size() == 2) return Put(deck, args[1]);
    if (cmd == "remove" && args.size() == 1) return Remove(deck);
    if (cmd == "status" && args.size() == 1) return Status(deck);
    return Usage();
}
