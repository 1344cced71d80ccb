#pragma once
// Strict reading of the installer's JSON documents into a tree that keeps
// every member in order (duplicates included) and where each value ended, so
// the record readers can refuse duplicate keys, wrong types and bad numbers
// with a message that names the place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace quenari::installer::json_reader {

struct Node {
  enum class Kind { Null, Boolean, Unsigned, Negative, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t unsigned_value = 0;
  std::string text;  // a string's value, or a number as written
  std::vector<Node> items;
  std::vector<std::pair<std::string, Node>> members;
  std::size_t end = 0;  // offset just past the value in the document
};

/// One JSON value with only JSON white space around it. A byte order mark is
/// not white space. Fails with the reader's message and the line and column.
Result<Node> parse(std::string_view document);

/// Reads the fields of one record, written as an object or as an array of its
/// values in field order.
class RecordReader {
 public:
  /// `fields` in declaration order; an array must hold at least `min_items`
  /// and at most fields.size() values.
  RecordReader(std::string_view document, const Node& node, std::string_view record,
               std::vector<std::string_view> fields, std::size_t min_items);

  /// The refusal when the node is no record, has too few or too many values,
  /// or names a known key twice.
  std::optional<Error> error() const { return error_; }

  /// The value of field `index`: nothing when absent (null counts as absent
  /// only for the optional readers below).
  const Node* field(std::size_t index) const { return found_[index]; }

  Result<std::string> required_string(std::size_t index) const;
  Result<std::optional<std::string>> optional_string(std::size_t index) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::size_t index) const;
  /// The node of a required nested record; nothing (with the error) when missing.
  Result<const Node*> required_node(std::size_t index) const;
  /// The node of an optional nested record; nullptr when absent or null.
  const Node* optional_node(std::size_t index) const;

  /// "invalid type: string \"x\", expected a string at line 1 column 9".
  Error invalid_type(const Node& node, std::string_view expected) const;

 private:
  Error at(std::string message, std::size_t offset) const;

  std::string_view document_;
  const Node& node_;
  std::vector<std::string_view> fields_;
  std::vector<const Node*> found_;
  std::optional<Error> error_;
};

/// "line L column C" of an offset in the document.
std::string position(std::string_view document, std::size_t offset);

}  // namespace quenari::installer::json_reader
