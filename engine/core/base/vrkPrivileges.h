// Privilege values, their bits in the security tables and names, and the containers that
// carry a group's privileges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sarnov {

using TObjectPrivilegeType = uint8_t;
constexpr TObjectPrivilegeType opNone = 0;
constexpr TObjectPrivilegeType opCreateObject = 1;   // bit 2
constexpr TObjectPrivilegeType opDeleteObject = 2;   // bit 4
constexpr TObjectPrivilegeType opOpenObject = 3;     // bit 8
constexpr TObjectPrivilegeType opAlterObject = 4;    // bit 16
constexpr TObjectPrivilegeType opInsertData = 5;     // bit 256
constexpr TObjectPrivilegeType opDeleteData = 6;     // bit 1024
constexpr TObjectPrivilegeType opReadData = 7;       // bit 2048
constexpr TObjectPrivilegeType opUpdateData = 8;     // bit 4096
constexpr int kObjectPrivilegeCount = 9;

using TSystemPrivilegeType = uint8_t;
constexpr TSystemPrivilegeType spNone = 0;
constexpr TSystemPrivilegeType spViewUsers = 1;   // bit 1
constexpr TSystemPrivilegeType spEditUsers = 2;   // bit 2
constexpr TSystemPrivilegeType spViewGroups = 3;  // bit 8
constexpr TSystemPrivilegeType spEditGroups = 4;  // bit 16
constexpr int kSystemPrivilegeCount = 5;

extern const char* const ObjectPrivilegeNames[kObjectPrivilegeCount];
extern const char* const SystemPrivilegeNames[kSystemPrivilegeCount];

constexpr uint8_t kObjectTypeTable = 1;
inline constexpr std::string_view kAllObjects = "ALL";  // object name or field list: everything

// Value of a bit of the security tables; 0 for any other number.
TObjectPrivilegeType ObjectPrivilegeFromID(uint32_t ID);
// Bit of a value; 0 for values above 8.
uint32_t ObjectPrivilegeToID(TObjectPrivilegeType Value);
TSystemPrivilegeType SystemPrivilegeFromID(uint32_t ID);
uint32_t SystemPrivilegeToID(TSystemPrivilegeType Value);

// ---- A group's privileges as the editor edits them ----------------------------------------

class TSystemPrivilege {
public:
  uint8_t Tag() const { return tag_; }
  void SetTag(uint8_t Value) { tag_ = Value; }
  TSystemPrivilegeType Privilege() const { return privilege_; }
  void SetPrivilege(TSystemPrivilegeType Value) { privilege_ = Value; }
  void Assign(const TSystemPrivilege& Source) { *this = Source; }

private:
  uint8_t tag_ = 0;
  TSystemPrivilegeType privilege_ = spNone;
};

class TSystemPrivileges {
public:
  TSystemPrivilege* Add();
  void Delete(int32_t Index);
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TSystemPrivilege* GetItem(int32_t Index) const;
  TSystemPrivilege* FindPrivilege(TSystemPrivilegeType Privilege) const;  // first or null

private:
  std::vector<std::unique_ptr<TSystemPrivilege>> items_;
};

class TObjectPrivilege {
public:
  uint32_t Tag() const { return tag_; }
  void SetTag(uint32_t Value) { tag_ = Value; }
  const std::string& Fields() const { return fields_; }  // names with ';', or "ALL"
  void SetFields(std::string Value) { fields_ = std::move(Value); }
  const std::string& ObjectName() const { return objectName_; }  // table name, or "ALL"
  void SetObjectName(std::string Value) { objectName_ = std::move(Value); }
  TObjectPrivilegeType Privilege() const { return privilege_; }
  void SetPrivilege(TObjectPrivilegeType Value) { privilege_ = Value; }
  uint8_t ObjectType() const { return objectType_; }
  void SetObjectType(uint8_t Value) { objectType_ = Value; }
  void Assign(const TObjectPrivilege& Source) { *this = Source; }

private:
  uint32_t tag_ = 0;
  std::string fields_;
  std::string objectName_;
  TObjectPrivilegeType privilege_ = opNone;
  uint8_t objectType_ = 0;
};

class TObjectPrivileges {
public:
  TObjectPrivilege* Add();
  void Delete(int32_t Index);
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TObjectPrivilege* GetItem(int32_t Index) const;
  // Object names compare exactly (case-sensitive).
  TObjectPrivilege* FindPrivilege(uint8_t ObjectType, std::string_view ObjectName,
                                  TObjectPrivilegeType Privilege) const;
  bool HasObject(uint8_t ObjectType, std::string_view ObjectName) const;

private:
  std::vector<std::unique_ptr<TObjectPrivilege>> items_;
};

class TPrivileges {
public:
  TSystemPrivileges& SystemPrivileges() { return system_; }
  const TSystemPrivileges& SystemPrivileges() const { return system_; }
  TObjectPrivileges& ObjectPrivileges() { return object_; }
  const TObjectPrivileges& ObjectPrivileges() const { return object_; }
  const std::string& GroupName() const { return groupName_; }
  void SetGroupName(std::string Value) { groupName_ = std::move(Value); }
  void Clear();  // empties both lists

private:
  TSystemPrivileges system_;
  TObjectPrivileges object_;
  std::string groupName_;
};

// ---- The logged-on user's privileges as read from the security tables ---------------------

class TInternalObjPriv {
public:
  uint8_t GrantOption() const { return grantOption_; }
  void SetGrantOption(uint8_t Value) { grantOption_ = Value; }
  uint32_t PrivilegeID() const { return privilegeID_; }
  void SetPrivilegeID(uint32_t Value) { privilegeID_ = Value; }
  uint32_t ObjectID() const { return objectID_; }
  void SetObjectID(uint32_t Value) { objectID_ = Value; }
  bool AllFields() const { return allFields_; }
  void SetAllFields(bool Value) { allFields_ = Value; }
  std::vector<std::string>& Fields() { return fields_; }
  const std::vector<std::string>& Fields() const { return fields_; }
  uint8_t ObjectType() const { return objectType_; }
  void SetObjectType(uint8_t Value) { objectType_ = Value; }

private:
  uint8_t grantOption_ = 0;
  uint32_t privilegeID_ = 0;
  uint32_t objectID_ = 0;
  bool allFields_ = false;
  std::vector<std::string> fields_;
  uint8_t objectType_ = 0;
};

class TInternalObjPrivs {
public:
  TInternalObjPriv* Add();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TInternalObjPriv* GetItem(int32_t Index) const;
  uint32_t PrivilegeMask() const { return mask_; }
  // OR of the PrivilegeIDs of the items whose ObjectID is 1.
  void UpdatePrivilegeMask();

private:
  std::vector<std::unique_ptr<TInternalObjPriv>> items_;
  uint32_t mask_ = 0;
};

class TInternalSysPriv {
public:
  uint8_t GrantOption() const { return grantOption_; }
  void SetGrantOption(uint8_t Value) { grantOption_ = Value; }
  uint32_t PrivilegeID() const { return privilegeID_; }
  void SetPrivilegeID(uint32_t Value) { privilegeID_ = Value; }

private:
  uint8_t grantOption_ = 0;
  uint32_t privilegeID_ = 0;
};

class TInternalSysPrivs {
public:
  TInternalSysPriv* Add();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TInternalSysPriv* GetItem(int32_t Index) const;
  bool HasPrivilege(uint32_t PrivilegeID) const;  // an item has exactly that bit
  uint32_t PrivilegeMask() const { return mask_; }
  void UpdatePrivilegeMask();  // OR of every item's PrivilegeID

private:
  std::vector<std::unique_ptr<TInternalSysPriv>> items_;
  uint32_t mask_ = 0;
};

class TInternalPrivileges {
public:
  TInternalObjPrivs& ObjPrivs() { return obj_; }
  const TInternalObjPrivs& ObjPrivs() const { return obj_; }
  TInternalSysPrivs& SysPrivs() { return sys_; }
  const TInternalSysPrivs& SysPrivs() const { return sys_; }
  void Clear();

private:
  TInternalObjPrivs obj_;
  TInternalSysPrivs sys_;
};

}  // namespace sarnov
