// Verifies a closed database file fully: the table definitions are read through the engine (a
// read-only connection, the one thing of the format the verifier does not read itself), turned
// into table layouts, and the structure verifier (VrkVerifier.h) checks the file's bytes with
// them: page map, stores, records, blob chains and every index against the live records.
// For tests that link the engine's access layer.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkDataBaseCatalog.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/index/vrkIndexUnit.h"
#include "engine/core/index/vrkTableMgrUnit.h"
#include "engine/core/storage/vrkRecord.h"
#include "engine/core/support/VrkVerifier.h"

namespace sarnov::verify {

struct TDatabaseVerifyOptions {
  std::string MasterKey;  // of an encrypted or secured database
  bool Leaks = false;     // also report space nobody uses (TVerifyOptions::Leaks)
};

// The layout of a stored table definition.
inline TTableLayout LayoutOf(const TTableDef& Def) {
  TTableLayout t;
  t.TableID = Def.TableID;
  t.Name = Def.TableName;
  t.RecordSize = static_cast<uint32_t>(Def.RecordSize);
  t.BlobBlockSize = static_cast<uint32_t>(Def.DefaultBlobSize);
  t.Enciphered = Def.EncryptionLevel != TEncryptionLevel::encNone;
  const TInternalFields& fields = *Def.InternalFields;
  for (int32_t i = 0; i < fields.Count(); ++i) {
    const TInternalFieldItem& f = *fields.GetItem(i);
    TTableLayout::TField l;
    l.Type = static_cast<uint8_t>(f.DataType);
    l.NullFlag = static_cast<uint32_t>(f.NullFlagOffset);
    l.Data = static_cast<uint32_t>(f.DataOffset);
    l.Size = static_cast<uint32_t>(f.FieldSize);
    l.SizeMarker = static_cast<uint32_t>(f.SizeMarkerOffset);
    t.Fields.push_back(l);
  }
  for (int32_t i = 0; i < Def.InternalIndexDefs.Count(); ++i) {
    const TInternalIndexDef& d = *Def.InternalIndexDefs.GetItem(i);
    TTableLayout::TIndex x;
    x.Name = d.IndexName;
    x.Sequence = static_cast<uint32_t>(d.IndexSequence);
    x.MaxKeySize = static_cast<uint32_t>(d.MaximumKeySize);
    x.KeyDataOffset = static_cast<uint32_t>(d.KeyDataOffset);
    x.Unique = d.Unique || d.Primary;
    for (int32_t k = 0; k < Def.KeyFields.Count(); ++k) {
      const TKeyFieldItem& f = *Def.KeyFields.GetItem(k);
      if (!SameText(f.IndexName, d.IndexName)) continue;
      TTableLayout::TKeyField l;
      l.Type = static_cast<uint8_t>(f.DataType);
      l.NullFlag = static_cast<uint32_t>(f.NullFlagOffset);
      l.Data = static_cast<uint32_t>(f.RecBufOffset);
      l.Size = static_cast<uint32_t>(f.FieldSize);
      l.SizeMarker = static_cast<uint32_t>(f.SizeMarkerOffset);
      l.Descending = f.Descending;
      l.CaseInsensitive = f.CaseInsensitive;
      x.Keys.push_back(l);
    }
    t.Indexes.push_back(x);
  }
  return t;
}

// The layouts of every table of the database: its user and internal tables and the two master
// tables. Raises the engine's error when the definitions cannot be read.
inline std::vector<TTableLayout> ReadLayouts(const std::string& FileName, const std::string& MasterKey) {
  std::vector<TTableLayout> layouts;
  TVrkDataBase db;
  db.SetDataBaseName(FileName);
  db.SetReadOnly(true);
  db.SetMasterKey(MasterKey);
  db.SetSecurityBypass(true);
  db.Connect();
  std::vector<std::string> names, internal;
  db.GetTableNames(names, false);
  db.GetSystemTableNames(internal);
  names.insert(names.end(), internal.begin(), internal.end());
  for (const auto& name : names) {
    TTableDef def;
    db.GetTableDef(name, false, def);
    if (!def.Memory) layouts.push_back(LayoutOf(def));
  }
  for (const char* master : {kUserMasterName, kSystemMasterName}) {
    TTableDef def;
    SetMasterTableDef(def, master, db.UseEncryption());
    layouts.push_back(LayoutOf(def));
  }
  db.Disconnect();
  return layouts;
}

// Verifies the closed database file FileName (page size 4096) with every table's layout.
inline bool VerifyDatabaseFile(const std::string& FileName, std::string& Report,
                               const TDatabaseVerifyOptions& Options = {}) {
  TVerifyOptions v;
  v.Leaks = Options.Leaks;
  try {
    v.Tables = ReadLayouts(FileName, Options.MasterKey);
  } catch (const std::exception& e) {
    Report = std::string("the table definitions cannot be read: ") + e.what();
    return false;
  }
  return VerifyVrkFile(FileName, 4096, Report, v);
}

}  // namespace sarnov::verify

namespace sarnov {
using verify::VerifyDatabaseFile;
}
