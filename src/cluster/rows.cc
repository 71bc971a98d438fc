/*
 * Converts text cells to typed values and builds the errors for results that don't fit their
 * destination. The overloads of ConvertCell are what ReadRow and the column maps call for each
 * cell. A destination is written only after its whole text has been accepted, so a failed
 * conversion leaves it unchanged.
 */
#include "cluster/rows.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "common/format.h"

namespace savr::dbconn {
namespace {

Error NullError(const char* type) { return Error::New(Sprintf("converting NULL to %s is unsupported", type)); }

template <class T>
Error ConvertInteger(const Cell& cell, T& out, const char* type) {
  if (!cell) return NullError(type);
  const std::string& text = *cell;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use, so "12x" is caught by the end test. A
  // number too large for T sets ec: 3000000000 fails as an int but passes as an int64.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    return Error::New(Sprintf("converting %q to %s: invalid syntax", text, type));
  }
  out = value;
  return {};
}

}  // namespace

Error ConvertCell(const Cell& cell, std::string& out) {
  if (!cell) return NullError("string");
  out = *cell;
  return {};
}

Error ConvertCell(const Cell& cell, int& out) { return ConvertInteger(cell, out, "int"); }
Error ConvertCell(const Cell& cell, int64_t& out) { return ConvertInteger(cell, out, "int64"); }
Error ConvertCell(const Cell& cell, uint32_t& out) { return ConvertInteger(cell, out, "uint32"); }
Error ConvertCell(const Cell& cell, uint64_t& out) { return ConvertInteger(cell, out, "uint64"); }

Error ConvertCell(const Cell& cell, double& out) {
  if (!cell) return NullError("float64");
  const char* begin = cell->c_str();
  char* end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old value would look like a
  // failure.
  errno = 0;
  double value = std::strtod(begin, &end);
  // The end test refuses trailing text, as in "1.5x".
  if (cell->empty() || end != begin + cell->size() || errno == ERANGE) {
    return Error::New(Sprintf("converting %q to float64: invalid syntax", *cell));
  }
  out = value;
  return {};
}

Error ConvertCell(const Cell& cell, bool& out) {
  if (!cell) return NullError("bool");
  // PostgreSQL writes booleans as t and f in text results; the long words are accepted too, other
  // spellings and capitals are not.
  if (*cell == "t" || *cell == "true") {
    out = true;
  } else if (*cell == "f" || *cell == "false") {
    out = false;
  } else {
    return Error::New(Sprintf("converting %q to bool: invalid syntax", *cell));
  }
  return {};
}

Error CheckSingleColumn(const Rows& rows) {
  // A result without columns fails as well, so ReadRow can take cell 0 of the row.
  if (rows.Columns.size() == 1) return {};
  return Error::New(Sprintf("scannable dest type with >1 columns (%d) in result", rows.Columns.size()));
}

Error UnknownColumn(const std::string& column) { return Error::New(Sprintf("missing destination name %s", column)); }

}  // namespace savr::dbconn
