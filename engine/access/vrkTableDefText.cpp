#include "engine/access/vrkTableDefText.h"

#include <charconv>
#include <cstdio>

#include "engine/access/vrkDataBaseInfo.h"
#include "engine/access/vrkTableDefBuild.h"
#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

TFormValue::TFormValue() = default;
TFormValue::TFormValue(const TFormValue&) = default;
TFormValue::TFormValue(TFormValue&&) noexcept = default;
TFormValue& TFormValue::operator=(const TFormValue&) = default;
TFormValue& TFormValue::operator=(TFormValue&&) noexcept = default;
TFormValue::~TFormValue() = default;

namespace {

constexpr const char* kCaller = "TVrkDataBase.InternalGetTableDef";
constexpr const char* kUnreadable = "Internal error - the table definition could not be read";
constexpr int kMaxDepth = 8;

[[noreturn]] void Unreadable(const char* Caller) { RaiseDatabaseError(err::InternalError, Caller, kUnreadable); }

const char* const kSortNames[2] = {"soANSI", "soASCII"};
const char* const kEncNames[3] = {"encNone", "encWeak", "encStrong"};

class TFormParser {
public:
  TFormParser(const std::string& Text, const char* Caller, const char* Message)
      : s_(Text), caller_(Caller), message_(Message ? Message : kUnreadable) {}

  TFormObject Object() {
    TFormObject o;
    if (!SameText(Word(), "object")) Fail();
    o.Name = Word();
    SkipSpace();
    if (Peek() == ':') {
      ++p_;
      o.ClassName = Word();
    } else {
      o.ClassName = o.Name;
      o.Name.clear();
    }
    o.Props = Props(0);
    if (!SameText(Word(), "end")) Fail();
    SkipSpace();
    if (p_ != s_.size()) Fail();
    return o;
  }

private:
  [[noreturn]] void Fail() { RaiseDatabaseError(err::InternalError, caller_, message_); }

  void SkipSpace() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
  }
  char Peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  static bool IdentChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  }
  std::string Word() {
    SkipSpace();
    size_t start = p_;
    while (p_ < s_.size() && IdentChar(s_[p_])) ++p_;
    if (start == p_) Fail();
    return s_.substr(start, p_ - start);
  }
  bool AtWord(const char* W) {
    SkipSpace();
    size_t save = p_;
    size_t start = p_;
    while (p_ < s_.size() && IdentChar(s_[p_])) ++p_;
    bool hit = SameText(s_.substr(start, p_ - start), W);
    if (!hit) p_ = save;
    return hit;
  }

  std::vector<std::pair<std::string, TFormValue>> Props(int Depth) {
    if (Depth > kMaxDepth) Fail();
    std::vector<std::pair<std::string, TFormValue>> props;
    for (;;) {
      SkipSpace();
      size_t save = p_;
      if (AtWord("end")) {
        p_ = save;
        return props;
      }
      std::string name = Word();
      SkipSpace();
      if (Peek() != '=') Fail();
      ++p_;
      props.emplace_back(name, Value(Depth));
    }
  }

  TFormValue Value(int Depth) {
    SkipSpace();
    TFormValue v;
    char c = Peek();
    if (c == '\'' || c == '#') {
      v.Kind = TFormValue::vkString;
      v.Text = StringValue();
    } else if (c == '<') {
      ++p_;
      v.Kind = TFormValue::vkCollection;
      for (;;) {
        SkipSpace();
        if (Peek() == '>') {
          ++p_;
          break;
        }
        if (!AtWord("item")) Fail();
        v.Items.push_back(Props(Depth + 1));
        if (!AtWord("end")) Fail();
      }
    } else if (c == '(') {
      ++p_;
      v.Kind = TFormValue::vkList;
      for (;;) {
        SkipSpace();
        if (Peek() == ')') {
          ++p_;
          break;
        }
        if (Peek() != '\'' && Peek() != '#') Fail();
        v.Set.push_back(StringValue());
      }
    } else if (c == '[') {
      ++p_;
      v.Kind = TFormValue::vkSet;
      for (;;) {
        SkipSpace();
        if (Peek() == ']') {
          ++p_;
          break;
        }
        if (!v.Set.empty()) {
          if (Peek() != ',') Fail();
          ++p_;
        }
        v.Set.push_back(Word());
      }
    } else if (c == '{') {
      ++p_;
      v.Kind = TFormValue::vkBinary;
      for (;;) {
        SkipSpace();
        char h = Peek();
        if (h == '}') {
          ++p_;
          break;
        }
        int hi = HexDigit(h), lo = p_ + 1 < s_.size() ? HexDigit(s_[p_ + 1]) : -1;
        if (hi < 0 || lo < 0) Fail();
        v.Text += static_cast<char>(hi * 16 + lo);
        p_ += 2;
      }
    } else if (c == '-' || c == '+' || (c >= '0' && c <= '9')) {
      v.Kind = TFormValue::vkNumber;
      size_t start = p_++;
      while (p_ < s_.size() && (IdentChar(s_[p_]) || ((s_[p_] == '-' || s_[p_] == '+') && (s_[p_ - 1] == 'E' || s_[p_ - 1] == 'e'))))
        ++p_;
      v.Text = s_.substr(start, p_ - start);
    } else {
      v.Kind = TFormValue::vkIdent;
      v.Text = Word();
    }
    return v;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Runs of '...' and #nnn, optionally joined across lines with '+'.
  std::string StringValue() {
    std::u16string u;
    for (;;) {
      char c = Peek();
      if (c == '\'') {
        ++p_;
        std::string run;
        for (;;) {
          if (p_ >= s_.size() || s_[p_] == '\n' || s_[p_] == '\r') Fail();
          if (s_[p_] == '\'') {
            if (p_ + 1 < s_.size() && s_[p_ + 1] == '\'') {
              run += '\'';
              p_ += 2;
              continue;
            }
            ++p_;
            break;
          }
          run += s_[p_++];
        }
        u += Utf8ToUtf16(run);
      } else if (c == '#') {
        ++p_;
        size_t start = p_;
        uint32_t n = 0;
        while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9' && p_ - start < 6) n = n * 10 + (s_[p_++] - '0');
        if (start == p_ || n > 0xFFFF) Fail();
        u.push_back(static_cast<char16_t>(n));
      } else {
        size_t save = p_;
        SkipSpace();
        if (Peek() == '+') {
          ++p_;
          SkipSpace();
          if (Peek() == '\'' || Peek() == '#') continue;
          Fail();
        }
        p_ = save;
        break;
      }
    }
    return Utf16ToUtf8(u);
  }

  const std::string& s_;
  const char* caller_;
  const char* message_;
  size_t p_ = 0;
};

const TFormValue* Find(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name) {
  for (const auto& [n, v] : Props)
    if (SameText(n, Name)) return &v;
  return nullptr;
}

std::string Str(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name) {
  const TFormValue* v = Find(Props, Name);
  if (!v) return {};
  if (v->Kind != TFormValue::vkString) Unreadable(kCaller);
  return v->Text;
}

int64_t Int(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name, int64_t Default) {
  const TFormValue* v = Find(Props, Name);
  if (!v) return Default;
  int64_t n = 0;
  const char* b = v->Text.data();
  if (!v->Text.empty() && *b == '+') ++b;
  auto r = std::from_chars(b, v->Text.data() + v->Text.size(), n);
  if (v->Kind != TFormValue::vkNumber || r.ec != std::errc() || r.ptr != v->Text.data() + v->Text.size())
    Unreadable(kCaller);
  return n;
}

double Float(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name) {
  const TFormValue* v = Find(Props, Name);
  if (!v) return 0;
  double d = 0;
  auto r = std::from_chars(v->Text.data(), v->Text.data() + v->Text.size(), d);
  if (v->Kind != TFormValue::vkNumber || r.ec != std::errc() || r.ptr != v->Text.data() + v->Text.size())
    Unreadable(kCaller);
  return d;
}

bool Bool(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name) {
  const TFormValue* v = Find(Props, Name);
  if (!v) return false;
  if (v->Kind == TFormValue::vkIdent && SameText(v->Text, "True")) return true;
  if (v->Kind == TFormValue::vkIdent && SameText(v->Text, "False")) return false;
  Unreadable(kCaller);
}

int Enum(const std::vector<std::pair<std::string, TFormValue>>& Props, const char* Name, const char* const* Names,
         int Count) {
  const TFormValue* v = Find(Props, Name);
  if (!v) return 0;
  for (int i = 0; v->Kind == TFormValue::vkIdent && i < Count; ++i)
    if (SameText(v->Text, Names[i])) return i;
  Unreadable(kCaller);
}

}  // namespace

std::string FloatText(double V) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, V);
  return std::string(buf, r.ptr);
}

std::string TypeIdent(TFieldType T) { return "ft" + std::string(FieldTypeName(T)); }

bool TypeFromIdent(const std::string& S, TFieldType& T) {
  for (int i = 0; i < plat::data::kFieldTypeCount; ++i) {
    if (SameText(S, TypeIdent(static_cast<TFieldType>(i)))) {
      T = static_cast<TFieldType>(i);
      return true;
    }
  }
  return false;
}

TFormObject ParseFormText(const std::string& Text, const char* Caller, const char* Message) {
  return TFormParser(Text, Caller, Message).Object();
}

std::string FormQuote(const std::string& Utf8) {
  std::u16string u = Utf8ToUtf16(Utf8);
  if (u.empty()) return "''";
  std::string out;
  bool inQuote = false;
  for (char16_t c : u) {
    if (c >= 32 && c < 127) {
      if (!inQuote) out += '\'';
      inQuote = true;
      if (c == '\'') out += "''";
      else out += static_cast<char>(c);
    } else {
      if (inQuote) out += '\'';
      inQuote = false;
      out += '#' + std::to_string(static_cast<unsigned>(c));
    }
  }
  if (inQuote) out += '\'';
  return out;
}

std::string TableDefToText(const TTableDef& Def) {
  std::string t = "object TTableDef\n";
  auto line = [&t](const std::string& Name, const std::string& Value) { t += "  " + Name + " = " + Value + "\n"; };
  auto b = [](bool V) { return std::string(V ? "True" : "False"); };
  line("TableID", std::to_string(Def.TableID));
  line("TableName", FormQuote(Def.TableName));
  line("AltName", FormQuote(Def.AltName));
  line("Version", FormQuote(Def.Version));
  line("OS", FormQuote(Def.OS));
  line("CreationDate", FloatText(Def.CreationDate));
  line("LastModDate", FloatText(Def.LastModDate));
  line("CreatedBy", FormQuote(Def.CreatedBy));
  line("Password", FormQuote(Def.Password));
  line("Encrypted", b(Def.Encrypted));
  line("EncryptionLevel", kEncNames[static_cast<int>(Def.EncryptionLevel) % 3]);
  line("SortOrder", kSortNames[static_cast<int>(Def.SortOrder) & 1]);
  line("DefaultBlobSize", std::to_string(Def.DefaultBlobSize));
  TFieldDefInfos fields;
  TIndexDefInfos indexes;
  TableDefToInfos(Def, fields, indexes);
  t += "  FieldDefs = <";
  for (const auto& f : fields) {
    t += "\n    item\n";
    t += "      Name = " + FormQuote(f.Name) + "\n";
    t += "      DataType = " + TypeIdent(f.DataType) + "\n";
    t += "      Size = " + std::to_string(f.Size) + "\n";
    t += "      Precision = " + std::to_string(f.Precision) + "\n";
    t += "      Required = " + b(f.Required) + "\n";
    if (Def.InternalFields)
      if (const TInternalFieldItem* item = Def.InternalFields->FindField(f.Name))
        t += "      FieldGeneratorID = " + std::to_string(item->FieldGeneratorID) + "\n";
    t += "    end";
  }
  t += ">\n  IndexDefs = <";
  for (const auto& x : indexes) {
    t += "\n    item\n";
    t += "      Name = " + FormQuote(x.Name) + "\n";
    t += "      Fields = " + FormQuote(x.Fields) + "\n";
    t += "      CaseInsFields = " + FormQuote(x.CaseInsFields) + "\n";
    t += "      DescFields = " + FormQuote(x.DescFields) + "\n";
    t += "      Options = " + std::to_string(x.Options) + "\n";
    t += "    end";
  }
  t += ">\nend\n";
  return t;
}

void TableDefFromText(const std::string& Text, TTableDef& Def) {
  TFormObject o = ParseFormText(Text, kCaller);
  if (!SameText(o.ClassName, "TTableDef")) Unreadable(kCaller);
  const auto& p = o.Props;
  TFieldDefInfos fields;
  TIndexDefInfos indexes;
  std::vector<int64_t> generatorIDs;
  if (const TFormValue* v = Find(p, "FieldDefs")) {
    if (v->Kind != TFormValue::vkCollection) Unreadable(kCaller);
    for (const auto& item : v->Items) {
      TFieldDefInfo f;
      f.Name = Str(item, "Name");
      const TFormValue* dt = Find(item, "DataType");
      if (!dt || dt->Kind != TFormValue::vkIdent || !TypeFromIdent(dt->Text, f.DataType)) Unreadable(kCaller);
      f.Size = static_cast<int32_t>(Int(item, "Size", 0));
      f.Precision = static_cast<int32_t>(Int(item, "Precision", 0));
      f.Required = Bool(item, "Required");
      generatorIDs.push_back(Int(item, "FieldGeneratorID", -1));
      fields.push_back(f);
    }
  }
  if (const TFormValue* v = Find(p, "IndexDefs")) {
    if (v->Kind != TFormValue::vkCollection) Unreadable(kCaller);
    for (const auto& item : v->Items) {
      TIndexDefInfo x;
      x.Name = Str(item, "Name");
      x.Fields = Str(item, "Fields");
      x.CaseInsFields = Str(item, "CaseInsFields");
      x.DescFields = Str(item, "DescFields");
      int64_t opts = Int(item, "Options", 0);
      if (opts < 0 || opts > 255) Unreadable(kCaller);
      x.Options = static_cast<uint8_t>(opts);
      indexes.push_back(x);
    }
  }
  int64_t id = Int(p, "TableID", 0);
  int64_t blob = Int(p, "DefaultBlobSize", 512);
  if (id < 0 || id > 0xFFFFFFFFll || blob < 0 || blob > 0x7FFFFFFF) Unreadable(kCaller);
  bool memory = Def.Memory, internal = Def.InternalTable;
  Def.Clear();
  Def.Memory = memory;
  Def.InternalTable = internal;
  Def.TableID = static_cast<uint32_t>(id);
  Def.TableName = Str(p, "TableName");
  Def.AltName = Str(p, "AltName");
  Def.Version = Str(p, "Version");
  Def.OS = Str(p, "OS");
  Def.CreationDate = Float(p, "CreationDate");
  Def.LastModDate = Float(p, "LastModDate");
  Def.CreatedBy = Str(p, "CreatedBy");
  Def.Password = Str(p, "Password");
  Def.Encrypted = Bool(p, "Encrypted");
  Def.EncryptionLevel = static_cast<TEncryptionLevel>(Enum(p, "EncryptionLevel", kEncNames, 3));
  Def.SortOrder = static_cast<TSortOrder>(Enum(p, "SortOrder", kSortNames, 2));
  Def.DefaultBlobSize = static_cast<int32_t>(blob);
  try {
    BuildTableDef(Def, fields, indexes, false, kCaller);
  } catch (const EVrkDatabaseError&) {
    Unreadable(kCaller);
  }
  // Privileges name fields by these ids: they stay as stored.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (generatorIDs[i] < 0) continue;
    if (generatorIDs[i] > 0x7FFFFFFF) Unreadable(kCaller);
    if (TInternalFieldItem* item = Def.InternalFields->FindField(fields[i].Name))
      item->FieldGeneratorID = static_cast<int32_t>(generatorIDs[i]);
  }
}

}  // namespace sarnov
