#include "engine/core/expr/vrkExprPrinter.h"

#include "platform/data/NumberText.h"

namespace sarnov {

namespace {
const char* const kOperatorNames[] = {
    "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND",
    "OR", "TUPLE2", "FIELD2", "CONST2", "MINUS", "ADD", "SUB", "MUL", "DIV", "MOD", "REM",
    "SUM", "COUNT", "MIN", "MAX", "AVG", "CONT", "UDF2", "CONTINUE2", "LIKE", "IN", "LIST2",
    "UPPER", "LOWER", "FUNC2", "LISTELEM2", "ASSIGN", "SUBQUERY", "OUTERFIELD", "PARAM"};
const char* const kAggregates[] = {"?", "COUNT", "AVG", "SUM", "MAX", "MIN"};
const char* const kExtractParts[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

std::string Upper(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return S;
}

std::string TypeSuffix(const TVrkExprNode& N) {
  return N.DataType == TFieldType::ftUnknown
             ? std::string()
             : ":" + std::to_string(static_cast<int>(N.DataType));
}

std::string ValueText(const Variant& V) {
  using plat::data::VarType;
  switch (V.Type()) {
    case VarType::Empty: return "EMPTY";
    case VarType::Null: return "NULL";
    case VarType::Boolean: return V.AsBoolean() ? "TRUE" : "FALSE";
    case VarType::Float: return plat::data::FloatToText(V.AsFloat());
    case VarType::String: {
      std::string S = "'";
      for (char C : *V.StringPtr()) {
        if (C == '\'') S += '\'';
        S += C;
      }
      return S + "'";
    }
    default: return V.DebugText();
  }
}

std::string FieldText(const TVrkExprNode& N) {
  std::string S;
  if (!N.References.empty()) S = N.References.front().Text + ".";
  return S + N.Token.Text;
}

std::string NodeName(const TVrkExprNode& N) {
  if (N.Operator == coFUNC2 && N.Kind == enkFunc) {
    switch (N.Token.Kind) {
      case vstAggFunc: {
        int32_t C = N.Token.SubCode >= 1 && N.Token.SubCode <= 5 ? N.Token.SubCode : 0;
        std::string S = kAggregates[C];
        if (N.Value.Type() == plat::data::VarType::Boolean && N.Value.AsBoolean()) S += "-DISTINCT";
        if (N.Args.empty()) S += "*";
        return S;
      }
      case vstStrFunc: {
        std::string S = Upper(N.Token.Text);
        if (N.Token.SubCode == 5) S += "-LEADING";
        else if (N.Token.SubCode == 6) S += "-TRAILING";
        else if (N.Token.SubCode == 7) S += "-BOTH";
        return S;
      }
      case vstCast: return "CAST";
      case vstExtract:
        if (N.Token.SubCode >= vstYear && N.Token.SubCode <= vstSecond)
          return std::string("EXTRACT-") + kExtractParts[N.Token.SubCode - vstYear];
        return "EXTRACT";
      default: break;
    }
  }
  if (N.Operator == coIN && N.Token.Kind == vstNotIn) return "NOTIN";
  if (N.Operator == coLIKE && N.Token.Kind == vstNotLike) return "NOTLIKE";
  return N.Operator <= coPARAM ? kOperatorNames[N.Operator] : "?";
}

void Print(const TVrkExprNode* N, std::string& Out) {
  if (!N) {
    Out += "nil";
    return;
  }
  if (N->Kind == enField) {
    Out += FieldText(*N) + TypeSuffix(*N);
    return;
  }
  if (N->Kind == enkFunc && N->Operator == veoOUTERFIELD) {
    Out += "^" + FieldText(*N) + TypeSuffix(*N);
    return;
  }
  if (N->Kind == enConst) {
    if (N->Operator == coFUNC2) Out += Upper(N->Token.Text);
    else Out += ValueText(N->Value);
    Out += TypeSuffix(*N);
    return;
  }
  if (N->Kind == enkParam) {
    Out += ":" + N->Token.Text + TypeSuffix(*N);
    return;
  }
  if (N->Kind == enkSubquery) {
    Out += "(SELECT#" + std::to_string(N->Token.SubCode) + ")";
    return;
  }
  Out += "(";
  Out += NodeName(*N);
  bool Predicate = N->Kind == enkRelOperator || N->Kind == enkLogicalOperator ||
                   N->Kind == enkNonRelPredicate;
  if (!(Predicate && N->DataType == TFieldType::ftBoolean)) Out += TypeSuffix(*N);
  if (N->Scope != kScopeRow) Out += "@" + std::to_string(N->Scope);
  if (N->Left) {
    Out += ' ';
    Print(N->Left, Out);
  }
  if (N->Right) {
    Out += ' ';
    Print(N->Right, Out);
  }
  for (const TVrkExprNode* A : N->Args) {
    Out += ' ';
    Print(A, Out);
  }
  Out += ")";
}
}  // namespace

std::string PrintExprTree(const TVrkExprNode* Node) {
  std::string Out;
  Print(Node, Out);
  return Out;
}

}  // namespace sarnov
