#include "engine/access/vrkComponentText.h"

#include <charconv>
#include <limits>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/base/vrkError.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldTypes.h"
#include "platform/data/Utf8.h"

namespace sarnov {

using plat::data::TFieldType;
using plat::data::Variant;
using plat::data::VarType;

namespace {

constexpr const char* kUnreadableComponent = "The component text could not be read";

const char* const kParamTypeNames[] = {"ptUnknown", "ptInput", "ptOutput", "ptInputOutput", "ptResult"};
const char* const kIndexOptionNames[] = {"ixPrimary", "ixUnique", "ixDescending", "ixCaseInsensitive",
                                         "ixExpression", "ixNonMaintained"};

// A currency value (scaled by 10,000) as exact decimal text.
std::string CurrencyText(int64_t Scaled) {
  const bool negative = Scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(Scaled) : static_cast<uint64_t>(Scaled);
  std::string frac = std::to_string(magnitude % 10000);
  frac.insert(0, 4 - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + (frac.empty() ? "" : "." + frac);
}

// The literal of a parameter value, or "" when the value is not written.
std::string ValueLiteral(const Variant& V) {
  switch (V.Type()) {
    case VarType::Null: return "Null";
    case VarType::Boolean: return V.AsBoolean() ? "True" : "False";
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::LargeInt: return std::to_string(V.AsInt64());
    case VarType::Float:
    case VarType::DateTime: return FloatText(V.AsFloat());
    case VarType::Currency: return CurrencyText(V.AsCurrency());
    case VarType::String:
    case VarType::WideString: return FormQuote(V.AsString());
    default: return {};
  }
}

}  // namespace

// ---- Writing --------------------------------------------------------------------------------

TFormTextWriter::TFormTextWriter(const std::string& Name, const std::string& ClassName) {
  text_ = "object " + (Name.empty() ? ClassName : Name + ": " + ClassName) + "\n";
}

void TFormTextWriter::Line(const char* Property, const std::string& Value) {
  text_ += "  " + std::string(Property) + " = " + Value + "\n";
}

void TFormTextWriter::Bool(const char* Property, bool Value) { Line(Property, Value ? "True" : "False"); }
void TFormTextWriter::Int(const char* Property, int64_t Value) { Line(Property, std::to_string(Value)); }
void TFormTextWriter::Str(const char* Property, const std::string& Value) { Line(Property, FormQuote(Value)); }

void TFormTextWriter::Strings(const char* Property, const std::vector<std::string>& Lines) {
  std::string v = "(";
  for (const std::string& l : Lines) v += "\n    " + FormQuote(l);
  Line(Property, v + ")");
}

void TFormTextWriter::FieldDefs(const char* Property, const plat::data::TFieldDefs& Defs) {
  std::string v = "<";
  for (int i = 0; i < Defs.Count(); ++i) {
    const plat::data::TFieldDef& d = Defs.Items(i);
    v += "\n    item\n";
    v += "      Name = " + FormQuote(d.Name) + "\n";
    v += "      DataType = " + TypeIdent(d.DataType) + "\n";
    v += "      Size = " + std::to_string(d.Size) + "\n";
    v += "      Required = " + std::string(d.Required ? "True" : "False") + "\n";
    v += "      Precision = " + std::to_string(d.Precision) + "\n";
    v += "    end";
  }
  Line(Property, v + ">");
}

void TFormTextWriter::IndexDefs(const char* Property, const plat::data::TIndexDefs& Defs) {
  std::string v = "<";
  for (int i = 0; i < Defs.Count(); ++i) {
    const plat::data::TIndexDef& d = Defs.Items(i);
    v += "\n    item\n";
    v += "      Name = " + FormQuote(d.Name) + "\n";
    v += "      Fields = " + FormQuote(d.Fields) + "\n";
    v += "      CaseInsFields = " + FormQuote(d.CaseInsFields) + "\n";
    v += "      DescFields = " + FormQuote(d.DescFields) + "\n";
    std::string options;
    for (int bit = 0; bit < 6; ++bit) {
      if (!d.Options.Has(static_cast<plat::data::TIndexOption>(bit))) continue;
      options += (options.empty() ? "" : ", ") + std::string(kIndexOptionNames[bit]);
    }
    v += "      Options = [" + options + "]\n";
    v += "    end";
  }
  Line(Property, v + ">");
}

void TFormTextWriter::Params(const char* Property, const plat::data::TParams& Params) {
  std::string v = "<";
  for (int i = 0; i < Params.Count(); ++i) {
    const plat::data::TParam& p = Params.Items(i);
    v += "\n    item\n";
    v += "      DataType = " + TypeIdent(p.DataType) + "\n";
    v += "      Name = " + FormQuote(p.Name) + "\n";
    v += "      ParamType = " + std::string(kParamTypeNames[static_cast<int>(p.ParamType) % 5]) + "\n";
    if (p.Bound()) {
      const std::string literal = ValueLiteral(p.Value());
      if (!literal.empty()) v += "      Value = " + literal + "\n";
    }
    v += "    end";
  }
  Line(Property, v + ">");
}

// ---- Reading --------------------------------------------------------------------------------

TFormTextReader::TFormTextReader(const std::string& Text, const char* ClassName, const char* Caller)
    : object_(ParseFormText(Text, Caller, kUnreadableComponent)), caller_(Caller) {
  if (!SameText(object_.ClassName, ClassName)) Fail();
}

void TFormTextReader::Fail() const { RaiseDatabaseError(err::InternalError, caller_, kUnreadableComponent); }

const TFormValue* TFormTextReader::Find(const TProps& Props, const char* Property) {
  for (const auto& [n, v] : Props)
    if (SameText(n, Property)) return &v;
  return nullptr;
}

bool TFormTextReader::Bool(const char* Property, bool Default) const {
  const TFormValue* v = Find(Property);
  if (!v) return Default;
  if (v->Kind == TFormValue::vkIdent && SameText(v->Text, "True")) return true;
  if (v->Kind == TFormValue::vkIdent && SameText(v->Text, "False")) return false;
  Fail();
}

int64_t TFormTextReader::Int(const char* Property, int64_t Default) const { return ItemInt(object_.Props, Property, Default); }

std::string TFormTextReader::Str(const char* Property) const { return ItemStr(object_.Props, Property); }

std::vector<std::string> TFormTextReader::Strings(const char* Property) const {
  const TFormValue* v = Find(Property);
  if (!v) return {};
  if (v->Kind != TFormValue::vkList) Fail();
  return v->Set;
}

const TFormValue& TFormTextReader::Collection(const char* Property) const {
  static const TFormValue empty = [] {
    TFormValue e;
    e.Kind = TFormValue::vkCollection;
    return e;
  }();
  const TFormValue* v = Find(Property);
  if (!v) return empty;
  if (v->Kind != TFormValue::vkCollection) Fail();
  return *v;
}

std::string TFormTextReader::ItemStr(const TProps& Item, const char* Property) const {
  const TFormValue* v = Find(Item, Property);
  if (!v) return {};
  if (v->Kind != TFormValue::vkString) Fail();
  return v->Text;
}

int64_t TFormTextReader::ItemInt(const TProps& Item, const char* Property, int64_t Default) const {
  const TFormValue* v = Find(Item, Property);
  if (!v) return Default;
  int64_t n = 0;
  const char* b = v->Text.data();
  const char* e = b + v->Text.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, n);
  if (v->Kind != TFormValue::vkNumber || r.ec != std::errc() || r.ptr != e) Fail();
  return n;
}

TFieldType TFormTextReader::ItemType(const TProps& Item) const {
  TFieldType t = TFieldType::ftUnknown;
  const TFormValue* v = Find(Item, "DataType");
  if (v && (v->Kind != TFormValue::vkIdent || !TypeFromIdent(v->Text, t))) Fail();
  return t;
}

void TFormTextReader::FieldDefs(const char* Property, plat::data::TFieldDefs& Defs) const {
  const TFormValue& c = Collection(Property);
  Defs.Clear();
  for (const TProps& item : c.Items) {
    const int64_t size = ItemInt(item, "Size", 0), precision = ItemInt(item, "Precision", 0);
    if (size < 0 || size > std::numeric_limits<int32_t>::max() || precision < 0 ||
        precision > std::numeric_limits<int32_t>::max())
      Fail();
    const TFormValue* required = Find(item, "Required");
    if (required && (required->Kind != TFormValue::vkIdent ||
                     (!SameText(required->Text, "True") && !SameText(required->Text, "False"))))
      Fail();
    try {
      plat::data::TFieldDef& d = Defs.Add(ItemStr(item, "Name"), ItemType(item), static_cast<int32_t>(size),
                                          required && SameText(required->Text, "True"));
      d.Precision = static_cast<int32_t>(precision);
    } catch (const plat::data::EDatabaseError&) {
      Fail();  // a name given twice
    }
  }
}

void TFormTextReader::IndexDefs(const char* Property, plat::data::TIndexDefs& Defs) const {
  const TFormValue& c = Collection(Property);
  Defs.Clear();
  for (const TProps& item : c.Items) {
    plat::data::TIndexDef d;
    d.Name = ItemStr(item, "Name");
    d.Fields = ItemStr(item, "Fields");
    d.CaseInsFields = ItemStr(item, "CaseInsFields");
    d.DescFields = ItemStr(item, "DescFields");
    if (const TFormValue* o = Find(item, "Options")) {
      if (o->Kind != TFormValue::vkSet) Fail();
      for (const std::string& name : o->Set) {
        int bit = 0;
        while (bit < 6 && !SameText(name, kIndexOptionNames[bit])) ++bit;
        if (bit == 6) Fail();
        d.Options.Include(static_cast<plat::data::TIndexOption>(bit));
      }
    }
    Defs.AddDef(d);
  }
}

void TFormTextReader::Params(const char* Property, plat::data::TParams& Params) const {
  const TFormValue& c = Collection(Property);
  Params.Clear();
  for (const TProps& item : c.Items) {
    plat::data::TParamType kind = plat::data::TParamType::ptUnknown;
    if (const TFormValue* k = Find(item, "ParamType")) {
      int i = 0;
      while (i < 5 && !(k->Kind == TFormValue::vkIdent && SameText(k->Text, kParamTypeNames[i]))) ++i;
      if (i == 5) Fail();
      kind = static_cast<plat::data::TParamType>(i);
    }
    const TFieldType type = ItemType(item);
    plat::data::TParam& p = Params.CreateParam(type, ItemStr(item, "Name"), kind);
    const TFormValue* v = Find(item, "Value");
    if (!v) continue;
    // The value's kind follows the literal and the parameter's data type.
    switch (v->Kind) {
      case TFormValue::vkString:
        p.SetValue(type == TFieldType::ftWideString ? Variant(plat::data::Utf8ToUtf16(v->Text)) : Variant(v->Text));
        break;
      case TFormValue::vkIdent:
        if (SameText(v->Text, "Null")) p.SetValue(Variant::Null());
        else if (SameText(v->Text, "True")) p.SetValue(Variant(true));
        else if (SameText(v->Text, "False")) p.SetValue(Variant(false));
        else Fail();
        break;
      case TFormValue::vkNumber: {
        const char* b = v->Text.data();
        const char* e = b + v->Text.size();
        if (b != e && *b == '+') ++b;
        int64_t n = 0;
        double d = 0;
        const auto ri = std::from_chars(b, e, n);
        const bool integral = ri.ec == std::errc() && ri.ptr == e;
        const auto rd = std::from_chars(b, e, d);
        if (rd.ec != std::errc() || rd.ptr != e) Fail();
        switch (type) {
          case TFieldType::ftSmallint:
            if (!integral || n < INT16_MIN || n > INT16_MAX) Fail();
            p.SetValue(Variant(static_cast<int16_t>(n)));
            break;
          case TFieldType::ftInteger:
          case TFieldType::ftWord:
          case TFieldType::ftAutoInc:
            if (!integral || n < INT32_MIN || n > INT32_MAX) Fail();
            p.SetValue(Variant(static_cast<int32_t>(n)));
            break;
          case TFieldType::ftLargeint:
            if (!integral) Fail();
            p.SetValue(Variant(n));
            break;
          case TFieldType::ftCurrency: p.SetValue(Variant::FromCurrencyDouble(d)); break;
          case TFieldType::ftDate:
          case TFieldType::ftTime:
          case TFieldType::ftDateTime: p.SetValue(Variant::FromDateTime(d)); break;
          case TFieldType::ftFloat:
          case TFieldType::ftBCD: p.SetValue(Variant(d)); break;
          default:
            if (integral && n >= INT32_MIN && n <= INT32_MAX) p.SetValue(Variant(static_cast<int32_t>(n)));
            else if (integral) p.SetValue(Variant(n));
            else p.SetValue(Variant(d));
            break;
        }
        break;
      }
      default: Fail();
    }
  }
}

}  // namespace sarnov
