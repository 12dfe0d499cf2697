#include "platform/data/FieldTypes.h"

namespace plat::data {

namespace {

const char* const kFieldTypeNames[kFieldTypeCount] = {
    "Unknown", "String", "SmallInt", "Integer", "Word", "Boolean", "Float", "Currency",
    "BCD", "Date", "Time", "DateTime", "Bytes", "VarBytes", "AutoInc", "Blob", "Memo",
    "Graphic", "FmtMemo", "ParadoxOle", "DBaseOle", "TypedBinary", "Cursor", "FixedChar",
    "WideString", "LargeInt", "ADT", "Array", "Reference", "DataSet", "OraBlob", "OraClob",
    "Variant", "Interface", "IDispatch", "Guid", "TimeStamp", "FMTBcd"};

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

}  // namespace

std::string_view FieldTypeName(TFieldType Type) {
  const auto i = static_cast<unsigned>(Type);
  return i < static_cast<unsigned>(kFieldTypeCount) ? kFieldTypeNames[i] : kFieldTypeNames[0];
}

bool FieldTypeFromName(std::string_view Name, TFieldType& Type) {
  for (int i = 0; i < kFieldTypeCount; ++i) {
    if (SameTextAscii(Name, kFieldTypeNames[i])) {
      Type = static_cast<TFieldType>(i);
      return true;
    }
  }
  return false;
}

}  // namespace plat::data
