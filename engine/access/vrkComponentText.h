// Component streaming of the dataset components: their stored properties as form text
// ("object Name: TClass", one "Property = value" line each, "end"), the text format of the
// stored table definitions (vrkTableDefText.h). String lists are "( '...' '...' )"; field and
// index definitions and query parameters are collections ("<item ... end>"). Component
// references (a database, a data source) are not part of the text: the program links them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/access/vrkTableDefText.h"
#include "platform/data/FieldDefs.h"
#include "platform/data/IndexDefs.h"
#include "platform/data/Params.h"

namespace sarnov {

class TFormTextWriter {
public:
  TFormTextWriter(const std::string& Name, const std::string& ClassName);
  void Bool(const char* Property, bool Value);
  void Int(const char* Property, int64_t Value);
  void Str(const char* Property, const std::string& Value);
  void Strings(const char* Property, const std::vector<std::string>& Lines);
  // Name, DataType, Size, Required and Precision of each definition.
  void FieldDefs(const char* Property, const plat::data::TFieldDefs& Defs);
  // Name, Fields, CaseInsFields, DescFields and Options of each definition.
  void IndexDefs(const char* Property, const plat::data::TIndexDefs& Defs);
  // Name, DataType, ParamType and, for a bound parameter, Value ("Null" for a null value;
  // byte and array values are not written).
  void Params(const char* Property, const plat::data::TParams& Params);
  // The text with its closing "end".
  std::string Text() const { return text_ + "end\n"; }

private:
  void Line(const char* Property, const std::string& Value);
  std::string text_;
};

// Reads the properties of a parsed object. Every malformed value raises 8581 with the caller
// and "The component text could not be read".
class TFormTextReader {
public:
  // Parses Text; it must be one object of ClassName.
  TFormTextReader(const std::string& Text, const char* ClassName, const char* Caller);
  const std::string& Name() const { return object_.Name; }
  bool Has(const char* Property) const { return Find(Property) != nullptr; }
  bool Bool(const char* Property, bool Default) const;
  int64_t Int(const char* Property, int64_t Default) const;
  std::string Str(const char* Property) const;
  std::vector<std::string> Strings(const char* Property) const;
  void FieldDefs(const char* Property, plat::data::TFieldDefs& Defs) const;
  void IndexDefs(const char* Property, plat::data::TIndexDefs& Defs) const;
  void Params(const char* Property, plat::data::TParams& Params) const;

private:
  using TProps = std::vector<std::pair<std::string, TFormValue>>;
  const TFormValue* Find(const char* Property) const { return Find(object_.Props, Property); }
  static const TFormValue* Find(const TProps& Props, const char* Property);
  [[noreturn]] void Fail() const;
  const TFormValue& Collection(const char* Property) const;
  std::string ItemStr(const TProps& Item, const char* Property) const;
  int64_t ItemInt(const TProps& Item, const char* Property, int64_t Default) const;
  plat::data::TFieldType ItemType(const TProps& Item) const;
  TFormObject object_;
  const char* caller_;
};

}  // namespace sarnov
