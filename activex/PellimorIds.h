#pragma once
// Identities of the Pellimor control: type library, interfaces, classes, DISPIDs, registration
// values, component categories, failure codes and debug texts. Hosts and the registry rely on them.
#include <cstdint>

#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"

namespace pellimor {

using plat::com::MakeGuid;

inline constexpr plat::com::GUID LIBID_PELLIMORLib = MakeGuid("{15B9F1CD-5126-425A-8BCE-02F3B8EE8B41}");
inline constexpr plat::com::IID DIID__DPellimor = MakeGuid("{1A56E88C-E7A4-4BD5-BAF9-9E7D1AC31C85}");
inline constexpr plat::com::IID DIID__DPellimorEvents = MakeGuid("{F995AEC3-543A-44AE-8AAA-F74E1BFEFF45}");
inline constexpr plat::com::CLSID CLSID_Pellimor = MakeGuid("{E6E0A751-541A-4855-9A8D-35EB7122C950}");
inline constexpr plat::com::CLSID CLSID_PellimorPropPage = MakeGuid("{C2B53C59-7313-45B0-8A63-2A6EB591E8FA}");

inline constexpr plat::com::CATID CATID_SafeForScripting = MakeGuid("{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
inline constexpr plat::com::CATID CATID_SafeForInitializing = MakeGuid("{7DD95802-9882-11CF-9FA9-00AA006C42C4}");

inline constexpr const char* kControlProgId = "PELLIMOR.PellimorCtrl.1";
inline constexpr const char* kPropPageProgId = "PELLIMOR.PellimorPropPage.1";

inline constexpr const char* kLibName = "PELLIMORLib";
inline constexpr const char* kLibHelpString = "Pellimor ActiveX Control module";
inline constexpr const char* kLibHelpFile = "Pellimor.hlp";
inline constexpr const char* kDispName = "_DPellimor";
inline constexpr const char* kDispHelpString = "Dispatch interface for Pellimor Control";
inline constexpr const char* kEventsName = "_DPellimorEvents";
inline constexpr const char* kEventsHelpString = "Event interface for Pellimor Control";
inline constexpr const char* kCoclassName = "Pellimor";
inline constexpr const char* kCoclassHelpString = "Pellimor Control";

// String resources.
inline constexpr int IDS_PELLIMOR = 1;
inline constexpr int IDS_PELLIMOR_PPG = 2;
inline constexpr int IDS_PELLIMOR_PPG_CAPTION = 200;
inline constexpr const char* kTypeName = "Pellimor Control";              // string 1
inline constexpr const char* kPropPageTypeName = "Pellimor Property Page";  // string 2
inline constexpr const char* kPropPageCaption = "General";                // string 200
inline constexpr int IDB_PELLIMOR = 1;                                    // toolbox bitmap
inline constexpr const char* kAboutCaption = "About Pellimor Control";
inline constexpr const char* kAboutText = "第二代居民身份证通用读卡控件";

inline constexpr std::uint32_t kMiscStatus = 0x20191;
inline constexpr plat::com::LCID kCategoryLocale = 1033;
inline constexpr const char* kScriptableDescription = "Controls that are safely scriptable";
inline constexpr const char* kInitializableDescription = "Controls safely initializable from persistent data";
inline constexpr const char* kDebugCreateScriptable = "Failed to create component category (scriptable)!\n";
inline constexpr const char* kDebugRegisterScriptable = "Failed to register control as safe for scripting!\n";
inline constexpr const char* kDebugCreatePersistence = "Failed to create component category (persistence)!\n";
inline constexpr const char* kDebugRegisterInitializing = "Failed to register control as safe for initializing!\n";

// Persisted version of the control's properties.
inline constexpr std::uint32_t kPersistVersion = 0x10000;

enum : plat::com::DISPID {
    dispidNameA = 1,
    dispidNameL = 2,
    dispidSex = 3,
    dispidSexL = 4,
    dispidNation = 5,
    dispidNationL = 6,
    dispidBorn = 7,
    dispidBornL = 8,
    dispidAddress = 9,
    dispidCardNo = 10,
    dispidPolice = 11,
    dispidActivity = 12,
    dispidActivityL = 13,
    dispidPort = 14,
    dispidLoopTime = 15,
    dispidPhotoName = 16,
    dispidInit = 17,
    dispidReadCard = 18,
    dispidReadSAMID = 19,
    dispidAboutBox = plat::com::DISPID_ABOUTBOX,
};

extern const plat::com::TypeLibInfo kTypeLib;
extern const plat::com::DispatchTable kDispatchTable;  // _DPellimor
extern const plat::com::DispatchTable kEventsTable;    // _DPellimorEvents (no members)

}  // namespace pellimor
