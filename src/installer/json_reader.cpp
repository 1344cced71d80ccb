/*
 * JSON text is turned into a tree of nodes, and records are then read from that tree with errors
 * that point into the text. A counting iterator feeds the library's event parser and shares its
 * counter with the tree builder, which stamps each node with the count at its event. The record
 * reader maps an object or an array onto one list of field slots, so the typed getters need not
 * know which form was used. It keeps references to the document and the tree, so both must outlive
 * it.
 */
#include "installer/json_reader.hpp"

#include <iterator>

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace quenari::installer::json_reader {

namespace {

/// Walks the document and counts what the JSON reader has consumed, so every
/// event knows where it happened.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, std::size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    // Copies share one counter, so it holds the total number of characters consumed no matter
    // which copy the library advances.
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  // Only the position is compared, which lets the end iterator match although it has no counter.
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  std::size_t* consumed_;
};

// Builds the tree from parser events without recursion. `stack_` holds the containers still open,
// innermost last, and a handler that returns false stops the parse.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

  bool null() override { return value(Node{}); }
  bool boolean(bool v) override {
    Node node;
    node.kind = Node::Kind::Boolean;
    node.boolean = v;
    return value(std::move(node));
  }
  // The library reports integers written with a minus sign here and other integers through
  // `number_unsigned`, hence the kind.
  bool number_integer(number_integer_t v) override {
    Node node;
    node.kind = Node::Kind::Negative;
    node.text = std::to_string(v);
    return value(std::move(node));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node node;
    node.kind = Node::Kind::Unsigned;
    node.unsigned_value = v;
    node.text = std::to_string(v);
    return value(std::move(node));
  }
  // The raw text is kept so that messages show the number as written. An integer too large for 64
  // bits, such as 18446744073709551616, also arrives here and is therefore no valid u64 later.
  bool number_float(number_float_t, const string_t& raw) override {
    Node node;
    node.kind = Node::Kind::Float;
    node.text = raw;
    return value(std::move(node));
  }
  bool string(string_t& v) override {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(v);
    return value(std::move(node));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    Node node;
    node.kind = Node::Kind::Object;
    return open(std::move(node));
  }
  bool key(string_t& name) override {
    // The empty node is a placeholder that `slot` hands to the value event that follows. Appending
    // to a list, not a map, is what preserves duplicate keys.
    stack_.back()->members.emplace_back(std::move(name), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    Node node;
    node.kind = Node::Kind::Array;
    return open(std::move(node));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    std::string message = error.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (const auto tag_end = message.find("] "); message.starts_with("[json.exception") && tag_end != std::string::npos) {
      message.erase(0, tag_end + 2);
    }
    error_ = std::move(message);
    return false;
  }

  Node take_root() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  /// Where the next value goes: the root, the last member, or a new item.
  Node* slot() {
    if (stack_.empty()) return &root_;
    Node* parent = stack_.back();
    if (parent->kind == Node::Kind::Object) return &parent->members.back().second;
    // Growing this list may move its earlier items, but those are closed and no longer on the
    // stack. Open ancestors lie in lists that do not grow until their child closes, so the stacked
    // pointers stay valid.
    parent->items.emplace_back();
    return &parent->items.back();
  }
  bool value(Node node) {
    // The counter keeps moving, so it has to be read during the event and not after the parse.
    node.end = *consumed_;
    *slot() = std::move(node);
    return true;
  }
  bool open(Node node) {
    Node* target = slot();
    *target = std::move(node);
    // The node is stored in the tree before it is pushed, because `slot` reads the kind of the
    // stacked node to decide where its children go.
    stack_.push_back(target);
    return true;
  }
  bool close() {
    // A container gets its end at the closing bracket, so an error about a missing field points
    // there.
    stack_.back()->end = *consumed_;
    stack_.pop_back();
    return true;
  }

  const std::size_t* consumed_;
  Node root_;
  std::vector<Node*> stack_;
  std::optional<std::string> error_;
};

std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Boolean: return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
    case Node::Kind::Unsigned:
    case Node::Kind::Negative: return "integer `" + node.text + "`";
    case Node::Kind::Float: return "floating point `" + node.text + "`";
    // Dumping through the library adds the quotes and escapes. The replace handler matters because
    // the default one throws on invalid UTF-8.
    case Node::Kind::String: return "string " + nlohmann::json(node.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace

std::string position(std::string_view document, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < document.size(); ++i) {
    if (document[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<Node> parse(std::string_view document) {
  // The library would silently skip a byte order mark, so it has to be refused before parsing.
  if (document.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  // The tree is freed recursively: refuse a document too deep for that.
  if (auto too_deep = json_nesting_error(document)) return fail(*too_deep);
  std::size_t consumed = 0;
  TreeBuilder builder(&consumed);
  const CountingIterator first(document.data(), &consumed);
  const CountingIterator last(document.data() + document.size(), nullptr);
  // The two flags make the parse strict: text after the value is an error, and so are comments.
  const bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return fail(builder.error().value_or("invalid JSON document"));
  return builder.take_root();
}

// Leaves `error_` set when the record is refused, possibly with only some slots filled, so check
// `error()` before using the getters. `found_` takes its size from `fields_`, which relies on
// `fields_` being declared first in the class.
RecordReader::RecordReader(std::string_view document, const Node& node, std::string_view record,
                           std::vector<std::string_view> fields, std::size_t min_items)
    : document_(document), node_(node), fields_(std::move(fields)), found_(fields_.size(), nullptr) {
  const std::string expected = "struct " + std::string(record) + " with " + std::to_string(fields_.size()) + " elements";
  if (node.kind == Node::Kind::Array) {
    // With three fields and a minimum of two, arrays of two or three values pass, while one or
    // four values give an invalid length error.
    if (node.items.size() < min_items || node.items.size() > fields_.size()) {
      error_ = at("invalid length " + std::to_string(node.items.size()) + ", expected " + expected, node.end);
      return;
    }
    // Fields beyond the end of a shorter array keep their null slot and read as absent.
    for (std::size_t i = 0; i < node.items.size(); ++i) found_[i] = &node.items[i];
    return;
  }
  if (node.kind != Node::Kind::Object) {
    error_ = invalid_type(node, "struct " + std::string(record));
    return;
  }
  for (const auto& [key, value] : node.members) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      // A key that matches no field is ignored, so documents may carry additional members.
      if (fields_[i] != key) continue;
      // A first value of null also fills the slot, so a key given as null and then repeated is
      // still refused.
      if (found_[i]) {
        error_ = at("duplicate field `" + key + "`", value.end);
        return;
      }
      found_[i] = &value;
    }
  }
}

Error RecordReader::at(std::string message, std::size_t offset) const {
  return Error(std::move(message) + " at " + position(document_, offset));
}

Error RecordReader::invalid_type(const Node& node, std::string_view expected) const {
  return at("invalid type: " + describe(node) + ", expected " + std::string(expected), node.end);
}

Result<const Node*> RecordReader::required_node(std::size_t index) const {
  const Node* node = found_[index];
  if (!node) {
    // An array has no key names to report, so its shortage is described by length; an object names
    // the missing field.
    if (node_.kind == Node::Kind::Array) {
      return fail(at("invalid length " + std::to_string(node_.items.size()) + ", expected more elements", node_.end));
    }
    return fail(at("missing field `" + std::string(fields_[index]) + "`", node_.end));
  }
  return node;
}

const Node* RecordReader::optional_node(std::size_t index) const {
  const Node* node = found_[index];
  if (!node || node->kind == Node::Kind::Null) return nullptr;
  return node;
}

Result<std::string> RecordReader::required_string(std::size_t index) const {
  auto node = required_node(index);
  if (!node) return fail(node.error());
  // An explicit null gets past `required_node` and fails here as a wrong type, not as a missing
  // field.
  if ((*node)->kind != Node::Kind::String) return fail(invalid_type(**node, "a string"));
  return (*node)->text;
}

Result<std::optional<std::string>> RecordReader::optional_string(std::size_t index) const {
  const Node* node = optional_node(index);
  if (!node) return std::optional<std::string>{};
  if (node->kind != Node::Kind::String) return fail(invalid_type(*node, "a string"));
  return std::optional<std::string>(node->text);
}

Result<std::optional<std::uint64_t>> RecordReader::optional_u64(std::size_t index) const {
  const Node* node = optional_node(index);
  if (!node) return std::optional<std::uint64_t>{};
  // Accepts only what was written as a non-negative integer: 5 passes, while -5 and 5.0 are type
  // errors.
  if (node->kind != Node::Kind::Unsigned) return fail(invalid_type(*node, "u64"));
  return std::optional<std::uint64_t>(node->unsigned_value);
}

}  // namespace quenari::installer::json_reader
