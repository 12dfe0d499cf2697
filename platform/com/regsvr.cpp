// regsvr [-u] PATH: registers (or with -u unregisters) the classes of a control library.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/Registry.h"

using namespace plat::com;

int main(int argc, char** argv)
{
    bool unregister = false;
    const char* path = nullptr;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-u") == 0 && !unregister) unregister = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else usage = true;
    }
    if (!path || usage) {
        std::fprintf(stderr, "usage: regsvr [-u] PATH\n");
        return 2;
    }
    char resolved[PATH_MAX];
    if (!::realpath(path, resolved)) {
        std::fprintf(stderr, "regsvr: %s: not found\n", path);
        return 1;
    }
    if (std::string why = registry::CheckRoot(); !why.empty()) {
        std::fprintf(stderr, "regsvr: %s\n", why.c_str());
        return 1;
    }
    if (std::string why = CheckServerPath(resolved); !why.empty()) {
        std::fprintf(stderr, "regsvr: %s\n", why.c_str());
        return 1;
    }
    std::string why;
    void* lib = LoadTrustedLibrary(resolved, &why);
    if (!lib) {
        std::fprintf(stderr, "regsvr: %s\n", why.c_str());
        return 1;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(::dlsym(lib, entry));
    if (!fn) {
        std::fprintf(stderr, "regsvr: %s has no %s\n", resolved, entry);
        return 1;
    }
    HRESULT hr = fn();
    if (Failed(hr)) {
        std::fprintf(stderr, "regsvr: %s in %s failed: %s (%s)\n", entry, resolved, ErrorText(hr).c_str(),
                     HexCode(hr).c_str());
        return 1;
    }
    std::printf("regsvr: %s in %s succeeded (registry %s)\n", entry, resolved, registry::Root()->c_str());
    return 0;
}
