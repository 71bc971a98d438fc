#pragma once
// Query results as text cells, and how they become values and records.
//
// A record type maps columns to its fields by declaring
//   static const savr::dbconn::ColumnMap<T>& Columns();
// built with Field("column", &T::Member). Every column of a result must have
// a field; fields without a column keep their value.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/error.h"

namespace savr::dbconn {

// One cell: its text, or none for NULL.
using Cell = std::optional<std::string>;

struct Rows {
  std::vector<std::string> Columns;
  std::vector<std::vector<Cell>> Values;
};

// A cell converted to a value of the destination's type; NULL is an error
// except for an optional destination.
Error ConvertCell(const Cell& cell, std::string& out);
Error ConvertCell(const Cell& cell, int& out);
Error ConvertCell(const Cell& cell, int64_t& out);
Error ConvertCell(const Cell& cell, uint32_t& out);
Error ConvertCell(const Cell& cell, uint64_t& out);
Error ConvertCell(const Cell& cell, double& out);
Error ConvertCell(const Cell& cell, bool& out);
template <class T>
Error ConvertCell(const Cell& cell, std::optional<T>& out) {
  if (!cell) {
    out.reset();
    return {};
  }
  T value{};
  Error err = ConvertCell(cell, value);
  if (!err) out = std::move(value);
  return err;
}

template <class T>
struct ColumnField {
  std::string column;
  std::function<Error(T&, const Cell&)> assign;
};

template <class T>
using ColumnMap = std::vector<ColumnField<T>>;

// Binds a column name to a member of the record.
template <class T, class M>
ColumnField<T> Field(std::string column, M T::*member) {
  return {std::move(column), [member](T& record, const Cell& cell) { return ConvertCell(cell, record.*member); }};
}

template <class T>
concept Record = requires {
  { T::Columns() } -> std::same_as<const ColumnMap<T>&>;
};

// Row `row` of the result into the destination: a record by column names, or
// a single value from a one-column result.
template <class T>
Error ReadRow(const Rows& rows, size_t row, T& dest);

Error CheckSingleColumn(const Rows& rows);
Error UnknownColumn(const std::string& column);

template <class T>
Error ReadRow(const Rows& rows, size_t row, T& dest) {
  if constexpr (Record<T>) {
    const ColumnMap<T>& fields = T::Columns();
    for (size_t c = 0; c < rows.Columns.size(); ++c) {
      const ColumnField<T>* field = nullptr;
      for (const ColumnField<T>& f : fields) {
        if (f.column == rows.Columns[c]) field = &f;
      }
      if (field == nullptr) return UnknownColumn(rows.Columns[c]);
      if (Error err = field->assign(dest, rows.Values[row][c])) return err;
    }
    return {};
  } else {
    if (Error err = CheckSingleColumn(rows)) return err;
    return ConvertCell(rows.Values[row][0], dest);
  }
}

}  // namespace savr::dbconn
