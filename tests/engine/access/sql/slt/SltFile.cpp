#include "SltFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace sarnov::slt {
namespace {

std::string Trim(std::string_view S) {
  size_t B = 0, E = S.size();
  while (B < E && std::isspace(static_cast<unsigned char>(S[B]))) ++B;
  while (E > B && std::isspace(static_cast<unsigned char>(S[E - 1]))) --E;
  return std::string(S.substr(B, E - B));
}

std::vector<std::string> Words(const std::string& S) {
  std::vector<std::string> W;
  std::istringstream In(S);
  for (std::string X; In >> X;) W.push_back(X);
  return W;
}

}  // namespace

bool ParseRecords(std::string_view Text, std::vector<TRecord>& Records, std::string& Error) {
  std::vector<std::string> Lines;
  for (size_t Pos = 0; Pos <= Text.size();) {
    size_t End = Text.find('\n', Pos);
    if (End == std::string_view::npos) End = Text.size();
    std::string L(Text.substr(Pos, End - Pos));
    if (!L.empty() && L.back() == '\r') L.pop_back();
    Lines.push_back(std::move(L));
    Pos = End + 1;
  }
  const size_t N = Lines.size();
  size_t I = 0;
  auto Blank = [&](size_t K) { return Trim(Lines[K]).empty(); };
  while (I < N) {
    std::string T = Trim(Lines[I]);
    if (T.empty() || T[0] == '#') {
      ++I;
      continue;
    }
    TRecord R;
    for (std::vector<std::string> W = Words(T); !W.empty() && (W[0] == "skipif" || W[0] == "onlyif");) {
      R.Conditions.emplace_back(W[0], W.size() > 1 ? W[1] : "");
      if (++I >= N || Blank(I)) {
        Error = "line " + std::to_string(I) + ": condition without a record";
        return false;
      }
      W = Words(Lines[I]);
    }
    R.Line = static_cast<int>(I) + 1;
    std::vector<std::string> H = Words(Lines[I]);
    if (H[0] == "statement" && H.size() >= 2 && H[1] == "ok") {
      R.Kind = TRecordKind::StatementOk;
    } else if (H[0] == "statement" && H.size() >= 2 && H[1] == "error") {
      R.Kind = TRecordKind::StatementError;
      std::string Head = Trim(Lines[I]);
      size_t At = Head.find("error") + 5;
      R.ErrorText = Trim(std::string_view(Head).substr(At));
    } else if (H[0] == "query" && H.size() >= 2) {
      R.Kind = TRecordKind::Query;
      R.Types = H[1];
      R.SortMode = H.size() > 2 ? H[2] : "nosort";
      for (char C : R.Types)
        if (C != 'I' && C != 'R' && C != 'T') {
          Error = "line " + std::to_string(R.Line) + ": unknown column type '" + std::string(1, C) + "'";
          return false;
        }
      if (R.SortMode != "nosort" && R.SortMode != "rowsort" && R.SortMode != "valuesort") {
        Error = "line " + std::to_string(R.Line) + ": unknown sort mode " + R.SortMode;
        return false;
      }
      R.Kept = H.size() > 3 && H[3] == "kept";
      if (H.size() > 4 || (H.size() > 3 && !R.Kept)) {
        Error = "line " + std::to_string(R.Line) + ": unknown query option " + H.back();
        return false;
      }
    } else {
      Error = "line " + std::to_string(R.Line) + ": unknown record '" + Trim(Lines[I]) + "'";
      return false;
    }
    ++I;
    std::string Sql;
    while (I < N && !Blank(I) && Trim(Lines[I]) != "----") {
      if (!Sql.empty()) Sql += '\n';
      Sql += Lines[I++];
    }
    R.Sql = Sql;
    if (R.Sql.empty()) {
      Error = "line " + std::to_string(R.Line) + ": record without SQL";
      return false;
    }
    if (I < N && Trim(Lines[I]) == "----") {
      ++I;
      while (I < N && !Blank(I)) R.Expected.push_back(Lines[I++]);
    }
    Records.push_back(std::move(R));
  }
  return true;
}

bool RunsOn(const TRecord& Record, std::string_view Engine) {
  for (const auto& [Kind, Name] : Record.Conditions) {
    if (Kind == "onlyif" && Name != Engine) return false;
    if (Kind == "skipif" && Name == Engine) return false;
  }
  return true;
}

std::string IntegerText(double Value) {
  if (std::isnan(Value)) return "0";
  return std::to_string(static_cast<long long>(std::trunc(Value)));
}

std::string RealText(double Value) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.3f", Value);
  return Buf;
}

std::string TextValue(const std::string& Value) { return Value.empty() ? "(empty)" : Value; }

std::vector<std::string> Arrange(std::vector<std::vector<std::string>> Rows, const std::string& SortMode) {
  if (SortMode == "rowsort") std::sort(Rows.begin(), Rows.end());
  std::vector<std::string> Flat;
  for (auto& R : Rows)
    for (auto& V : R) Flat.push_back(std::move(V));
  if (SortMode == "valuesort") std::sort(Flat.begin(), Flat.end());
  return Flat;
}

bool IsSelect(std::string_view Sql) {
  std::string T = Trim(Sql);
  if (T.size() < 6) return false;
  std::string Head = T.substr(0, 6);
  for (char& C : Head) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return Head == "SELECT" && (T.size() == 6 || !std::isalnum(static_cast<unsigned char>(T[6])));
}

}  // namespace sarnov::slt
