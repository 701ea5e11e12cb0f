#include "shell/bounded_json.h"

#include <vector>

namespace tovi::shell {

using nlohmann::json;

namespace {

// Builds the value as the parser reports it, and stops the parse at the first array or
// object beyond the depth bound.
class BoundedBuilder final : public nlohmann::json_sax<json> {
public:
    BoundedBuilder(json& root, int maxDepth) : root_(root), maxDepth_(maxDepth) {}

    bool tooDeep() const { return tooDeep_; }
    const std::string& syntaxError() const { return syntaxError_; }

    bool null() override { return add(nullptr) != nullptr; }
    bool boolean(bool v) override { return add(v) != nullptr; }
    bool number_integer(number_integer_t v) override { return add(v) != nullptr; }
    bool number_unsigned(number_unsigned_t v) override { return add(v) != nullptr; }
    bool number_float(number_float_t v, const string_t&) override { return add(v) != nullptr; }
    bool string(string_t& v) override { return add(std::move(v)) != nullptr; }
    bool binary(binary_t& v) override { return add(json::binary(std::move(v))) != nullptr; }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // A repeated key keeps its last value, as nlohmann's own parser does.
        slot_ = &(*open_.back())[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        syntaxError_ = e.what();
        return false;
    }

private:
    template <class V>
    json* add(V&& v) {
        if (open_.empty()) {
            root_ = json(std::forward<V>(v));
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.emplace_back(std::forward<V>(v));
            return &parent.back();
        }
        *slot_ = json(std::forward<V>(v));
        return slot_;
    }

    bool open(json container) {
        if (static_cast<int>(open_.size()) >= maxDepth_) {
            tooDeep_ = true;
            return false;
        }
        open_.push_back(add(std::move(container)));
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    const int maxDepth_;
    std::vector<json*> open_;   // the arrays and objects not yet closed, outermost first
    json* slot_ = nullptr;      // the member the next value of the innermost object goes to
    bool tooDeep_ = false;
    std::string syntaxError_;
};

}  // namespace

Result<json> parseBoundedJson(std::string_view text, int maxDepth) {
    json root;
    BoundedBuilder builder(root, maxDepth);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text, &builder);
    } catch (const std::exception& e) {
        // The parser reports through the builder; this only guards against allocation failure.
        return Error{std::string("json: ") + e.what()};
    }
    if (builder.tooDeep()) return Error{"json: nested deeper than " + std::to_string(maxDepth) + " levels"};
    if (!parsed) {
        std::string_view what = builder.syntaxError();
        // "[json.exception.parse_error.101] parse error at ..." -> "json: parse error at ..."
        if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos) {
            what.remove_prefix(end + 2);
        }
        return Error{"json: " + std::string(what.empty() ? "not JSON" : what)};
    }
    return root;
}

std::string logExcerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back off continuation bytes so the excerpt ends on a whole character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace tovi::shell
