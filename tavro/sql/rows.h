#pragma once
// Results of statements: rows of generic values, and the counters of a write.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavro/sql/value.h"

namespace tavro::sql {

// Outcome of a write: the last AUTO_INCREMENT value and the rows changed (not merely matched).
struct ExecResult {
  int64_t last_insert_id = 0;
  int64_t rows_affected = 0;
};

// One row: a view of the cells of a Rows, one per column.
using Row = std::span<const Value>;

// All rows of a query, read at once so the connection goes back to the pool straight away.
// Columns are NULL, int64 (uint64 when an unsigned value exceeds int64), double, or text
// (decimals, strings, blobs and every temporal type: "2006-01-02 15:04:05[.ffffff]").
class Rows {
 public:
  const std::vector<std::string>& columns() const { return columns_; }
  size_t size() const { return columns_.empty() ? 0 : cells_.size() / columns_.size(); }
  bool empty() const { return size() == 0; }
  Row operator[](size_t i) const { return Row(cells_).subspan(i * columns_.size(), columns_.size()); }
  // The same cells, for moving values out.
  std::span<Value> mutable_row(size_t i) { return std::span<Value>(cells_).subspan(i * columns_.size(), columns_.size()); }

  // Filling, for the connection that reads the rows.
  std::vector<std::string>& mutable_columns() { return columns_; }
  std::vector<Value>& mutable_cells() { return cells_; }

 private:
  std::vector<std::string> columns_;
  std::vector<Value> cells_;
};

}  // namespace tavro::sql
