// The catalogs of a database kept in its internal tables: the user and system master tables
// (one record per table definition, as form text), the object-id table, the generator table
// and the four security tables. Each catalog reads and replaces its records through tables of
// the database itself, inside the caller's catalog change.
#pragma once

#include <memory>
#include <string>

#include "engine/access/vrkDataBase.h"

namespace sarnov {

constexpr const char* kUserMasterName = "$MSTRTBLUSER";
constexpr const char* kSystemMasterName = "$MSTRTBLSYSTEM";
constexpr uint32_t kUserMasterID = 1024;
constexpr uint32_t kSystemMasterID = 1025;
constexpr const char* kObjectIDTableName = "$SYSTBL_OBJECTIDREF";
constexpr const char* kGeneratorTableName = "$SYSTBL_INTGENERATOR";
constexpr const char* kObjectIDGenerator = "$INTGEN_OBJID";

enum class TCatalogKind { UserMaster, SystemMaster, Generators, Security };

std::unique_ptr<TMasterCatalog> MakeTableCatalog(TVrkDataBase& Db, TCatalogKind Kind);

// 0, or the fixed id of a master table's name.
uint32_t MasterTableID(const std::string& Name);
// The layout of a master table: "AutoID" AutoInc, "Name" String 40, "TableDef" Blob, a
// primary unique index on Name without regard to case.
void SetMasterTableDef(TTableDef& Def, const std::string& Name, bool Encrypted);

}  // namespace sarnov
