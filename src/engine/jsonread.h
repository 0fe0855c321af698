// Reading JSON that comes from outside (a request body, a query line, a
// data file to import) safely: nesting deeper than a fixed limit and an
// object that names a key twice are refused while the text is parsed, so
// that nothing later walks a structure deep enough to overflow the stack,
// and no value is dropped silently for another of the same name.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace veltran::jsonread {

// The deepest nesting of arrays and objects read: a list value may nest as
// deeply as the typed-list reader allows (1000), within the two or three
// levels of a query or a case. Walking a value this deep takes well under
// a megabyte of stack.
constexpr std::size_t MAXDEPTH = 1024;

// A parser's event consumer that checks the nesting depth and the keys of
// every object, and hands each event on to `inner`. When it refuses the
// text, `error()` says why ("nested deeper than 1024 levels", "the key
// \"name\" appears twice in one object").
template <class basicjson>
class guard : public nlohmann::json_sax<basicjson> {
  using base = nlohmann::json_sax<basicjson>;

 public:
  using number_integer_t = typename base::number_integer_t;
  using number_unsigned_t = typename base::number_unsigned_t;
  using number_float_t = typename base::number_float_t;
  using string_t = typename base::string_t;
  using binary_t = typename base::binary_t;

  explicit guard(base& inner) : inner_(inner) {}

  const std::string& error() const { return error_; }

  bool null() override { return inner_.null(); }
  bool boolean(bool b) override { return inner_.boolean(b); }
  bool number_integer(number_integer_t n) override { return inner_.number_integer(n); }
  bool number_unsigned(number_unsigned_t n) override { return inner_.number_unsigned(n); }
  bool number_float(number_float_t n, const string_t& s) override {
    return inner_.number_float(n, s);
  }
  bool string(string_t& s) override { return inner_.string(s); }
  bool binary(binary_t& b) override { return inner_.binary(b); }

  bool start_object(std::size_t n) override {
    if (!deeper()) return false;
    keys_.emplace_back();
    objects_.push_back(true);
    return inner_.start_object(n);
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) {
      error_ = "the key \"" + printable(k) + "\" appears twice in one object";
      return false;
    }
    return inner_.key(k);
  }
  bool end_object() override {
    keys_.pop_back();
    objects_.pop_back();
    return inner_.end_object();
  }
  bool start_array(std::size_t n) override {
    if (!deeper()) return false;
    objects_.push_back(false);
    return inner_.start_array(n);
  }
  bool end_array() override {
    objects_.pop_back();
    return inner_.end_array();
  }
  bool parse_error(std::size_t position, const std::string& token,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) error_ = withoutprefix(ex.what());
    return inner_.parse_error(position, token, ex);
  }

  // The library's message without its "[json.exception.parse_error.101] ".
  static std::string withoutprefix(std::string what) {
    const std::size_t bracket = what.find("] ");
    if (what.rfind("[json.", 0) == 0 && bracket != std::string::npos) what.erase(0, bracket + 2);
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    return what;
  }

 private:
  bool deeper() {
    if (objects_.size() >= MAXDEPTH) {
      error_ = "nested deeper than " + std::to_string(MAXDEPTH) + " levels";
      return false;
    }
    return true;
  }
  // A key as it may stand in a message: at most 60 bytes, control
  // characters as \xHH.
  static std::string printable(const std::string& k) {
    std::string out;
    for (unsigned char c : k.substr(0, 60)) {
      if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
        static const char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    if (k.size() > 60) out += "...";
    return out;
  }

  base& inner_;
  std::string error_;
  std::vector<std::unordered_set<string_t>> keys_;
  std::vector<bool> objects_;  // open containers, true for an object
};

// Parses `input` (text, a stream, or iterators as nlohmann::json's
// sax_parse takes them) through a guard into `inner`. False with `error`
// set when the text is not JSON or the guard refuses it; an `error` that
// `inner` set itself is kept.
template <class basicjson, class input>
bool saxparse(input&& in, nlohmann::json_sax<basicjson>& inner, std::string& error) {
  guard<basicjson> checked(inner);
  if (basicjson::sax_parse(std::forward<input>(in), &checked,
                           nlohmann::detail::input_format_t::json, true))
    return true;
  if (error.empty()) error = checked.error().empty() ? "not valid JSON" : checked.error();
  return false;
}

// Parses a whole text to a value. False with `error` set (the library's
// message without its prefix, or the guard's) when it cannot be read.
bool parse(std::string_view text, nlohmann::ordered_json& value, std::string& error);
bool parse(std::string_view text, nlohmann::json& value, std::string& error);

}  // namespace veltran::jsonread
