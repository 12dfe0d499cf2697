#pragma once
// Helpers for control libraries: where the library itself lives, and class registration.
#include <cstdint>
#include <string>

#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"

namespace plat::com {

// Absolute, resolved path of the shared library that contains the given address; empty when unknown.
std::string ModulePath(const void* addressInModule);

struct ClassRegistration {
    CLSID clsid;
    const char* progId;        // may be null
    const char* typeName;      // default value of the class key
    bool control;              // writes the Control, ToolboxBitmap32 and MiscStatus keys
    int toolboxBitmap;         // resource number
    std::uint32_t miscStatus;  // OLEMISC bits
    const TypeLibInfo* lib;    // may be null
};

// Writes CLSID\{clsid} (type name, InprocServer32 = path with ThreadingModel Apartment, ProgID,
// and for a control Control, ToolboxBitmap32, MiscStatus\1, TypeLib, Version) and the ProgID key.
// The library path must pass CheckServerPath (E_ACCESSDENIED otherwise).
HRESULT RegisterServerClass(const ClassRegistration& reg, const std::string& libraryPath);
// Removes CLSID\{clsid} and the ProgID key; missing keys are fine.
HRESULT UnregisterServerClass(const ClassRegistration& reg);

}  // namespace plat::com
