// Typed reads of the fields of a DevTools frame (an event's params, a command's result).
// The browser leaves out what does not apply, so an absent field gives its fallback; a field
// of another type makes the frame bad. The first bad field is kept as the error (nested
// readers share it) and every read after it gives its fallback, so a caller reads what it
// needs and then checks ok() once before acting on any of it.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovi::shell {

class FrameFields {
public:
    // `value` must be an object (else the reader is bad at once); it must outlive the reader.
    explicit FrameFields(const nlohmann::json& value);

    std::string text(std::string_view key, std::string fallback = {});
    bool boolean(std::string_view key, bool fallback = false);
    // An integer within [min, max]; a float, or one out of range, is bad.
    std::int64_t integer(std::string_view key, std::int64_t fallback = 0,
                         std::int64_t min = std::numeric_limits<int>::min(),
                         std::int64_t max = std::numeric_limits<int>::max());
    // A nested object; absent, it reads as an object without fields.
    FrameFields object(std::string_view key);
    // A nested array; absent, it reads as an empty one.
    const nlohmann::json& array(std::string_view key);

    bool ok() const { return !error_->has_value(); }
    // "<field path>: <what it holds> where <what was expected> belongs"; empty when ok.
    std::string error() const { return error_->value_or(std::string()); }

private:
    FrameFields(const nlohmann::json* value, std::shared_ptr<std::optional<std::string>> error, std::string path);
    // The field when present and no earlier field was bad.
    const nlohmann::json* find(std::string_view key) const;
    void bad(std::string_view key, const nlohmann::json& value, std::string_view expected);

    const nlohmann::json* value_;
    std::shared_ptr<std::optional<std::string>> error_;
    std::string path_;
};

}  // namespace tovi::shell
