#include "query_gen.h"

#include <cstdio>

namespace sqlbench {

namespace {

const char* const kTexts[] = {"x", "y", "z", "ab", "b", "abc"};
const double kFloats[] = {0.5, 1, 1.5, 2, 2.5, 3};
const char* const kOps[] = {"=", "<>", "<", ">", "<=", ">="};

std::string Number(double V) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", V);
  return buf;
}

}  // namespace

TDataSet MakeDataSet(std::mt19937& Rng, int MaxRows) {
  TDataSet D;
  auto pick = [&](int N) { return std::uniform_int_distribution<int>(0, N - 1)(Rng); };
  for (int t = 1; t <= 3; ++t) {
    const std::string name = "t" + std::to_string(t);
    D.Schema.push_back("CREATE TABLE " + name + " (a INTEGER, b INTEGER, c VARCHAR(8), d FLOAT)");
    D.Rows[t - 1] = 1 + pick(MaxRows);
    for (int r = 0; r < D.Rows[t - 1]; ++r) {
      auto nullOr = [&](const std::string& V) { return pick(10) == 0 ? std::string("NULL") : V; };
      D.Inserts.push_back("INSERT INTO " + name + " (a, b, c, d) VALUES (" + nullOr(std::to_string(pick(10))) + ", " +
                          std::to_string(pick(21)) + ", '" + kTexts[pick(6)] + "', " + nullOr(Number(kFloats[pick(6)])) +
                          ")");
    }
  }
  D.Schema.push_back("CREATE INDEX t1a ON t1 (a)");
  D.Schema.push_back("CREATE INDEX t2b ON t2 (b)");
  return D;
}

std::string TQueryGenerator::Next() {
  scopes_.clear();
  aliasCount_ = 0;
  return Select(0);
}

std::string TQueryGenerator::NewAlias() { return "q" + std::to_string(++aliasCount_); }

std::string TQueryGenerator::Constant(char Kind, bool NotNull) {
  // No Null text: a Null text compares as empty text here.
  if (!NotNull && Kind != 's' && Pick(40) == 0) return "NULL";
  switch (Kind) {
    case 'i': return std::to_string(Pick(12) - 1);
    case 'f': return Number(kFloats[Pick(6)]);
    default: return std::string("'") + kTexts[Pick(6)] + "'";
  }
}

std::string TQueryGenerator::Column(char Kind, bool AllowOuter, bool NotNull) {
  // Mostly this level's tables; an enclosing level's now and then (a correlated reference).
  size_t level = scopes_.size() - 1;
  if (AllowOuter && level > 0 && Chance(35)) level = static_cast<size_t>(Pick(static_cast<int>(level)));
  const TScope& s = scopes_[level];
  const std::string& alias = s.Aliases[static_cast<size_t>(Pick(static_cast<int>(s.Aliases.size())))];
  switch (Kind) {
    case 'i': return alias + (NotNull || Chance(50) ? ".b" : ".a");
    case 'f': return alias + (NotNull ? ".b" : ".d");
    default: return alias + ".c";
  }
}

std::string TQueryGenerator::Term(int Depth, bool Strict) {
  // Under NOT only columns without Nulls: no Float column there.
  const char kinds[] = {'i', 'i', 'i', Strict ? 'i' : 'f', 's'};
  const char kind = kinds[Pick(5)];
  const bool outer = Depth > 0;
  const int shape = Pick(Depth < 2 ? 12 : 7);
  switch (shape) {
    case 0:
    case 1:
    case 2: {
      std::string left = Column(kind, outer, Strict);
      if (kind == 'i' && Chance(15)) left = "(" + left + (Chance(50) ? " + " : " - ") + std::to_string(Pick(3) + 1) + ")";
      const std::string right = Chance(60) ? Constant(kind, Strict) : Column(kind, outer, Strict);
      return left + " " + kOps[Pick(6)] + " " + right;
    }
    case 3: return Column(kind, outer, false) + (Chance(50) ? " IS NULL" : " IS NOT NULL");
    case 4: {
      // NOT IN reads a Null on its left as True here: never one there.
      const bool notIn = Chance(20);
      std::string list;
      for (int i = 0, n = 1 + Pick(3); i < n; ++i) list += (i ? ", " : "") + Constant(kind, Strict || notIn);
      return Column(kind, outer, Strict || notIn) + (notIn ? " NOT IN (" : " IN (") + list + ")";
    }
    case 5: {
      const int lo = Pick(10);
      return Column('i', outer, Strict) + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(lo + Pick(8));
    }
    case 6: return Column('s', outer, true) + " LIKE '" + (Chance(50) ? "a%'" : "%b'");
    case 7:
    case 8: return std::string(Chance(25) ? "NOT " : "") + "EXISTS (" + SubSelect(Depth + 1, false, false) + ")";
    case 9: {
      const bool notIn = Chance(20);
      const std::string left = Column('i', outer, Strict || notIn);
      return left + (notIn ? " NOT IN (" : " IN (") + SubSelect(Depth + 1, true, false, Strict || notIn) + ")";
    }
    default: {
      const std::string left = Column('i', outer, Strict);
      return left + " " + kOps[Pick(6)] + " (" + SubSelect(Depth + 1, true, true, Strict) + ")";
    }
  }
}

std::string TQueryGenerator::Condition(int Depth, int Budget, bool Strict) {
  if (Budget <= 1 || Chance(30)) return Term(Depth, Strict);
  const int r = Pick(100);
  if (r < 15) return "NOT (" + Condition(Depth, Budget - 1, true) + ")";
  const int left = 1 + Pick(Budget - 1);
  const std::string op = r < 65 ? " AND " : " OR ";
  return "(" + Condition(Depth, left, Strict) + op + Condition(Depth, Budget - left, Strict) + ")";
}

std::string TQueryGenerator::SubSelect(int Depth, bool OneColumn, bool Scalar, bool NotNull) {
  TScope s;
  s.Aliases.push_back(NewAlias());
  s.Tables.push_back(1 + Pick(3));
  scopes_.push_back(s);
  const std::string& x = s.Aliases[0];
  std::string list = "*";
  if (Scalar) {
    // MAX and MIN give Null over no rows; COUNT never does.
    const char* aggs[] = {"COUNT(*)", "COUNT(", "MAX(", "MIN("};
    const int a = Pick(NotNull ? 2 : 4);
    list = a == 0 ? std::string(aggs[0]) : std::string(aggs[a]) + x + (Chance(50) ? ".a)" : ".b)");
  } else if (OneColumn) {
    list = x + (NotNull || Chance(50) ? ".b" : ".a");
  }
  std::string sql = "SELECT " + list + " FROM t" + std::to_string(s.Tables[0]) + " " + x;
  // Usually correlated: an equality with an enclosing level's column first. The rows a
  // sub-select passes on are those its WHERE makes True, so False and unknown are alike in it.
  std::string where;
  if (Chance(70)) {
    const bool text = Chance(20);
    const TScope& up = scopes_[scopes_.size() - 2];
    const std::string& o = up.Aliases[static_cast<size_t>(Pick(static_cast<int>(up.Aliases.size())))];
    auto intColumn = [&] { return std::string(Chance(50) ? ".a" : ".b"); };
    where = x + (text ? ".c" : intColumn()) + " = " + o + (text ? ".c" : intColumn());
  }
  if (Chance(60)) {
    const std::string more = Condition(Depth, 1 + Pick(3), false);
    where = where.empty() ? more : where + " AND " + more;
  }
  if (!where.empty()) sql += " WHERE " + where;
  scopes_.pop_back();
  return sql;
}

std::string TQueryGenerator::HavingTerm(const std::string& Column) {
  return Column + " " + kOps[Pick(6)] + " " + std::to_string(Pick(Column.back() == 'a' ? 10 : 21));
}

std::string TQueryGenerator::Select(int Depth) {
  TScope s;
  const int tables = 1 + Pick(Chance(30) ? 3 : 2);
  for (int i = 0; i < tables; ++i) {
    s.Aliases.push_back(NewAlias());
    s.Tables.push_back(1 + Pick(3));
  }
  // Now and then a table beside an aliased copy of itself, the first named by its table name
  // (an alias hides its table's name: t1 never reads the copy).
  int bare = -1;
  if (tables > 1 && Chance(30)) {
    bare = Pick(tables);
    const int copy = (bare + 1 + Pick(tables - 1)) % tables;
    s.Tables[static_cast<size_t>(copy)] = s.Tables[static_cast<size_t>(bare)];
    s.Aliases[static_cast<size_t>(bare)] = "t" + std::to_string(s.Tables[static_cast<size_t>(bare)]);
  }
  scopes_.push_back(s);
  std::string from;
  std::vector<std::string> joinTerms;
  const bool explicitJoins = tables > 1 && Chance(35);
  for (int i = 0; i < tables; ++i) {
    std::string ref = "t" + std::to_string(s.Tables[static_cast<size_t>(i)]);
    if (i != bare) ref += " " + s.Aliases[static_cast<size_t>(i)];
    const std::string eq = s.Aliases[static_cast<size_t>(i - (i > 0))] + (Chance(50) ? ".a" : ".b") + " = " +
                           s.Aliases[static_cast<size_t>(i)] + (Chance(50) ? ".a" : ".b");
    if (i == 0) {
      from = ref;
    } else if (explicitJoins) {
      from += " JOIN " + ref + " ON " + eq;
    } else {
      from += ", " + ref;
      if (Chance(75)) joinTerms.push_back(eq);
    }
  }
  // The select list: columns, plain aggregates, or a group with its count; groups over two
  // tables' columns of one name with HAVING on them; groups whose output columns are named
  // like other grouped fields (swapped names, a field grouped by but not shown).
  std::string list, tail;
  const int shape = Pick(14);
  const std::string& a0 = s.Aliases[0];
  const std::string& other = s.Aliases[static_cast<size_t>(tables > 1 ? 1 + Pick(tables - 1) : 0)];
  if (shape >= 10 && shape < 12 && tables > 1) {
    // HAVING names the same field of two tables by their qualifiers.
    const std::string f = Chance(50) ? ".b" : ".a";
    list = a0 + f + ", " + other + f + ", COUNT(*)";
    tail = " GROUP BY " + a0 + f + ", " + other + f + " HAVING " + HavingTerm(other + f);
    if (Chance(50)) tail += std::string(Chance(50) ? " AND " : " OR ") + HavingTerm(a0 + f);
  } else if (shape == 12) {
    // Output names swapped against the fields (x.b AS a, y.a AS b): GROUP BY and HAVING name
    // the fields.
    list = a0 + ".b AS a, " + other + ".a AS b, COUNT(*)";
    tail = Chance(50) ? " GROUP BY " + other + ".a, " + a0 + ".b" : " GROUP BY " + a0 + ".b, " + other + ".a";
    if (Chance(50)) tail += " HAVING " + HavingTerm(Chance(50) ? a0 + ".b" : other + ".a");
  } else if (shape == 13) {
    // A field grouped by but not shown, an output column named like it.
    const std::string shown = Chance(50) ? std::to_string(Pick(10)) : a0 + ".c";
    list = shown + " AS b, COUNT(*)";
    tail = " GROUP BY " + other + ".b";
    if (shown != a0 + ".c") tail += Chance(50) ? ", " + a0 + ".a" : "";
    else tail = Chance(50) ? tail + ", " + a0 + ".c" : " GROUP BY " + a0 + ".c, " + other + ".b";
  } else if (shape < 6) {
    const std::string& al = s.Aliases[static_cast<size_t>(Pick(tables))];
    list = std::string(Chance(15) ? "DISTINCT " : "") + a0 + ".a, " + al + ".c";
    if (Chance(50)) list += ", " + s.Aliases[static_cast<size_t>(Pick(tables))] + ".d";
  } else if (shape < 8) {
    list = "COUNT(*), MAX(" + a0 + ".b), MIN(" + a0 + ".c)";
  } else {
    // (also the two-table HAVING shape over one table)
    list = a0 + ".a, COUNT(*)";
    tail = " GROUP BY " + a0 + ".a";
    if (Chance(30)) tail += " HAVING COUNT(*) > 1";
  }
  std::string where;
  for (const std::string& t : joinTerms) where += (where.empty() ? "" : " AND ") + t;
  if (Chance(90)) {
    const std::string c = Condition(Depth, 1 + Pick(5), false);
    where = where.empty() ? c : where + " AND " + c;
  }
  scopes_.pop_back();
  return "SELECT " + list + " FROM " + from + (where.empty() ? "" : " WHERE " + where) + tail;
}

}  // namespace sqlbench
