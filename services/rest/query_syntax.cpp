/*
 * Parses the select, filter and order texts of a query string into plain structures, without
 * looking at any table. Select lists nest, so they go through a recursive parser that moves one
 * cursor over the text; filters and orders are flat and are split at dots and commas. The list
 * splitter serves both in and cs filters, which differ only in their brackets. Bad input comes
 * back as an error Result for the caller to report, and whether a column exists or suits an
 * operator is left to the caller.
 */
#include "services/rest/query_syntax.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace keldrin::services {
namespace {

// Recursive descent over one select text. The cursor and the item count are shared by every
// nesting level, so an instance parses a single text once. It holds only a view, so the text must
// outlive it.
class SelectParser {
 public:
  explicit SelectParser(std::string_view text) : text_(text) {}

  Result<std::vector<SelectItem>> parse_all() {
    auto items = parse_list(0);
    if (!items) return items;
    // parse_list stops at the first character that is not a comma, so leftovers show up here: "a)"
    // fails on the ")" at position 1.
    if (pos_ != text_.size()) return fail("unexpected \"" + std::string(1, text_[pos_]) + "\"");
    return items;
  }

 private:
  Error fail(const std::string& what) const {
    return make_error("failed to parse select parameter (" + std::string(text_) + "): " + what +
                      " at position " + std::to_string(pos_));
  }

  // Returns an empty string without moving when no word starts here; callers turn that into their
  // own error.
  std::string word() {
    const auto start = pos_;
    // The cast matters: std::isalnum has undefined behaviour for negative char values, which bytes
    // of UTF-8 text can be.
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      ++pos_;
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  // Moves the cursor only on a match, so callers can try one character after another.
  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Result<std::vector<SelectItem>> parse_list(std::size_t depth) {
    // Each level of embedding is a recursion here and a query per row set when rendering:
    // refused past a bound no real select list comes near, before the recursion can run deep.
    if (depth > kMaxSelectDepth) {
      return fail("embedded resources nested deeper than " + std::to_string(kMaxSelectDepth) +
                  " levels");
    }
    std::vector<SelectItem> items;
    do {
      // Nested items count towards the same total: "a,b(c,d)" uses four. The loop body runs at
      // least once, so an empty list or a trailing comma ends in parse_item's "expected a column
      // name".
      if (++item_count_ > kMaxSelectItems) {
        return fail("more than " + std::to_string(kMaxSelectItems) + " select items");
      }
      auto item = parse_item(depth);
      if (!item) return Error{item.error()};
      items.push_back(std::move(item).value());
    } while (eat(','));
    return items;
  }

  // Reads [alias:]name[!hint][(children)] in that order. "author:users!fk(name)" gives alias
  // "author", name "users", hint "fk" and one child, "name".
  Result<SelectItem> parse_item(std::size_t depth) {
    SelectItem item;
    // A star takes no alias, hint or children; anything but a comma or a closing bracket after it
    // is reported by the caller.
    if (eat('*')) {
      item.kind = SelectItem::Kind::star;
      return item;
    }
    std::string first = word();
    if (first.empty()) return fail("expected a column name");
    // The first word is an alias only if a single colon follows. In "a::text" the second colon
    // marks a cast, which is refused.
    if (eat(':')) {
      if (eat(':')) return fail("casts are not supported");
      item.alias = std::move(first);
      first = word();
      if (first.empty()) return fail("expected a column name after the alias");
    }
    item.name = std::move(first);
    if (eat('!')) {
      item.hint = word();
      if (item.hint.empty()) return fail("expected a hint after \"!\"");
    }
    if (eat('(')) {
      item.kind = SelectItem::Kind::embed;
      // Tested before parse_list, which demands at least one item and would refuse "users()".
      if (eat(')')) return item;  // an empty embed list selects nothing of the target
      auto children = parse_list(depth + 1);
      if (!children) return Error{children.error()};
      item.children = std::move(children).value();
      if (!eat(')')) return fail("expected \")\"");
    } else if (!item.hint.empty()) {
      return fail("a hint needs an embedded resource");
    }
    return item;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t item_count_ = 0;
};

}  // namespace

// The first character may be a letter or an underscore, not a digit. Dots fail too, which is how
// build_query recognises filters on embedded resources.
bool is_identifier(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

Result<std::vector<SelectItem>> parse_select(std::string_view text) {
  if (text.empty())
    return std::vector<SelectItem>{SelectItem{SelectItem::Kind::star, {}, {}, {}, {}}};
  return SelectParser(text).parse_all();
}

Result<std::vector<std::string>> parse_list(std::string_view text, char open, char close) {
  // The size test keeps a single character from serving as both brackets and makes the substr
  // below valid.
  if (text.size() < 2 || text.front() != open || text.back() != close) {
    return make_error(std::string("expected a list in ") + open + "..." + close);
  }
  std::vector<std::string> out;
  const auto inner = text.substr(1, text.size() - 2);
  // "()" holds no elements, whereas "(,)" goes through the loop and gives two empty ones.
  if (inner.empty()) return out;
  std::size_t i = 0;
  while (true) {
    std::string element;
    if (i < inner.size() && inner[i] == '"') {
      ++i;
      bool closed = false;
      while (i < inner.size()) {
        const char c = inner[i++];
        // A backslash makes the next character literal, so "a\"b,c" in quotes is the single
        // element a"b,c. Commas split only outside quotes.
        if (c == '\\' && i < inner.size()) {
          element += inner[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          element += c;
        }
      }
      if (!closed) return make_error("unterminated quoted list element");
      if (i < inner.size() && inner[i] != ',') return make_error("text after a quoted element");
    } else {
      while (i < inner.size() && inner[i] != ',') element += inner[i++];
    }
    out.push_back(std::move(element));
    if (i >= inner.size()) break;
    ++i;  // the comma
  }
  return out;
}

Result<Filter> parse_filter(std::string_view column, std::string_view text) {
  Filter f;
  f.column = std::string(column);
  if (text.starts_with("not.")) {
    f.negate = true;
    text.remove_prefix(4);
  }
  // Only the first dot separates operator from value, so "eq.1.5" compares with "1.5". One "not."
  // is stripped; a second would be read as an unknown operator.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    return make_error("failed to parse filter (" + std::string(text) + ")");
  }
  f.op = std::string(text.substr(0, dot));
  const auto value = text.substr(dot + 1);
  static constexpr std::array<std::string_view, 6> simple = {"eq", "neq", "gt", "gte", "lt", "lte"};
  if (std::find(simple.begin(), simple.end(), f.op) != simple.end()) {
    f.values.emplace_back(value);
  } else if (f.op == "in") {
    auto list = parse_list(value, '(', ')');
    if (!list)
      return make_error("failed to parse filter (in." + std::string(value) + "): " + list.error());
    f.values = std::move(list).value();
  } else if (f.op == "cs") {
    auto list = parse_list(value, '{', '}');
    if (!list)
      return make_error("failed to parse filter (cs." + std::string(value) + "): " + list.error());
    f.values = std::move(list).value();
  } else if (f.op == "is") {
    if (value != "null" && value != "true" && value != "false") {
      return make_error("failed to parse filter (is." + std::string(value) + ")");
    }
    f.values.emplace_back(value);
  } else {
    return make_error("failed to parse filter (" + std::string(text) + "): unknown operator " +
                      f.op);
  }
  return f;
}

Result<std::vector<OrderItem>> parse_order(std::string_view text) {
  std::vector<OrderItem> out;
  std::size_t start = 0;
  // The bound includes text.size() so that an empty text or a trailing comma still yields an empty
  // part, which the identifier check refuses. After the last part start becomes size + 1 and the
  // loop ends.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    auto part = text.substr(start, end - start);
    OrderItem item;
    std::vector<std::string_view> pieces;
    std::size_t p = 0;
    // Runs at least once even for an empty part, so pieces[0] below exists.
    while (p <= part.size()) {
      auto q = part.find('.', p);
      if (q == std::string_view::npos) q = part.size();
      pieces.push_back(part.substr(p, q - p));
      p = q + 1;
    }
    item.column = std::string(pieces[0]);
    if (!is_identifier(item.column)) {
      return make_error("failed to parse order (" + std::string(text) + ")");
    }
    // Modifiers may come in either order, and of two that conflict the later wins: "a.asc.desc" is
    // descending.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      if (pieces[i] == "asc") {
        item.descending = false;
      } else if (pieces[i] == "desc") {
        item.descending = true;
      } else if (pieces[i] == "nullsfirst") {
        item.nulls = -1;
      } else if (pieces[i] == "nullslast") {
        item.nulls = 1;
      } else {
        return make_error("failed to parse order (" + std::string(text) + ")");
      }
    }
    out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

}  // namespace keldrin::services
