#include "shell/cdp_fields.h"

namespace tovi::shell {

using nlohmann::json;

namespace {

const json& emptyObject() {
    static const json value = json::object();
    return value;
}

const json& emptyArray() {
    static const json value = json::array();
    return value;
}

// What a field holds, for the error text: its type, and a number's value.
std::string describe(const json& value) {
    return value.is_number() ? "number " + value.dump() : std::string(value.type_name());
}

}  // namespace

FrameFields::FrameFields(const json& value)
    : FrameFields(&value, std::make_shared<std::optional<std::string>>(), std::string()) {}

FrameFields::FrameFields(const json* value, std::shared_ptr<std::optional<std::string>> error, std::string path)
    : value_(value), error_(std::move(error)), path_(std::move(path)) {
    if (!value_->is_object()) {
        if (!error_->has_value()) {
            *error_ = (path_.empty() ? std::string("the frame") : path_) + ": " + describe(*value_) +
                      " where an object belongs";
        }
        value_ = &emptyObject();
    }
}

const json* FrameFields::find(std::string_view key) const {
    if (!ok()) return nullptr;
    const auto it = value_->find(key);
    return it == value_->end() ? nullptr : &*it;
}

void FrameFields::bad(std::string_view key, const json& value, std::string_view expected) {
    if (!ok()) return;
    *error_ = path_ + (path_.empty() ? "" : ".") + std::string(key) + ": " + describe(value) + " where " +
              std::string(expected) + " belongs";
}

std::string FrameFields::text(std::string_view key, std::string fallback) {
    const json* v = find(key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) {
        bad(key, *v, "text");
        return fallback;
    }
    return v->get<std::string>();
}

bool FrameFields::boolean(std::string_view key, bool fallback) {
    const json* v = find(key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) {
        bad(key, *v, "a boolean");
        return fallback;
    }
    return v->get<bool>();
}

std::int64_t FrameFields::integer(std::string_view key, std::int64_t fallback, std::int64_t min, std::int64_t max) {
    const json* v = find(key);
    if (v == nullptr) return fallback;
    std::optional<std::int64_t> n;
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            n = static_cast<std::int64_t>(v->get<std::uint64_t>());
        }
    } else if (v->is_number_integer()) {
        n = v->get<std::int64_t>();
    }
    if (!n || *n < min || *n > max) {
        bad(key, *v, "an integer from " + std::to_string(min) + " to " + std::to_string(max));
        return fallback;
    }
    return *n;
}

FrameFields FrameFields::object(std::string_view key) {
    const json* v = find(key);
    const std::string path = path_ + (path_.empty() ? "" : ".") + std::string(key);
    return FrameFields(v != nullptr ? v : &emptyObject(), error_, path);
}

const json& FrameFields::array(std::string_view key) {
    const json* v = find(key);
    if (v == nullptr) return emptyArray();
    if (!v->is_array()) {
        bad(key, *v, "an array");
        return emptyArray();
    }
    return *v;
}

}  // namespace tovi::shell
