// Calls from the table components into the navigation and record-write parts of the dataset
// core, in one place (argument orders and names that clash with the framework's).
#pragma once

#include <cstdint>
#include <string>

#include "engine/access/vrkDataSet.h"
#include "engine/core/base/vrkError.h"

namespace sarnov::tablecore {

// A core member that is not there yet: 8577 naming it.
[[noreturn]] inline void Missing(const char* Name) {
  RaiseDatabaseError(err::InvalidOperation, std::string("TVrkDataSet.") + Name);
}

inline bool FirstRecord(TVrkDataSet& d) { return d.FirstRecord(); }
inline bool LastRecord(TVrkDataSet& d) { return d.LastRecord(); }
inline bool NextRecord(TVrkDataSet& d) { return d.NextRecord(); }
inline bool PriorRecord(TVrkDataSet& d) { return d.PriorRecord(); }
inline bool SearchInRange(TVrkDataSet& d, int32_t Mode, const std::string& IndexName, const TSearchModifier* Modifier) {
  return d.SearchInRange(Mode, IndexName, Modifier);
}
inline bool SearchRecord(TVrkDataSet& d, const uint8_t* KeyRec, int32_t Mode, bool StayOnFailure,
                         const TSearchModifier* Modifier, const std::string& IndexName) {
  return d.SearchRecord(KeyRec, Mode, StayOnFailure, Modifier, IndexName);
}
inline int32_t GetRecordCountInView(TVrkDataSet& d) { return d.GetRecordCountInView(); }
inline int32_t GetRelativeRecNo(TVrkDataSet& d, const uint8_t* Buffer) { return d.GetRelativeRecNo(Buffer); }
// The core's SetRecNo: the address of record RecNo of the view, made current; -1 when none.
inline int32_t SetRecNo(TVrkDataSet& d, int32_t RecNo) { return d.InternalSetRecNo(RecNo); }
inline bool GotoBookmarkAddress(TVrkDataSet& d, const uint8_t* Bookmark) { return d.GotoBookmarkAddress(Bookmark); }
inline bool SetToRecordOfBuffer(TVrkDataSet& d, const uint8_t* Buffer, bool MakeCurrent, bool CheckVersion) {
  return d.SetToRecordOfBuffer(Buffer, MakeCurrent, CheckVersion);
}
inline bool RefreshRecord(TVrkDataSet& d, uint8_t* Buffer, bool Exact) { return d.RefreshRecord(Buffer, Exact); }
inline void InternalSetFilter(TVrkDataSet& d) { d.InternalSetFilter(); }
inline void ResetFilter(TVrkDataSet& d) { d.ResetFilter(); }
inline void AddRecord(TVrkDataSet& d, bool GenerateAutoInc) { d.AddRecord(GenerateAutoInc); }
// The core's record update (not the framework's UpdateRecord, which asks the links).
inline void UpdateStoredRecord(TVrkDataSet& d) { d.TVrkDataSet::UpdateRecord(); }
inline int32_t DeleteRecord(TVrkDataSet& d, const uint8_t* Buffer) { return d.DeleteRecord(Buffer); }
inline void LockRecordAt(TVrkDataSet& d, uint32_t Address) { d.LockRecordAt(Address); }
inline void UnlockRecordAt(TVrkDataSet& d, uint32_t Address) { d.UnlockRecordAt(Address); }
inline void SetFieldDataToRecBuf(TVrkDataSet& d, int32_t Index, int64_t Length, uint8_t* Buffer, const void* Source,
                                 bool SetNull) {
  d.DataSetSetFieldDataToRecBuf(Index, Length, Buffer, Source, SetNull);
}
inline void SetFieldStreamFromRecBuf(TVrkDataSet& d, uint8_t* Buffer, int32_t Index, plat::data::TStream& Stream,
                                     bool SetNull) {
  d.DataSetSetFieldStreamFromRecBuf(Buffer, Index, &Stream, SetNull);
}
inline void ApplyRange(TVrkDataSet& d, bool Active) { d.ApplyRange(Active); }
inline void ResetRange(TVrkDataSet& d) { d.ResetRange(); }
inline void InitRangeKeyRecord(TVrkDataSet& d, int32_t Which) { d.InitRangeKeyRecord(Which); }

}  // namespace sarnov::tablecore
