// The random query generator: conditions of comparisons, BETWEEN, IN, LIKE, IS NULL and
// sub-queries (EXISTS, IN, scalar; correlated or not) joined by AND, OR and NOT; selects
// over one to three tables with inner, left, right, full and cross joins, DISTINCT,
// GROUP BY with aggregates and HAVING, ORDER BY over every result column, TOP, scalar
// sub-queries in the select list, and UNION, EXCEPT and INTERSECT.
#include "DiffQueries.h"

#include <utility>

#include "qwText.h"

namespace brindex::querydiff {

namespace {

// The same text on both sides.
Query Same(const std::string& Text) {
  // Builds a Query whose engine and peer texts are identical; ordered and fold keep their
  // defaults.
  return {Text, Text};
}

Query operator+(const Query& A, const Query& B) {
  // Concatenates the engine texts and the peer texts side by side. A flag stays set if either
  // operand had it, so ordered or fold from any fragment reaches the whole query.
  return {A.engine + B.engine, A.peer + B.peer, A.ordered || B.ordered, A.fold || B.fold};
}
Query operator+(const Query& A, const std::string& B) {
  return A + Same(B);
}
Query operator+(const std::string& A, const Query& B) {
  return Same(A) + B;
}

std::string Quoted(const std::string& Text) {
  std::string quoted = "'";
  // Single quotes are doubled: it's becomes 'it''s'.
  for (char c : Text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

std::string Ref(const QueryGenerator::Scope& S, int Column) {
  // For example, alias "a" with column 0 gives "a.k".
  return S.alias + "." + kColumns[Column].name;
}

const char* const kComparisons[] = {"=", "<>", "<", "<=", ">", ">="};

}  // namespace

std::string QueryGenerator::Literal(const Scope& S, int Column) {
  const Table& table = FData.tables[S.table];
  // Six draws in ten reuse a value from a random row, so conditions often hit existing values. A
  // NULL value or an empty table falls back to a fresh random literal.
  if (!table.rows.empty() && Chance(60)) {
    const Value& v =
        table.rows[static_cast<size_t>(Int(0, int64_t(table.rows.size()) - 1))][Column];
    if (!v.null)
      return kColumns[Column].kind == Kind::Int ? std::to_string(v.number) : Quoted(v.text);
  }
  switch (kColumns[Column].kind) {
    case Kind::Int:
      // Keys fall in 0 to 6, the widest range RandomDatabase uses for k.
      return std::to_string(Column == 0 ? Int(0, 6) : Int(-20, 20));
    case Kind::Str:
      return Quoted(RandomString(FRng, 3));
    case Kind::Date:
      return Quoted(RandomDate(FRng));
  }
  return "0";
}

// A pattern of literal pieces (often taken from a value of the table), "%" and "_"; a
// wildcard character of the values is escaped with "!". No two "%" follow each other.
std::string QueryGenerator::LikePattern(const Scope& S, int Column, bool& Escaped) {
  std::string source;
  const Table& table = FData.tables[S.table];
  // Seven patterns in ten start from a value of the table.
  if (!table.rows.empty() && Chance(70)) {
    const Value& v =
        table.rows[static_cast<size_t>(Int(0, int64_t(table.rows.size()) - 1))][Column];
    if (!v.null) source = v.text;
  }
  // A NULL or empty value, or an empty table, gives a random source of up to 3 pieces.
  if (source.empty()) source = RandomString(FRng, 3);
  std::u16string chars = Utf8ToUtf16(source);
  std::string pattern;
  bool lastMany = false;
  // many appends "%" only when the previous pattern piece was not already "%".
  auto many = [&] {
    if (!lastMany) pattern += "%";
    lastMany = true;
  };
  if (Chance(40)) many();
  for (char16_t c : chars) {
    // Each source unit becomes "_" one time in ten and "%" one time in ten, is dropped one time in
    // ten, and is kept otherwise. Source "csa" with actions keep, "%", keep gives "c%a".
    int action = static_cast<int>(Int(0, 9));
    if (action == 0) {
      pattern += "_";
      lastMany = false;
    } else if (action == 1) {
      many();
    } else if (action == 2) {
      continue;  // dropped
    } else {
      // A kept "%" or "_" is prefixed with "!", so "a%b" kept whole becomes "a!%b". Escaped is
      // only ever set here, never cleared, so the caller starts it false.
      if (c == u'%' || c == u'_') {
        pattern += "!";
        Escaped = true;
      }
      pattern += Utf16ToUtf8(std::u16string(1, c));
      lastMany = false;
    }
  }
  if (Chance(40)) many();
  return pattern;
}

Query QueryGenerator::IntOperand(const Scope& S) {
  // Half the operands use k, half use n.
  int column = Chance(50) ? 0 : 1;
  std::string ref = Ref(S, column);
  switch (Int(0, 9)) {
    case 0:
      return Same(ref + " + " + std::to_string(Int(1, 5)));
    case 1:
      return Same(ref + " - " + std::to_string(Int(1, 5)));
    case 2:
      return Same(ref + " * " + std::to_string(Int(2, 3)));
    case 3: {
      std::string divisor = std::to_string(Int(2, 4));
      // The engine text spells integer division and remainder as DIV and MOD. The peer text uses
      // SQLite's / and %.
      return {ref + " DIV " + divisor, ref + " / " + divisor};
    }
    case 4: {
      std::string divisor = std::to_string(Int(2, 4));
      return {ref + " MOD " + divisor, ref + " % " + divisor};
    }
    case 5:
      return Same(Ref(S, 0) + " + " + Ref(S, 1));
    default:
      // Draws 6 to 9 give the bare column, four times in ten.
      return Same(ref);
  }
}

Query QueryGenerator::Predicate(const std::vector<Scope>& Tables) {
  const Scope& s = Tables[static_cast<size_t>(Int(0, int64_t(Tables.size()) - 1))];
  int column = static_cast<int>(Int(0, kColumnCount - 1));
  Kind kind = kColumns[column].kind;
  std::string ref = Ref(s, column);
  // NOT is drawn once and used by IS NULL, BETWEEN, IN and LIKE. The comparison cases ignore it.
  std::string negation = Chance(15) ? " NOT" : "";
  // Only when Select has enabled sub-queries and not inside a sub-query's own WHERE, so a
  // sub-query's conditions never hold another sub-query.
  if (FSubQueries && !FInSubQuery && Chance(12)) return SubQueryPredicate(Tables);
  switch (Int(0, 11)) {
    case 0:
      return Same(ref + " IS" + negation + " NULL");
    case 1: {
      std::string low = Literal(s, column), high = Literal(s, column);
      // The two bounds are drawn independently, so low may exceed high and leave the range empty.
      return Same(ref + negation + " BETWEEN " + low + " AND " + high);
    }
    case 2: {
      std::string list = Literal(s, column);
      // Gives one to four literals in the list.
      for (int64_t i = Int(0, 3); i > 0; --i) list += ", " + Literal(s, column);
      return Same(ref + negation + " IN (" + list + ")");
    }
    case 3:
    case 4:
      // LIKE is built only for strings; other kinds fall through to the plain comparison at the
      // end. ESCAPE '!' is added only when the pattern holds an escaped wildcard.
      if (kind == Kind::Str) {
        bool escaped = false;
        std::string pattern = LikePattern(s, column, escaped);
        return Same(ref + negation + " LIKE " + Quoted(pattern) + (escaped ? " ESCAPE '!'" : ""));
      }
      break;
    case 5:
    case 6: {
      // A column compared with the same kind of column of another (or the same) table.
      const Scope& other = Tables[static_cast<size_t>(Int(0, int64_t(Tables.size()) - 1))];
      int otherColumn = column;
      // An integer column may meet either k or n of the other scope. Strings and dates meet the
      // same column.
      if (kind == Kind::Int) otherColumn = static_cast<int>(Int(0, 1));
      return Same(ref + " " + kComparisons[Int(0, 5)] + " " + Ref(other, otherColumn));
    }
    case 7:
      if (kind == Kind::Int) {
        Query left = IntOperand(s);
        // Compares the arithmetic operand with a literal drawn for k or n.
        return left + " " + kComparisons[Int(0, 5)] + " " + Literal(s, static_cast<int>(Int(0, 1)));
      }
      break;
    default:
      break;
  }
  // Fallback comparison with a literal, reached by draws 8 to 11 and by cases 3, 4 and 7 when the
  // kind does not fit.
  return Same(ref + " " + kComparisons[Int(0, 5)] + " " + Literal(s, column));
}

Query QueryGenerator::SubQueryPredicate(const std::vector<Scope>& Tables) {
  const Scope& outer = Tables[static_cast<size_t>(Int(0, int64_t(Tables.size()) - 1))];
  // The inner alias x never clashes with the outer aliases a, b and c.
  Scope inner{"x", static_cast<size_t>(Int(0, int64_t(FData.tables.size()) - 1))};
  const std::string from = " FROM " + FData.tables[inner.table].name + " x";
  // The sub-query's WHERE: a correlation with the outer row and/or a condition of its own.
  FInSubQuery = true;
  Query where;
  // The correlation compares the inner key x.k with the outer row's k.
  if (Chance(60)) where = Same(Ref(inner, 0) + " " + kComparisons[Int(0, 5)] + " " + Ref(outer, 0));
  if (Chance(50)) {
    // Adds a condition of depth 0 or 1 over x alone.
    Query own = Condition({inner}, static_cast<int>(Int(0, 1)));
    where = where.engine.empty() ? own : where + " AND (" + own + ")";
  }
  FInSubQuery = false;
  // No WHERE is written when neither the correlation nor an own condition was drawn.
  Query tail = where.engine.empty() ? Same("") : " WHERE " + where;
  int column = static_cast<int>(Int(0, kColumnCount - 1));
  switch (Int(0, 2)) {
    case 0:
      return Same("EXISTS (SELECT *" + from) + tail + ")";  // Condition adds NOT
    case 1:
      return Same(Ref(outer, column) + (Chance(25) ? " NOT" : "") + " IN (SELECT " +
                  Ref(inner, column) + from) +
             tail + ")";
    default: {
      // COUNT(*) is used only against integer columns. Other columns are compared with MIN or MAX
      // of the same column in x, which is NULL when no x row qualifies.
      const bool count = kColumns[column].kind == Kind::Int && Chance(30);
      const std::string aggregate =
          count ? "COUNT(*)" : (Chance(50) ? "MIN(" : "MAX(") + Ref(inner, column) + ")";
      return Same(Ref(outer, column) + " " + kComparisons[Int(0, 5)] + " (SELECT " + aggregate +
                  from) +
             tail + ")";
    }
  }
}

std::string QueryGenerator::ScalarCount(const std::vector<Scope>& Tables) {
  const Scope& outer = Tables[static_cast<size_t>(Int(0, int64_t(Tables.size()) - 1))];
  const std::string table =
      FData.tables[static_cast<size_t>(Int(0, int64_t(FData.tables.size()) - 1))].name;
  // Correlated count of the x rows that share the outer row's key.
  return "(SELECT COUNT(*) FROM " + table + " x WHERE x.k = " + Ref(outer, 0) + ")";
}

Query QueryGenerator::Condition(const std::vector<Scope>& Tables, int Depth) {
  Query factor;
  // Each nested or chained condition uses Depth - 1, so Depth 0 yields a single predicate,
  // possibly negated.
  if (Depth > 0 && Chance(30)) {
    factor = "(" + Condition(Tables, Depth - 1) + ")";
  } else {
    factor = Predicate(Tables);
  }
  if (Chance(15)) factor = "NOT " + factor;
  if (Depth > 0 && Chance(45)) {
    // The chain grows to the right with AND and OR mixed and no brackets, so operator precedence
    // decides how they group.
    return factor + (Chance(50) ? " AND " : " OR ") + Condition(Tables, Depth - 1);
  }
  return factor;
}

Query QueryGenerator::From(std::vector<Scope>& Tables) {
  // pick appends the scope to Tables and returns "name alias", e.g. "t2 a".
  auto pick = [&](const std::string& alias) {
    Scope s{alias, static_cast<size_t>(Int(0, int64_t(FData.tables.size()) - 1))};
    Tables.push_back(s);
    return FData.tables[s.table].name + " " + alias;
  };
  Query from = Same(pick("a"));
  // Four times in ten the query uses one table; otherwise it uses two or three.
  int64_t more = Chance(40) ? 0 : Int(1, 2);
  const char* const aliases[] = {"b", "c"};
  for (int64_t i = 0; i < more; ++i) {
    std::string right = pick(aliases[i]);
    // The join's left side is any earlier table (index up to size - 2), never the one just added.
    const Scope& left = Tables[static_cast<size_t>(Int(0, int64_t(Tables.size()) - 2))];
    const Scope& added = Tables.back();
    Query on = Same(Ref(left, 0) + " = " + Ref(added, 0));
    // The extra depth-0 condition refers only to the two joined scopes.
    if (Chance(30)) on = on + " AND " + Condition({left, added}, 0);
    switch (Int(0, 7)) {
      case 0:
        // A comma table has no ON. SimpleSelect and GroupingSelect find ", name alias" in the text
        // and put a k equality for it into the WHERE.
        from = from + ", " + right;  // the join condition goes to the WHERE
        break;
      case 1:
      case 2:
        from = from + " LEFT OUTER JOIN " + right + " ON " + on;
        break;
      case 3:
        from = from + " JOIN " + right + " ON " + on;
        break;
      case 4:
        from = from + (Chance(50) ? " RIGHT OUTER JOIN " : " RIGHT JOIN ") + right + " ON " + on;
        break;
      case 5:
        from = from + (Chance(50) ? " FULL OUTER JOIN " : " FULL JOIN ") + right + " ON " + on;
        break;
      default:
        from = from + " INNER JOIN " + right + " ON " + on;
        break;
    }
  }
  return from;
}

std::string QueryGenerator::OrderBy(size_t Columns, Query& Q) {
  // Q.ordered records that the query carries an ORDER BY.
  Q.ordered = true;
  std::string order = " ORDER BY ";
  for (size_t c = 1; c <= Columns; ++c) {
    // Orders by position over every column, e.g. 3 columns may give " ORDER BY 1, 2 DESC, 3". Each
    // column gets DESC three times in ten.
    order += (c > 1 ? ", " : "") + std::to_string(c) + (Chance(30) ? " DESC" : "");
  }
  return order;
}

// SELECT [DISTINCT] columns FROM ... [WHERE ...]. Kinds, when given, fixes the kinds of the
// select list (for the operands of a set operation) or receives them.
Query QueryGenerator::SimpleSelect(std::vector<Kind>* Kinds, bool SetOperand) {
  std::vector<Scope> tables;
  Query from = From(tables);
  std::vector<std::string> items;
  std::vector<Kind> kinds;
  // When given, Kinds already holds the first operand's kinds, and this select must match them in
  // count and kind.
  bool given = Kinds && !Kinds->empty();
  size_t count = given ? Kinds->size() : static_cast<size_t>(Int(1, 4));
  for (size_t i = 0; i < count; ++i) {
    const Scope& s = tables[static_cast<size_t>(Int(0, int64_t(tables.size()) - 1))];
    int column = static_cast<int>(Int(0, kColumnCount - 1));
    if (given) {
      // The column is redrawn until its kind matches; an Int slot may get k or n.
      do column = static_cast<int>(Int(0, kColumnCount - 1));
      while (kColumns[column].kind != (*Kinds)[i]);
    }
    // Scalar counts appear only in a free select list, always as an Int item.
    if (!given && FSubQueries && Chance(8)) {
      items.push_back(ScalarCount(tables));
      kinds.push_back(Kind::Int);
      continue;
    }
    items.push_back(Ref(s, column));
    kinds.push_back(kColumns[column].kind);
  }
  // The first set operand reports its kinds for the second.
  if (Kinds && !given) *Kinds = kinds;
  Query q;
  // Set operands get no DISTINCT, ORDER BY or TOP of their own. DISTINCT marks the result with
  // fold.
  bool distinct = !SetOperand && Chance(20);
  q.fold = distinct;
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
  // The join conditions of comma-separated tables, and maybe more.
  Query where;
  // Each table after the first that was joined by a comma gets its k equated with the previous
  // table's k: "t1 a, t2 b" adds a.k = b.k.
  for (size_t i = 1; i < tables.size(); ++i) {
    if (from.engine.find(", " + FData.tables[tables[i].table].name + " " + tables[i].alias) !=
        std::string::npos) {
      where = where + (where.engine.empty() ? "" : " AND ") +
              Same(Ref(tables[i - 1], 0) + " = " + Ref(tables[i], 0));
    }
  }
  if (Chance(70)) {
    // The WHERE condition has a depth of 0 to 3.
    Query condition = Condition(tables, static_cast<int>(Int(0, 3)));
    where = where.engine.empty() ? condition : where + " AND (" + condition + ")";
  }
  Query head = Same(std::string("SELECT ") + (distinct ? "DISTINCT " : ""));
  std::string top;
  bool ordered = !SetOperand && Chance(50);
  // TOP needs an ordered query without DISTINCT and comes one time in four, with 1 to 5 rows.
  if (ordered && !distinct && Chance(25)) top = std::to_string(Int(1, 5));  // TOP 0: no limit
  // Only the engine text gets TOP. The peer keeps "SELECT " and receives LIMIT after its ORDER BY.
  if (!top.empty()) head.engine = "SELECT TOP " + top + " ";
  q = q + head + list + " FROM " + from + (where.engine.empty() ? Same("") : " WHERE " + where);
  if (ordered) {
    std::string order = OrderBy(items.size(), q);
    q = q + order;
    if (!top.empty()) q.peer += " LIMIT " + top;
  }
  return q;
}

Query QueryGenerator::GroupingSelect() {
  std::vector<Scope> tables;
  Query from = From(tables);
  std::vector<std::string> groups;
  // Draws zero to two grouping columns and drops repeats, so a GROUP BY never lists the same
  // column twice.
  for (int64_t i = Int(0, 2); i > 0; --i) {
    const Scope& s = tables[static_cast<size_t>(Int(0, int64_t(tables.size()) - 1))];
    std::string ref = Ref(s, static_cast<int>(Int(0, kColumnCount - 1)));
    bool seen = false;
    for (const std::string& g : groups) seen = seen || g == ref;
    if (!seen) groups.push_back(ref);
  }
  auto aggregate = [&] {
    const Scope& s = tables[static_cast<size_t>(Int(0, int64_t(tables.size()) - 1))];
    switch (Int(0, 7)) {
      case 0:
        return std::string("COUNT(*)");
      case 1:
        return "COUNT(" + Ref(s, static_cast<int>(Int(0, kColumnCount - 1))) + ")";
      case 2:
        // SUM and AVG use only the integer columns k and n; COUNT, MIN and MAX may use any column.
        return "SUM(" + Ref(s, static_cast<int>(Int(0, 1))) + ")";
      case 3:
        return "AVG(" + Ref(s, static_cast<int>(Int(0, 1))) + ")";
      case 4:
      case 5:
        return "MIN(" + Ref(s, static_cast<int>(Int(0, kColumnCount - 1))) + ")";
      default:
        return "MAX(" + Ref(s, static_cast<int>(Int(0, kColumnCount - 1))) + ")";
    }
  };
  std::vector<std::string> items = groups;
  // Without groups the list gets one to three aggregates, so it is never empty.
  for (int64_t i = groups.empty() ? Int(1, 3) : Int(0, 2); i > 0; --i) {
    items.push_back(aggregate());
  }
  bool distinct = items.size() == groups.size();  // no aggregate: DISTINCT or GROUP BY alone
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ", ") + item;
  Query q;
  // Grouped results always set fold.
  q.fold = true;
  Query where;
  for (size_t i = 1; i < tables.size(); ++i) {
    if (from.engine.find(", " + FData.tables[tables[i].table].name + " " + tables[i].alias) !=
        std::string::npos) {
      where = where + (where.engine.empty() ? "" : " AND ") +
              Same(Ref(tables[i - 1], 0) + " = " + Ref(tables[i], 0));
    }
  }
  if (Chance(60)) {
    Query condition = Condition(tables, static_cast<int>(Int(0, 2)));
    where = where.engine.empty() ? condition : where + " AND (" + condition + ")";
  }
  q = q + "SELECT " + list + " FROM " + from +
      (where.engine.empty() ? Same("") : " WHERE " + where);
  if (!groups.empty()) {
    std::string groupBy;
    for (const std::string& g : groups) groupBy += (groupBy.empty() ? "" : ", ") + g;
    q = q + " GROUP BY " + groupBy;
    // HAVING comes only when aggregates exist: either COUNT(*) > 0, 1 or 2, or a fresh aggregate
    // IS NOT NULL.
    if (!distinct && Chance(40)) {
      std::string having =
          Chance(50) ? "COUNT(*) > " + std::to_string(Int(0, 2)) : aggregate() + " IS NOT NULL";
      q = q + " HAVING " + having;
    }
  }
  // The ORDER BY covers every item, groups and aggregates alike.
  if (Chance(60)) q = q + OrderBy(items.size(), q);
  return q;
}

Query QueryGenerator::Select() {
  // Sub-queries are enabled only while this top-level select is built.
  FSubQueries = true;
  Query q = AnySelect();
  FSubQueries = false;
  return q;
}

Query QueryGenerator::AnySelect() {
  // Draws 0 to 2 give a set operation, 3 to 5 a grouping select and 6 to 9 a simple select.
  switch (Int(0, 9)) {
    case 0:
    case 1:
    case 2: {
      std::vector<Kind> kinds;
      // The left operand fills kinds, and the right operand is then built to match them.
      Query left = SimpleSelect(&kinds, true);
      Query right = SimpleSelect(&kinds, true);
      const char* const operators[] = {" UNION ", " UNION ALL ", " EXCEPT ", " INTERSECT "};
      std::string op = operators[Int(0, 3)];
      Query q = left + op + right;
      // fold is set for every set operator except UNION ALL, which keeps duplicates.
      q.fold = op != " UNION ALL ";
      if (Chance(50)) q = q + OrderBy(kinds.size(), q);
      return q;
    }
    case 3:
    case 4:
    case 5:
      return GroupingSelect();
    default:
      return SimpleSelect(nullptr, false);
  }
}

}  // namespace brindex::querydiff
