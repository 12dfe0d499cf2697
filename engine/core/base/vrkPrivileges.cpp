#include "engine/core/base/vrkPrivileges.h"

#include <stdexcept>

namespace sarnov {

const char* const ObjectPrivilegeNames[kObjectPrivilegeCount] = {
    "None",       "Create Object", "Delete Object", "Open object", "Alter Object",
    "Insert data", "Delete data",  "Read data",     "Update data"};
const char* const SystemPrivilegeNames[kSystemPrivilegeCount] = {
    "None", "View users", "Edit users", "View groups", "Edit groups"};

namespace {

constexpr uint32_t kObjectBits[kObjectPrivilegeCount] = {0, 2, 4, 8, 16, 256, 1024, 2048, 4096};
constexpr uint32_t kSystemBits[kSystemPrivilegeCount] = {0, 1, 2, 8, 16};

template <class T>
T* ItemAt(const std::vector<std::unique_ptr<T>>& items, int32_t Index) {
  if (Index < 0 || static_cast<size_t>(Index) >= items.size())
    throw std::out_of_range("Privilege index out of range");
  return items[static_cast<size_t>(Index)].get();
}

}  // namespace

TObjectPrivilegeType ObjectPrivilegeFromID(uint32_t ID) {
  for (int i = 1; i < kObjectPrivilegeCount; ++i)
    if (kObjectBits[i] == ID) return static_cast<TObjectPrivilegeType>(i);
  return opNone;
}

uint32_t ObjectPrivilegeToID(TObjectPrivilegeType Value) {
  return Value < kObjectPrivilegeCount ? kObjectBits[Value] : 0;
}

TSystemPrivilegeType SystemPrivilegeFromID(uint32_t ID) {
  for (int i = 1; i < kSystemPrivilegeCount; ++i)
    if (kSystemBits[i] == ID) return static_cast<TSystemPrivilegeType>(i);
  return spNone;
}

uint32_t SystemPrivilegeToID(TSystemPrivilegeType Value) {
  return Value < kSystemPrivilegeCount ? kSystemBits[Value] : 0;
}

TSystemPrivilege* TSystemPrivileges::Add() {
  items_.push_back(std::make_unique<TSystemPrivilege>());
  return items_.back().get();
}

void TSystemPrivileges::Delete(int32_t Index) {
  ItemAt(items_, Index);
  items_.erase(items_.begin() + Index);
}

TSystemPrivilege* TSystemPrivileges::GetItem(int32_t Index) const { return ItemAt(items_, Index); }

TSystemPrivilege* TSystemPrivileges::FindPrivilege(TSystemPrivilegeType Privilege) const {
  for (const auto& p : items_)
    if (p->Privilege() == Privilege) return p.get();
  return nullptr;
}

TObjectPrivilege* TObjectPrivileges::Add() {
  items_.push_back(std::make_unique<TObjectPrivilege>());
  return items_.back().get();
}

void TObjectPrivileges::Delete(int32_t Index) {
  ItemAt(items_, Index);
  items_.erase(items_.begin() + Index);
}

TObjectPrivilege* TObjectPrivileges::GetItem(int32_t Index) const { return ItemAt(items_, Index); }

TObjectPrivilege* TObjectPrivileges::FindPrivilege(uint8_t ObjectType, std::string_view ObjectName,
                                                   TObjectPrivilegeType Privilege) const {
  for (const auto& p : items_)
    if (p->ObjectType() == ObjectType && p->Privilege() == Privilege && p->ObjectName() == ObjectName)
      return p.get();
  return nullptr;
}

bool TObjectPrivileges::HasObject(uint8_t ObjectType, std::string_view ObjectName) const {
  for (const auto& p : items_)
    if (p->ObjectType() == ObjectType && p->ObjectName() == ObjectName) return true;
  return false;
}

void TPrivileges::Clear() {
  system_.Clear();
  object_.Clear();
}

TInternalObjPriv* TInternalObjPrivs::Add() {
  items_.push_back(std::make_unique<TInternalObjPriv>());
  return items_.back().get();
}

void TInternalObjPrivs::Clear() {
  items_.clear();
  mask_ = 0;
}

TInternalObjPriv* TInternalObjPrivs::GetItem(int32_t Index) const { return ItemAt(items_, Index); }

void TInternalObjPrivs::UpdatePrivilegeMask() {
  mask_ = 0;
  for (const auto& p : items_)
    if (p->ObjectID() == 1) mask_ |= p->PrivilegeID();
}

TInternalSysPriv* TInternalSysPrivs::Add() {
  items_.push_back(std::make_unique<TInternalSysPriv>());
  return items_.back().get();
}

void TInternalSysPrivs::Clear() {
  items_.clear();
  mask_ = 0;
}

TInternalSysPriv* TInternalSysPrivs::GetItem(int32_t Index) const { return ItemAt(items_, Index); }

bool TInternalSysPrivs::HasPrivilege(uint32_t PrivilegeID) const {
  for (const auto& p : items_)
    if (p->PrivilegeID() == PrivilegeID) return true;
  return false;
}

void TInternalSysPrivs::UpdatePrivilegeMask() {
  mask_ = 0;
  for (const auto& p : items_) mask_ |= p->PrivilegeID();
}

void TInternalPrivileges::Clear() {
  obj_.Clear();
  sys_.Clear();
}

}  // namespace sarnov
