// Users, groups and privileges of a secured database: logon (salted PBKDF2 digests; legacy
// SHA-1 rows are accepted once and rewritten), the permission rule of the administration
// calls, name rules, groups, users and privileges with field lists kept as field generator
// ids. Users and groups guard access through the engine, not against a holder of the file
// and its key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/base/vrkPrivileges.h"

namespace sarnov {

class TVrkDataBase;

// The rows of the four security tables.
struct TSecurityRows {
  struct TGroup {
    int32_t GroupID = 0;
    std::string GroupName;
  };
  struct TUser {
    int32_t UserID = 0;
    std::string UserName;
    std::array<int32_t, 5> Pwd{};
    int32_t GroupID = 0;
    double DateCreated = 0, DateLastModified = 0, DateLastPWordChange = 0;
  };
  struct TObjPriv {
    int32_t GroupID = 0, ObjectType = 1, ObjectID = 0, PrivilegeID = 0;
    bool All = false;
    std::string Fields;  // comma text of field generator ids; empty with All
    bool GrantOption = false;
  };
  struct TSysPriv {
    int32_t GroupID = 0, PrivilegeID = 0;
    bool GrantOption = false;
  };
  std::vector<TGroup> Groups;
  std::vector<TUser> Users;
  std::vector<TObjPriv> ObjPrivs;
  std::vector<TSysPriv> SysPrivs;
  int32_t NextGroupID = 1, NextUserID = 1;

  std::string Serialize() const;
  // False when Data is not a well-formed set of rows.
  bool Deserialize(const std::string& Data);
};

constexpr int kPasswordIterations = 100000;
// The five stored words of a password: PBKDF2-HMAC-SHA256 of the UTF-8 password, salted with
// the user name, a zero byte and the 8 bytes of DateLastPWordChange; the first 20 bytes as
// big-endian words.
std::array<int32_t, 5> PasswordWords(const std::string& Password, const std::string& UserName,
                                     double DateLastPWordChange);
// The unsalted SHA-1 words of older files (Bytes: the password's bytes as they stored them).
std::array<int32_t, 5> LegacyPasswordWords(const std::string& Bytes);
// UTF-8 to Windows-1252; false when a character has no byte there.
bool Utf8ToCp1252(const std::string& Text, std::string& Out);

class TSecurityManager {
public:
  explicit TSecurityManager(TVrkDataBase& Database) : db_(Database) {}

  void Open();
  void Close();
  bool IsOpen() const { return open_; }
  void CheckIsOpen(const char* Routine) const;

  bool Logon(const std::string& UserName, const std::string& Password, const std::string& DatabaseName);
  void ClearLogon();
  bool LoggedOn() const { return loggedOn_; }
  const std::string& CurrentUser() const { return user_; }
  const std::string& CurrentGroupName() const { return groupName_; }
  bool IsAdministrator() const;

  int32_t AddGroup(const std::string& GroupName);
  int32_t RenameGroup(const std::string& OldName, const std::string& NewName);
  bool DeleteGroup(const std::string& GroupName);
  void AddUser(const std::string& UserName, const std::string& Password, const std::string& GroupName);
  void DeleteUser(const std::string& UserName);
  void ChangePassword(const std::string& UserName, const std::string& NewPassword);
  void ListGroupNames(std::vector<std::string>& List);
  void ListUserNames(const std::string& GroupName, std::vector<std::string>& List);
  void GetPrivileges(uint8_t ObjectType, const std::string& ObjectName, TPrivileges& Privileges);
  void SetPrivileges(const TPrivileges& Privileges, bool ReplaceAll);
  bool HasSystemPrivilege(TSystemPrivilegeType Privilege);
  int32_t GetGroupIDFromName(const std::string& Name);
  std::string GetGroupNameFromID(int32_t ID);
  void ValidateGroupName(const std::string& Name) const;
  void ValidateUserName(const std::string& Name) const;

  // Days; 0: passwords never expire.
  int PasswordAge = 0;
  // Settings with their defaults: the first administrator's password and the code page of
  // legacy digests.
  std::string InitialAdminPassword = "vintol";
  std::string LegacyCodePage = "Windows-1252";
  // Injected clock (days since 1899-12-30); the system clock when empty.
  double (*Clock)() = nullptr;

  // Rows for tests and the database's own use.
  TSecurityRows ReadRows();

private:
  double Now() const;
  void WriteRows(const TSecurityRows& Rows, const char* Routine);
  void CheckPermission(TSystemPrivilegeType Needed, const char* Routine);
  void CheckAdminMembership(const TSecurityRows& Rows, int32_t GroupID, const char* Routine);
  bool CheckPassword(TSecurityRows::TUser& User, const std::string& Password, bool& Rewrite);
  void StorePassword(TSecurityRows::TUser& User, const std::string& Password);
  void LoadPrivileges(const TSecurityRows& Rows);
  std::string NamesToIDs(const std::string& Table, const std::vector<std::string>& Names, bool& All);
  std::vector<std::string> IDsToNames(const std::string& Table, const std::string& IDs);

  TVrkDataBase& db_;
  bool open_ = false, loggedOn_ = false;
  std::string user_, groupName_, database_;
  int32_t groupID_ = 0;
  std::vector<TSecurityRows::TSysPriv> sysPrivs_;
};

}  // namespace sarnov
