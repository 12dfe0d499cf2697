// Privilege values, bits, names and masks.
#include <gtest/gtest.h>

#include "engine/core/base/vrkPrivileges.h"

using namespace sarnov;

TEST(Privileges, ObjectIdTable) {
  struct Case { TObjectPrivilegeType value; uint32_t bit; const char* name; } cases[] = {
      {0, 0, "None"}, {1, 2, "Create Object"}, {2, 4, "Delete Object"}, {3, 8, "Open object"},
      {4, 16, "Alter Object"}, {5, 256, "Insert data"}, {6, 1024, "Delete data"},
      {7, 2048, "Read data"}, {8, 4096, "Update data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ObjectPrivilegeToID(c.value), c.bit);
    EXPECT_EQ(ObjectPrivilegeFromID(c.bit), c.value);
    EXPECT_STREQ(ObjectPrivilegeNames[c.value], c.name);
  }
  for (uint32_t other : {1u, 3u, 512u, 8192u, 0xFFFFFFFFu}) EXPECT_EQ(ObjectPrivilegeFromID(other), 0) << other;
  for (TObjectPrivilegeType v : {9, 129, 255}) EXPECT_EQ(ObjectPrivilegeToID(v), 0u) << int(v);
}

TEST(Privileges, SystemIdTable) {
  struct Case { TSystemPrivilegeType value; uint32_t bit; const char* name; } cases[] = {
      {0, 0, "None"}, {1, 1, "View users"}, {2, 2, "Edit users"}, {3, 8, "View groups"}, {4, 16, "Edit groups"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemPrivilegeToID(c.value), c.bit);
    EXPECT_EQ(SystemPrivilegeFromID(c.bit), c.value);
    EXPECT_STREQ(SystemPrivilegeNames[c.value], c.name);
  }
  EXPECT_EQ(SystemPrivilegeToID(5), 0u);
  EXPECT_EQ(SystemPrivilegeFromID(4), 0);
}

TEST(Privileges, GroupSetsFindExactNames) {
  TPrivileges p;
  p.SetGroupName("Clerks");
  auto* o = p.ObjectPrivileges().Add();
  o->SetObjectType(kObjectTypeTable);
  o->SetObjectName("Orders");
  o->SetPrivilege(opReadData);
  o->SetFields("ALL");
  o->SetTag(77);
  EXPECT_EQ(p.ObjectPrivileges().FindPrivilege(1, "Orders", opReadData), o);
  EXPECT_EQ(p.ObjectPrivileges().FindPrivilege(1, "orders", opReadData), nullptr);
  EXPECT_EQ(p.ObjectPrivileges().FindPrivilege(1, "Orders", opUpdateData), nullptr);
  EXPECT_TRUE(p.ObjectPrivileges().HasObject(1, "Orders"));
  EXPECT_FALSE(p.ObjectPrivileges().HasObject(1, "ORDERS"));
  TObjectPrivilege copy;
  copy.Assign(*o);
  EXPECT_EQ(copy.Tag(), 77u);
  EXPECT_EQ(copy.Fields(), "ALL");

  p.SystemPrivileges().Add()->SetPrivilege(spViewUsers);
  EXPECT_NE(p.SystemPrivileges().FindPrivilege(spViewUsers), nullptr);
  EXPECT_EQ(p.SystemPrivileges().FindPrivilege(spEditUsers), nullptr);
  p.Clear();
  EXPECT_EQ(p.ObjectPrivileges().Count(), 0);
  EXPECT_EQ(p.SystemPrivileges().Count(), 0);
  EXPECT_EQ(p.GroupName(), "Clerks");
}

TEST(Privileges, InternalMasks) {
  TInternalPrivileges ip;
  struct Row { uint32_t objectId, bit; } rows[] = {{1, 2048}, {1, 256}, {2, 4096}, {1, 2048}};
  for (const auto& r : rows) {
    auto* o = ip.ObjPrivs().Add();
    o->SetObjectID(r.objectId);
    o->SetPrivilegeID(r.bit);
  }
  ip.ObjPrivs().UpdatePrivilegeMask();
  EXPECT_EQ(ip.ObjPrivs().PrivilegeMask(), 2048u | 256u);
  for (uint32_t bit : {1u, 16u}) ip.SysPrivs().Add()->SetPrivilegeID(bit);
  ip.SysPrivs().UpdatePrivilegeMask();
  EXPECT_EQ(ip.SysPrivs().PrivilegeMask(), 17u);
  EXPECT_TRUE(ip.SysPrivs().HasPrivilege(16));
  EXPECT_FALSE(ip.SysPrivs().HasPrivilege(2));
  ip.Clear();
  EXPECT_EQ(ip.ObjPrivs().Count(), 0);
  EXPECT_EQ(ip.ObjPrivs().PrivilegeMask(), 0u);
  EXPECT_EQ(ip.SysPrivs().PrivilegeMask(), 0u);
}
