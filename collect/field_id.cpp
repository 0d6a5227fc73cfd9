#include "collect/field_id.h"

#include <cstdint>

namespace scanpipe::host {

namespace {

// A reader of one JSON text that keeps nothing but the top-level "id"; nesting is bounded so that
// a hostile message cannot exhaust the stack.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<std::string> TopLevelId() {
    std::optional<std::string> id;
    Blanks();
    if (!Take('{')) return std::nullopt;
    Blanks();
    if (!Take('}')) {
      while (true) {
        Blanks();
        std::string key;
        if (!String(&key)) return std::nullopt;
        Blanks();
        if (!Take(':')) return std::nullopt;
        Blanks();
        if (key == "id" && Peek() == '"') {
          std::string value;
          if (!String(&value)) return std::nullopt;
          id = std::move(value);
        } else if (!Value(1)) {
          return std::nullopt;
        }
        Blanks();
        if (Take('}')) break;
        if (!Take(',')) return std::nullopt;
      }
    }
    Blanks();
    if (at_ != text_.size()) return std::nullopt;
    return id;
  }

 private:
  static constexpr int kDeepest = 64;

  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  bool Take(char c) {
    if (Peek() != c || at_ >= text_.size()) return false;
    ++at_;
    return true;
  }
  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  static void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool Hex4(std::uint32_t& code) {
    if (text_.size() - at_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9') code |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') code |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') code |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // A string; its value in `out` when given.
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        if (out) out->push_back(c);
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char escape = text_[at_++];
      std::uint32_t code = 0;
      switch (escape) {
        case '"': case '\\': case '/': code = static_cast<unsigned char>(escape); break;
        case 'b': code = '\b'; break;
        case 'f': code = '\f'; break;
        case 'n': code = '\n'; break;
        case 'r': code = '\r'; break;
        case 't': code = '\t'; break;
        case 'u': {
          if (!Hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {  // a surrogate pair makes one code point
            std::uint32_t low = 0;
            if (!Take('\\') || !Take('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          break;
        }
        default: return false;
      }
      if (out) AppendUtf8(*out, code);
    }
    return false;
  }

  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Number() {
    const std::size_t start = at_;
    Take('-');
    while (Peek() >= '0' && Peek() <= '9') ++at_;
    if (Take('.')) {
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      while (Peek() >= '0' && Peek() <= '9') ++at_;
    }
    return at_ > start && text_[at_ - 1] >= '0' && text_[at_ - 1] <= '9';
  }

  bool Sequence(char close, int depth, bool keyed) {
    Blanks();
    if (Take(close)) return true;
    while (true) {
      Blanks();
      if (keyed) {
        if (!String(nullptr)) return false;
        Blanks();
        if (!Take(':')) return false;
        Blanks();
      }
      if (!Value(depth + 1)) return false;
      Blanks();
      if (Take(close)) return true;
      if (!Take(',')) return false;
    }
  }

  bool Value(int depth) {
    if (depth > kDeepest) return false;
    switch (Peek()) {
      case '"': return String(nullptr);
      case '{': ++at_; return Sequence('}', depth, true);
      case '[': ++at_; return Sequence(']', depth, false);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> FieldId(std::string_view message) { return JsonReader(message).TopLevelId(); }

std::string OneLine(std::string_view message) {
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace scanpipe::host
