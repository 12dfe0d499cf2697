#include "engine/access/vrkSecurity.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstring>

#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkDataBaseInfo.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkConst.h"
#include "engine/core/base/vrkCrypt.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

namespace {

constexpr const char* kAdminGroup = "administrators";
constexpr const char* kAdminUser = "administrator";
constexpr size_t kMinNameChars = 2, kMaxNameChars = 30;
constexpr uint32_t kRowsMagic = 0x53454331;  // "SEC1"

std::string Caller(const char* Routine) { return std::string("TSecurityManager.") + Routine; }

std::string Upper(std::string S) {
  for (auto& c : S)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return S;
}

std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '"') {
      if (quoted && i + 1 < Text.size() && Text[i + 1] == '"') {
        cur += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if ((c == ',' || c == ';') && !quoted) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string CommaText(const std::vector<std::string>& Items) {
  std::string out;
  for (const auto& s : Items) {
    if (!out.empty()) out += ',';
    if (s.find_first_of(" ,\"") != std::string::npos) {
      out += '"';
      for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      out += '"';
    } else {
      out += s;
    }
  }
  return out;
}

std::array<int32_t, 5> WordsOf(const uint8_t* Bytes) {
  std::array<int32_t, 5> w{};
  for (int i = 0; i < 5; ++i)
    w[i] = static_cast<int32_t>((static_cast<uint32_t>(Bytes[4 * i]) << 24) | (Bytes[4 * i + 1] << 16) |
                                (Bytes[4 * i + 2] << 8) | Bytes[4 * i + 3]);
  return w;
}

bool SameWords(const std::array<int32_t, 5>& A, const std::array<int32_t, 5>& B) {
  return CRYPTO_memcmp(A.data(), B.data(), sizeof(int32_t) * 5) == 0;
}

// Length-prefixed binary rows.
class TWriter {
public:
  void U32(uint32_t V) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(V >> (8 * i));
  }
  void I32(int32_t V) { U32(static_cast<uint32_t>(V)); }
  void F64(double V) {
    char b[8];
    std::memcpy(b, &V, 8);
    s.append(b, 8);
  }
  void Str(const std::string& V) {
    U32(static_cast<uint32_t>(V.size()));
    s += V;
  }
  std::string s;
};

class TReader {
public:
  explicit TReader(const std::string& S) : s_(S) {}
  bool U32(uint32_t& V) {
    if (s_.size() - p_ < 4) return false;
    V = 0;
    for (int i = 0; i < 4; ++i) V |= static_cast<uint32_t>(static_cast<uint8_t>(s_[p_ + i])) << (8 * i);
    p_ += 4;
    return true;
  }
  bool I32(int32_t& V) {
    uint32_t u;
    if (!U32(u)) return false;
    V = static_cast<int32_t>(u);
    return true;
  }
  bool Bool(bool& V) {
    uint32_t u;
    if (!U32(u) || u > 1) return false;
    V = u == 1;
    return true;
  }
  bool F64(double& V) {
    if (s_.size() - p_ < 8) return false;
    std::memcpy(&V, s_.data() + p_, 8);
    p_ += 8;
    return true;
  }
  bool Str(std::string& V) {
    uint32_t n;
    if (!U32(n) || s_.size() - p_ < n) return false;
    V = s_.substr(p_, n);
    p_ += n;
    return true;
  }
  bool AtEnd() const { return p_ == s_.size(); }

private:
  const std::string& s_;
  size_t p_ = 0;
};

}  // namespace

// ---- Rows --------------------------------------------------------------------------------------

std::string TSecurityRows::Serialize() const {
  TWriter w;
  w.U32(kRowsMagic);
  w.I32(NextGroupID);
  w.I32(NextUserID);
  w.U32(static_cast<uint32_t>(Groups.size()));
  for (const auto& g : Groups) {
    w.I32(g.GroupID);
    w.Str(g.GroupName);
  }
  w.U32(static_cast<uint32_t>(Users.size()));
  for (const auto& u : Users) {
    w.I32(u.UserID);
    w.Str(u.UserName);
    for (int32_t p : u.Pwd) w.I32(p);
    w.I32(u.GroupID);
    w.F64(u.DateCreated);
    w.F64(u.DateLastModified);
    w.F64(u.DateLastPWordChange);
  }
  w.U32(static_cast<uint32_t>(ObjPrivs.size()));
  for (const auto& o : ObjPrivs) {
    w.I32(o.GroupID);
    w.I32(o.ObjectType);
    w.I32(o.ObjectID);
    w.I32(o.PrivilegeID);
    w.U32(o.All);
    w.Str(o.Fields);
    w.U32(o.GrantOption);
  }
  w.U32(static_cast<uint32_t>(SysPrivs.size()));
  for (const auto& s : SysPrivs) {
    w.I32(s.GroupID);
    w.I32(s.PrivilegeID);
    w.U32(s.GrantOption);
  }
  return w.s;
}

bool TSecurityRows::Deserialize(const std::string& Data) {
  TReader r(Data);
  TSecurityRows rows;
  uint32_t magic = 0, n = 0;
  if (!r.U32(magic) || magic != kRowsMagic || !r.I32(rows.NextGroupID) || !r.I32(rows.NextUserID)) return false;
  if (!r.U32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    TGroup g;
    if (!r.I32(g.GroupID) || !r.Str(g.GroupName)) return false;
    rows.Groups.push_back(g);
  }
  if (!r.U32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    TUser u;
    if (!r.I32(u.UserID) || !r.Str(u.UserName)) return false;
    for (auto& p : u.Pwd)
      if (!r.I32(p)) return false;
    if (!r.I32(u.GroupID) || !r.F64(u.DateCreated) || !r.F64(u.DateLastModified) || !r.F64(u.DateLastPWordChange))
      return false;
    rows.Users.push_back(u);
  }
  if (!r.U32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    TObjPriv o;
    if (!r.I32(o.GroupID) || !r.I32(o.ObjectType) || !r.I32(o.ObjectID) || !r.I32(o.PrivilegeID) || !r.Bool(o.All) ||
        !r.Str(o.Fields) || !r.Bool(o.GrantOption))
      return false;
    rows.ObjPrivs.push_back(o);
  }
  if (!r.U32(n)) return false;
  for (uint32_t i = 0; i < n; ++i) {
    TSysPriv s;
    if (!r.I32(s.GroupID) || !r.I32(s.PrivilegeID) || !r.Bool(s.GrantOption)) return false;
    rows.SysPrivs.push_back(s);
  }
  if (!r.AtEnd()) return false;
  *this = std::move(rows);
  return true;
}

// ---- Digests -------------------------------------------------------------------------------------

std::array<int32_t, 5> PasswordWords(const std::string& Password, const std::string& UserName,
                                     double DateLastPWordChange) {
  std::string salt = UserName;
  salt += '\0';
  char date[8];
  std::memcpy(date, &DateLastPWordChange, 8);
  salt.append(date, 8);
  uint8_t out[20];
  if (PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        kPasswordIterations, EVP_sha256(), sizeof out, out) != 1)
    RaiseDatabaseError(err::InternalError, "TSecurityManager.StorePassword", "Password digest failed");
  return WordsOf(out);
}

std::array<int32_t, 5> LegacyPasswordWords(const std::string& Bytes) {
  TSha1Digest d;
  SHA1OfString(Bytes, d);
  return WordsOf(d.data());
}

bool Utf8ToCp1252(const std::string& Text, std::string& Out) {
  static const char16_t high[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  Out.clear();
  for (char16_t c : Utf8ToUtf16(Text)) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      Out += static_cast<char>(c);
      continue;
    }
    const char16_t* hit = c ? std::find(high, high + 32, c) : high + 32;
    if (hit == high + 32) return false;
    Out += static_cast<char>(0x80 + (hit - high));
  }
  return true;
}

// ---- Manager ---------------------------------------------------------------------------------------

double TSecurityManager::Now() const {
  if (Clock) return Clock();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() / 86400.0 + 25569.0;
}

void TSecurityManager::Open() { open_ = true; }

void TSecurityManager::Close() {
  ClearLogon();
  open_ = false;
}

void TSecurityManager::CheckIsOpen(const char* Routine) const {
  if (!open_) RaiseDatabaseError(err::InternalError, Caller(Routine), "The security manager is not active");
}

void TSecurityManager::ClearLogon() {
  user_.clear();
  groupName_.clear();
  groupID_ = 0;
  loggedOn_ = false;
  sysPrivs_.clear();
}

bool TSecurityManager::IsAdministrator() const { return loggedOn_ && SameText(groupName_, kAdminGroup); }

TSecurityRows TSecurityManager::ReadRows() {
  TSecurityRows rows;
  std::string data = db_.ReadSecurityData();
  if (!data.empty() && !rows.Deserialize(data))
    RaiseDatabaseError(err::InternalError, Caller("ReadRows"), "The security tables could not be read");
  return rows;
}

void TSecurityManager::WriteRows(const TSecurityRows& Rows, const char* Routine) {
  (void)Routine;
  db_.WriteSecurityData(Rows.Serialize());
}

void TSecurityManager::CheckPermission(TSystemPrivilegeType Needed, const char* Routine) {
  CheckIsOpen(Routine);
  if (IsAdministrator()) return;
  if (!HasSystemPrivilege(Needed)) RaiseDatabaseError(err::NoPrivilege, Caller(Routine));
}

bool TSecurityManager::HasSystemPrivilege(TSystemPrivilegeType Privilege) {
  if (IsAdministrator()) return true;
  const uint32_t bit = SystemPrivilegeToID(Privilege);
  for (const auto& s : sysPrivs_)
    if (static_cast<uint32_t>(s.PrivilegeID) == bit) return true;
  return false;
}

// Only members of the administrators group manage its members.
void TSecurityManager::CheckAdminMembership(const TSecurityRows& Rows, int32_t GroupID, const char* Routine) {
  for (const auto& g : Rows.Groups)
    if (g.GroupID == GroupID && SameText(g.GroupName, kAdminGroup) && !IsAdministrator())
      RaiseDatabaseError(err::NoPrivilege, Caller(Routine));
}

void TSecurityManager::ValidateGroupName(const std::string& Name) const {
  size_t n = Utf8ToUtf16(Name).size();
  if (n < kMinNameChars || n > kMaxNameChars)
    RaiseDatabaseErrorFmt(9605, Caller("ValidateGroupName"), ResText(rs::StrLengthOutOfRange),
                          {Name, static_cast<int>(kMinNameChars), static_cast<int>(kMaxNameChars)});
}

void TSecurityManager::ValidateUserName(const std::string& Name) const {
  size_t n = Utf8ToUtf16(Name).size();
  if (n < kMinNameChars || n > kMaxNameChars)
    RaiseDatabaseErrorFmt(9605, Caller("ValidateUserName"), ResText(rs::StrLengthOutOfRange),
                          {Name, static_cast<int>(kMinNameChars), static_cast<int>(kMaxNameChars)});
}

void TSecurityManager::StorePassword(TSecurityRows::TUser& User, const std::string& Password) {
  // To the millisecond, as a DateTime column stores it: the salt is the stored value.
  const double now = std::round(Now() * 86400000.0) / 86400000.0;
  User.DateLastModified = now;
  User.DateLastPWordChange = now;
  User.Pwd = PasswordWords(Password, User.UserName, now);
}

bool TSecurityManager::CheckPassword(TSecurityRows::TUser& User, const std::string& Password, bool& Rewrite) {
  Rewrite = false;
  if (SameWords(User.Pwd, PasswordWords(Password, User.UserName, User.DateLastPWordChange))) return true;
  bool legacy = SameWords(User.Pwd, LegacyPasswordWords(Password));
  std::string cp;
  if (!legacy && SameText(LegacyCodePage, "Windows-1252") && Utf8ToCp1252(Password, cp))
    legacy = SameWords(User.Pwd, LegacyPasswordWords(cp));
  Rewrite = legacy;
  return legacy;
}

bool TSecurityManager::Logon(const std::string& UserName, const std::string& Password, const std::string& DatabaseName) {
  const std::string caller = Caller("Logon");
  CheckIsOpen("Logon");
  ClearLogon();
  TSecurityRows rows = ReadRows();
  auto user = std::find_if(rows.Users.begin(), rows.Users.end(), [&](const auto& U) { return SameText(U.UserName, UserName); });
  if (user == rows.Users.end()) {
    const bool adminGroupExists = std::any_of(rows.Groups.begin(), rows.Groups.end(),
                                              [](const auto& G) { return SameText(G.GroupName, kAdminGroup); });
    // The first administrator, only while no user exists at all.
    if (UserName == kAdminUser && !adminGroupExists && rows.Users.empty() &&
        CRYPTO_memcmp(Password.data(), InitialAdminPassword.data(), Password.size()) == 0 &&
        Password.size() == InitialAdminPassword.size()) {
      TSecurityRows::TGroup g{rows.NextGroupID++, kAdminGroup};
      rows.Groups.push_back(g);
      TSecurityRows::TUser u;
      u.UserID = rows.NextUserID++;
      u.UserName = kAdminUser;
      u.GroupID = g.GroupID;
      StorePassword(u, Password);
      u.DateCreated = u.DateLastModified;
      rows.Users.push_back(u);
      WriteRows(rows, "Logon");
      user_ = kAdminUser;
      groupName_ = kAdminGroup;
      groupID_ = g.GroupID;
      database_ = DatabaseName;
      loggedOn_ = true;
      return true;
    }
    RaiseDatabaseError(10036, caller);
  }
  bool rewrite = false;
  if (!CheckPassword(*user, Password, rewrite)) RaiseDatabaseError(10036, caller);
  if (UserName != kAdminUser && PasswordAge >= 1 && user->DateLastPWordChange + PasswordAge < Now())
    RaiseDatabaseError(10036, caller, ResText(rs::PasswordExpired));
  if (rewrite) {
    StorePassword(*user, Password);
    WriteRows(rows, "Logon");
  }
  user_ = user->UserName;
  groupID_ = user->GroupID;
  groupName_.clear();
  for (const auto& g : rows.Groups)
    if (g.GroupID == groupID_) groupName_ = g.GroupName;
  database_ = DatabaseName;
  loggedOn_ = true;
  LoadPrivileges(rows);
  return true;
}

void TSecurityManager::LoadPrivileges(const TSecurityRows& Rows) {
  sysPrivs_.clear();
  if (IsAdministrator()) return;
  for (const auto& s : Rows.SysPrivs)
    if (s.GroupID == groupID_) sysPrivs_.push_back(s);
}

int32_t TSecurityManager::GetGroupIDFromName(const std::string& Name) {
  for (const auto& g : ReadRows().Groups)
    if (SameText(g.GroupName, Name)) return g.GroupID;
  return 0;
}

std::string TSecurityManager::GetGroupNameFromID(int32_t ID) {
  for (const auto& g : ReadRows().Groups)
    if (g.GroupID == ID) return g.GroupName;
  return {};
}

int32_t TSecurityManager::AddGroup(const std::string& GroupName) {
  CheckPermission(spEditGroups, "AddGroup");
  ValidateGroupName(GroupName);
  TSecurityRows rows = ReadRows();
  for (const auto& g : rows.Groups)
    if (SameText(g.GroupName, GroupName)) RaiseDatabaseError(err::ObjectExists, Caller("AddGroup"), GroupName);
  if (SameText(GroupName, kAdminGroup)) RaiseDatabaseError(err::ObjectExists, Caller("AddGroup"), GroupName);
  int32_t id = rows.NextGroupID++;
  rows.Groups.push_back({id, GroupName});
  WriteRows(rows, "AddGroup");
  return id;
}

int32_t TSecurityManager::RenameGroup(const std::string& OldName, const std::string& NewName) {
  const std::string caller = Caller("RenameGroup");
  CheckPermission(spEditGroups, "RenameGroup");
  ValidateGroupName(NewName);
  if (SameText(OldName, kAdminGroup)) RaiseDatabaseError(10123, caller, kAdminGroup);
  if (SameText(NewName, kAdminGroup)) RaiseDatabaseError(err::ObjectExists, caller, NewName);
  TSecurityRows rows = ReadRows();
  TSecurityRows::TGroup* target = nullptr;
  for (auto& g : rows.Groups) {
    if (SameText(g.GroupName, OldName)) target = &g;
    else if (SameText(g.GroupName, NewName)) RaiseDatabaseError(err::ObjectExists, caller, NewName);
  }
  if (!target) RaiseDatabaseError(err::ObjectNotFound, caller, OldName);
  target->GroupName = NewName;
  int32_t id = target->GroupID;
  WriteRows(rows, "RenameGroup");
  if (groupID_ == id) groupName_ = NewName;
  return id;
}

bool TSecurityManager::DeleteGroup(const std::string& GroupName) {
  const std::string caller = Caller("DeleteGroup");
  CheckPermission(spEditGroups, "DeleteGroup");
  if (SameText(GroupName, kAdminGroup)) RaiseDatabaseError(10124, caller, kAdminGroup);
  TSecurityRows rows = ReadRows();
  auto g = std::find_if(rows.Groups.begin(), rows.Groups.end(), [&](const auto& G) { return SameText(G.GroupName, GroupName); });
  if (g == rows.Groups.end()) RaiseDatabaseError(err::ObjectNotFound, caller, GroupName);
  if (db_.InTransaction()) RaiseDatabaseError(10122, caller);
  const int32_t id = g->GroupID;
  rows.Groups.erase(g);
  std::erase_if(rows.ObjPrivs, [id](const auto& R) { return R.GroupID == id; });
  std::erase_if(rows.SysPrivs, [id](const auto& R) { return R.GroupID == id; });
  std::erase_if(rows.Users, [id](const auto& R) { return R.GroupID == id; });
  // One write: the group goes with all its rows, or nothing changes.
  WriteRows(rows, "DeleteGroup");
  return true;
}

void TSecurityManager::AddUser(const std::string& UserName, const std::string& Password, const std::string& GroupName) {
  const std::string caller = Caller("AddUser");
  CheckPermission(spEditUsers, "AddUser");
  ValidateUserName(UserName);
  TSecurityRows rows = ReadRows();
  for (const auto& u : rows.Users)
    if (SameText(u.UserName, UserName)) RaiseDatabaseError(err::ObjectExists, caller, UserName);
  auto g = std::find_if(rows.Groups.begin(), rows.Groups.end(), [&](const auto& G) { return SameText(G.GroupName, GroupName); });
  if (g == rows.Groups.end()) RaiseDatabaseError(err::ObjectNotFound, caller, GroupName);
  CheckAdminMembership(rows, g->GroupID, "AddUser");
  TSecurityRows::TUser u;
  u.UserID = rows.NextUserID++;
  u.UserName = UserName;
  u.GroupID = g->GroupID;
  StorePassword(u, Password);
  u.DateCreated = u.DateLastModified;
  rows.Users.push_back(u);
  WriteRows(rows, "AddUser");
}

void TSecurityManager::DeleteUser(const std::string& UserName) {
  CheckPermission(spEditUsers, "DeleteUser");
  TSecurityRows rows = ReadRows();
  auto u = std::find_if(rows.Users.begin(), rows.Users.end(), [&](const auto& U) { return SameText(U.UserName, UserName); });
  if (u == rows.Users.end()) return;
  CheckAdminMembership(rows, u->GroupID, "DeleteUser");
  const int32_t group = u->GroupID;
  if (std::count_if(rows.Users.begin(), rows.Users.end(), [group](const auto& U) { return U.GroupID == group; }) == 1 &&
      SameText(GetGroupNameFromID(group), kAdminGroup))
    RaiseDatabaseError(10124, Caller("DeleteUser"), UserName);
  rows.Users.erase(u);
  WriteRows(rows, "DeleteUser");
}

void TSecurityManager::ChangePassword(const std::string& UserName, const std::string& NewPassword) {
  const std::string caller = Caller("ChangePassword");
  CheckIsOpen("ChangePassword");
  const bool self = loggedOn_ && SameText(UserName, user_);
  if (!self) CheckPermission(spEditUsers, "ChangePassword");
  TSecurityRows rows = ReadRows();
  auto u = std::find_if(rows.Users.begin(), rows.Users.end(), [&](const auto& U) { return SameText(U.UserName, UserName); });
  if (u == rows.Users.end()) RaiseDatabaseError(err::ObjectNotFound, caller, UserName);
  if (!self) CheckAdminMembership(rows, u->GroupID, "ChangePassword");
  StorePassword(*u, NewPassword);
  WriteRows(rows, "ChangePassword");
}

void TSecurityManager::ListGroupNames(std::vector<std::string>& List) {
  CheckPermission(spViewGroups, "ListGroupNames");
  TSecurityRows rows = ReadRows();
  std::vector<std::string> names;
  for (const auto& g : rows.Groups) names.push_back(g.GroupName);
  std::sort(names.begin(), names.end(), [](const auto& A, const auto& B) { return Upper(A) < Upper(B); });
  List.insert(List.end(), names.begin(), names.end());
}

void TSecurityManager::ListUserNames(const std::string& GroupName, std::vector<std::string>& List) {
  CheckPermission(spViewUsers, "ListUserNames");
  int32_t id = GetGroupIDFromName(GroupName);
  if (id == 0) RaiseDatabaseError(err::ObjectNotFound, Caller("ListUserNames"), GroupName);
  std::vector<std::string> names;
  for (const auto& u : ReadRows().Users)
    if (u.GroupID == id) names.push_back(u.UserName);
  std::sort(names.begin(), names.end(), [](const auto& A, const auto& B) { return Upper(A) < Upper(B); });
  List.insert(List.end(), names.begin(), names.end());
}

std::string TSecurityManager::NamesToIDs(const std::string& Table, const std::vector<std::string>& Names, bool& All) {
  TTableDef def;
  db_.GetTableDef(Table, false, def);
  std::vector<std::string> ids;
  int32_t fields = 0, listed = 0;
  for (int32_t i = 0; i < def.InternalFields->Count(); ++i) {
    const auto* f = def.InternalFields->GetItem(i);
    if (f->FieldName.empty() || f->Hidden) continue;
    ++fields;
    for (const auto& n : Names) {
      if (SameText(n, f->FieldName)) {
        ids.push_back(std::to_string(f->FieldGeneratorID));
        ++listed;
        break;
      }
    }
  }
  All = fields > 0 && listed == fields;
  return All ? std::string(kAllObjects) : CommaText(ids);
}

std::vector<std::string> TSecurityManager::IDsToNames(const std::string& Table, const std::string& IDs) {
  TTableDef def;
  db_.GetTableDef(Table, false, def);
  std::vector<std::string> names;
  for (const auto& id : SplitList(IDs))
    for (int32_t i = 0; i < def.InternalFields->Count(); ++i) {
      const auto* f = def.InternalFields->GetItem(i);
      if (std::to_string(f->FieldGeneratorID) == id) names.push_back(Upper(f->FieldName));
    }
  return names;
}

void TSecurityManager::GetPrivileges(uint8_t ObjectType, const std::string& ObjectName, TPrivileges& Privileges) {
  CheckIsOpen("GetPrivileges");
  if (!SameText(Privileges.GroupName(), groupName_)) CheckPermission(spViewGroups, "GetPrivileges");
  const std::string name = ObjectName.empty() || ObjectName == "*" ? std::string(kAllObjects) : ObjectName;
  Privileges.ObjectPrivileges().Clear();
  Privileges.SystemPrivileges().Clear();
  if (SameText(Privileges.GroupName(), kAdminGroup)) {
    for (TObjectPrivilegeType p = opCreateObject; p <= opUpdateData; ++p) {
      TObjectPrivilege* o = Privileges.ObjectPrivileges().Add();
      o->SetObjectType(kObjectTypeTable);
      o->SetObjectName(name);
      o->SetPrivilege(p);
      o->SetFields(std::string(kAllObjects));
    }
    for (TSystemPrivilegeType p = spViewUsers; p <= spEditGroups; ++p) Privileges.SystemPrivileges().Add()->SetPrivilege(p);
    return;
  }
  TSecurityRows rows = ReadRows();
  int32_t group = 0;
  for (const auto& g : rows.Groups)
    if (SameText(g.GroupName, Privileges.GroupName())) group = g.GroupID;
  const bool all = SameText(name, kAllObjects);
  const int32_t objectID = all ? 0 : db_.GetObjectID(name);
  for (const auto& r : rows.ObjPrivs) {
    if (r.GroupID != group || (!all && (r.ObjectType != ObjectType || r.ObjectID != objectID))) continue;
    TObjectPrivilege* o = Privileges.ObjectPrivileges().Add();
    o->SetObjectType(kObjectTypeTable);
    std::string objName = r.ObjectID == 0 ? std::string(kAllObjects) : db_.GetObjectName(r.ObjectID);
    o->SetObjectName(objName);
    o->SetPrivilege(ObjectPrivilegeFromID(static_cast<uint32_t>(r.PrivilegeID)));
    if (r.All || r.ObjectID == 0) o->SetFields(std::string(kAllObjects));
    else o->SetFields(CommaText(IDsToNames(objName, r.Fields)));
  }
  for (const auto& s : rows.SysPrivs)
    if (s.GroupID == group)
      Privileges.SystemPrivileges().Add()->SetPrivilege(SystemPrivilegeFromID(static_cast<uint32_t>(s.PrivilegeID)));
}

void TSecurityManager::SetPrivileges(const TPrivileges& Privileges, bool ReplaceAll) {
  const std::string caller = Caller("SetPrivileges");
  CheckIsOpen("SetPrivileges");
  if (!IsAdministrator()) RaiseDatabaseError(err::NoPrivilege, caller);
  if (SameText(Privileges.GroupName(), kAdminGroup)) RaiseDatabaseError(10123, caller, kAdminGroup);
  TSecurityRows rows = ReadRows();
  int32_t group = 0;
  for (const auto& g : rows.Groups)
    if (SameText(g.GroupName, Privileges.GroupName())) group = g.GroupID;
  if (group == 0) RaiseDatabaseError(err::ObjectNotFound, caller, Privileges.GroupName());
  if (ReplaceAll) {
    std::erase_if(rows.ObjPrivs, [group](const auto& R) { return R.GroupID == group; });
    std::erase_if(rows.SysPrivs, [group](const auto& R) { return R.GroupID == group; });
  }
  const TObjectPrivileges& objs = Privileges.ObjectPrivileges();
  for (int32_t i = 0; i < objs.Count(); ++i) {
    const TObjectPrivilege* p = objs.GetItem(i);
    TSecurityRows::TObjPriv row;
    row.GroupID = group;
    row.PrivilegeID = static_cast<int32_t>(ObjectPrivilegeToID(p->Privilege()));
    const bool allObjects = SameText(p->ObjectName(), kAllObjects) || p->ObjectName() == "*";
    row.ObjectID = allObjects ? 0 : db_.GetObjectID(p->ObjectName());
    if (row.ObjectID == 0 || p->Privilege() == opCreateObject) {
      row.ObjectID = 0;
      row.All = true;
    } else if ((p->Privilege() != opReadData && p->Privilege() != opUpdateData) || SameText(p->Fields(), kAllObjects)) {
      row.All = true;
    } else {
      bool every = false;
      row.Fields = NamesToIDs(p->ObjectName(), SplitList(p->Fields()), every);
      row.All = every;
      if (every) row.Fields.clear();
    }
    auto same = std::find_if(rows.ObjPrivs.begin(), rows.ObjPrivs.end(), [&](const auto& R) {
      return R.GroupID == row.GroupID && R.ObjectType == row.ObjectType && R.ObjectID == row.ObjectID &&
             R.PrivilegeID == row.PrivilegeID;
    });
    if (same != rows.ObjPrivs.end()) *same = row;
    else rows.ObjPrivs.push_back(row);
  }
  const TSystemPrivileges& syss = Privileges.SystemPrivileges();
  for (int32_t i = 0; i < syss.Count(); ++i) {
    TSecurityRows::TSysPriv row{group, static_cast<int32_t>(SystemPrivilegeToID(syss.GetItem(i)->Privilege())), false};
    auto same = std::find_if(rows.SysPrivs.begin(), rows.SysPrivs.end(),
                             [&](const auto& R) { return R.GroupID == group && R.PrivilegeID == row.PrivilegeID; });
    if (same == rows.SysPrivs.end()) rows.SysPrivs.push_back(row);
  }
  WriteRows(rows, "SetPrivileges");
}

}  // namespace sarnov
