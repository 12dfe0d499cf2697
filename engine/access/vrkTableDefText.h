// A table definition as form text: "object TTableDef" ... "end", one "Name = value" line per
// property, field and index lists as "<item ... end>" collections, strings quoted with '#nnn'
// for control and non-ASCII UTF-16 units, binary values as "{hex}". The master tables store
// definitions in this form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/index/vrkTableMgrUnit.h"

namespace sarnov {

// The definition's stored properties, fields and visible indexes as text.
std::string TableDefToText(const TTableDef& Def);
// Fills Def (cleared; Memory and InternalTable kept) from Text; a text that does not parse or
// names unknown values raises 8581 "Internal error - the table definition could not be read".
void TableDefFromText(const std::string& Text, TTableDef& Def);

// A number as form text (shortest form that reads back the same).
std::string FloatText(double V);
// A field type as its form-text identifier ("ftString") and back; false for an unknown one.
std::string TypeIdent(plat::data::TFieldType T);
bool TypeFromIdent(const std::string& S, plat::data::TFieldType& T);

// The form-text quoting of one string ('...' runs and #nnn units).
std::string FormQuote(const std::string& Utf8);

// A parsed form object: properties by name (values as read: text of strings already
// unquoted, identifiers and numbers as written) and collections of items.
struct TFormValue {
  // Declared here, defined where the type is complete (it holds lists of itself).
  TFormValue();
  TFormValue(const TFormValue&);
  TFormValue(TFormValue&&) noexcept;
  TFormValue& operator=(const TFormValue&);
  TFormValue& operator=(TFormValue&&) noexcept;
  ~TFormValue();
  enum Kind { vkString, vkNumber, vkIdent, vkBinary, vkSet, vkCollection, vkList } Kind = vkIdent;
  std::string Text;
  // The identifiers of a set, or the strings of a list ("( 'a' 'b' )").
  std::vector<std::string> Set;
  std::vector<std::vector<std::pair<std::string, TFormValue>>> Items;
};
struct TFormObject {
  std::string Name, ClassName;
  std::vector<std::pair<std::string, TFormValue>> Props;
};
// Raises 8581 with Caller and Message (by default the text above) when Text is not one
// well-formed object.
TFormObject ParseFormText(const std::string& Text, const char* Caller, const char* Message = nullptr);

}  // namespace sarnov
