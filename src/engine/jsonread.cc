#include "engine/jsonread.h"

#include <type_traits>

namespace veltran::jsonread {

namespace {

// Builds a value from the parser's events, one container at a time.
template <class basicjson>
class builder : public nlohmann::json_sax<basicjson> {
  using base = nlohmann::json_sax<basicjson>;

 public:
  explicit builder(basicjson& root) : root_(root) {}

  bool null() override { return put(basicjson(nullptr)); }
  bool boolean(bool b) override { return put(basicjson(b)); }
  bool number_integer(typename base::number_integer_t n) override { return put(basicjson(n)); }
  bool number_unsigned(typename base::number_unsigned_t n) override { return put(basicjson(n)); }
  bool number_float(typename base::number_float_t n, const typename base::string_t&) override {
    return put(basicjson(n));
  }
  bool string(typename base::string_t& s) override { return put(basicjson(std::move(s))); }
  bool binary(typename base::binary_t&) override { return put(basicjson(nullptr)); }
  bool start_object(std::size_t) override {
    stack_.push_back(slot(basicjson::object()));
    return true;
  }
  bool key(typename base::string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    stack_.push_back(slot(basicjson::array()));
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool put(basicjson v) {
    slot(std::move(v));
    return true;
  }
  basicjson* slot(basicjson v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    basicjson* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // The guard has seen that the key is new in this object, so it is
    // added at the end without a search (a search in an object kept in
    // order takes time in the number of its keys).
    auto& members = top->template get_ref<typename basicjson::object_t&>();
    if constexpr (std::is_same_v<basicjson, nlohmann::ordered_json>) {
      members.emplace_back(std::move(key_), std::move(v));
      return &members.back().second;
    } else {
      return &members.emplace_hint(members.end(), std::move(key_), std::move(v))->second;
    }
  }

  basicjson& root_;
  std::vector<basicjson*> stack_;
  typename base::string_t key_;
};

template <class basicjson>
bool parseinto(std::string_view text, basicjson& value, std::string& error) {
  value = basicjson();
  builder<basicjson> build(value);
  error.clear();
  if (saxparse<basicjson>(text, build, error)) return true;
  value = basicjson();
  return false;
}

}  // namespace

bool parse(std::string_view text, nlohmann::ordered_json& value, std::string& error) {
  return parseinto(text, value, error);
}

bool parse(std::string_view text, nlohmann::json& value, std::string& error) {
  return parseinto(text, value, error);
}

}  // namespace veltran::jsonread
