#pragma once
// Late-bound calls served from one static member table per class. The same table is the class's
// type library: it names every member with its DISPID, kind, type and whether it can be set.
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/com/Com.h"

namespace plat::com {

enum class MemberKind : std::uint8_t { Property, Method };

struct DispatchMember {
    DISPID id;
    const OLECHAR* name;
    MemberKind kind;
    VARTYPE type;    // property type or method result (VT_EMPTY: none)
    bool writable;   // properties only
};

struct TypeLibInfo {
    GUID libid;
    const char* name;
    const char* helpString;
    const char* helpFile;
    std::uint16_t major, minor;
};

struct DispatchTable {
    const TypeLibInfo* lib;
    IID iid;
    const char* name;
    const char* helpString;
    const DispatchMember* members;
    std::size_t count;

    const DispatchMember* Find(DISPID id) const;
};

// Type information read from a member table.
struct ITypeInfo : IUnknown {
    virtual HRESULT GetGuid(GUID* iid) = 0;
    virtual HRESULT GetMemberCount(std::uint32_t* count) = 0;
    // The pointer refers to static data of the library that owns the table.
    virtual HRESULT GetMember(std::uint32_t index, const DispatchMember** member) = 0;
};

// Registry key of a type library version: "TypeLib\{libid}\1.0".
std::string TypeLibKey(const TypeLibInfo& lib);
// Writes TypeLib\{libid}\<ver> (name, FLAGS, HELPDIR, 0\linux = path) and Interface\{iid} for each
// table. REGDB_E_WRITEREGDB on failure.
HRESULT RegisterTypeLib(const TypeLibInfo& lib, const DispatchTable* const* tables, std::size_t count,
                        const std::string& libraryPath);
// Removes the version key (and the library key when no version is left) and the interface keys.
// TYPE_E_REGISTRYACCESS when the version was not registered (the interface keys go all the same).
HRESULT UnRegisterTypeLib(const TypeLibInfo& lib, const DispatchTable* const* tables, std::size_t count);
// Type info for a table when its library is registered for that version; TYPE_E_LIBNOTREGISTERED
// otherwise.
HRESULT LoadRegisteredTypeInfo(const DispatchTable& table, LCID lcid, ITypeInfo** out);

// Case-insensitive name look-up of GetIDsOfNames: names[0] is the member, further names are
// argument names (none of this runtime's members takes named arguments).
HRESULT TableGetIDsOfNames(const DispatchTable& table, const OLECHAR* const* names, std::uint32_t count,
                           DISPID* ids);

// What an object does for each member once Invoke has checked the call against the table.
class DispatchHandler {
public:
    virtual HRESULT GetProperty(const DispatchMember& m, VARIANT* result) = 0;
    // value is already converted to the member's type.
    virtual HRESULT PutProperty(const DispatchMember& m, const VARIANT& value) = 0;
    virtual HRESULT CallMethod(const DispatchMember& m, VARIANT* result) = 0;

protected:
    ~DispatchHandler() = default;
};

// Invoke served from the table: unknown DISPID DISP_E_MEMBERNOTFOUND; wrong argument count
// DISP_E_BADPARAMCOUNT; setting a read-only property CTL_E_SETNOTSUPPORTED; a put value that does
// not convert gives the conversion's error (with *argErr = 0).
HRESULT TableInvoke(const DispatchTable& table, DispatchHandler& handler, DISPID id, std::uint16_t flags,
                    DISPPARAMS* params, VARIANT* result, std::uint32_t* argErr);

// The thread an object was created on. Calls from another thread are refused (apartment rule).
class ApartmentCheck {
public:
    ApartmentCheck() : thread_(std::this_thread::get_id()) {}
    bool OnOwnThread() const { return std::this_thread::get_id() == thread_; }
    std::thread::id Thread() const { return thread_; }

private:
    std::thread::id thread_;
};

}  // namespace plat::com
