// The JSON record codec used by every file, message and record of the program.
//
// A record is a plain struct that declares its fields once:
//
//   struct LEDDefine {
//       uint32_t Index = 0;
//       std::string Value;
//       static constexpr auto jsonFields() {
//           return std::tuple{json::field("Index", &LEDDefine::Index),
//                             json::field("Value", &LEDDefine::Value)};
//       }
//   };
//
// A third argument to `field` is the field's declared default (see fillDefaults).
//
// Reading: a key matches a field by its exact name first, else regardless of case; keys that
// match no field are ignored; a field without a key keeps its value; null leaves a value field
// as it was and makes a list, map or reference absent. A wrong JSON type or a number outside the
// field's range is an error; decoding still goes on with the other fields, so a caller that
// wants to keep what decoded can, and the first error is returned.
//
// Writing: every field in declaration order, compact, map keys sorted, absent lists, maps and
// references as null, byte arrays as Base64, "<", ">" and "&" escaped as \u003c, \u003e and
// \u0026, invalid UTF-8 replaced by U+FFFD.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tovi::json {

// A parsed JSON document; object members keep the order they had in the text.
using Json = nlohmann::ordered_json;

// A list that may be absent (null) or present and possibly empty ([]).
template <class T>
using List = std::optional<std::vector<T>>;

// A byte array, written as Base64 text.
struct Bytes {
    std::vector<std::uint8_t> data;
    bool operator==(const Bytes&) const = default;
};

// Documents nested deeper than this are refused before they are decoded.
inline constexpr int kMaxDepth = 256;

// ---- field declarations -------------------------------------------------------------------

struct NoDefault {};

template <class C, class M, class D = NoDefault>
struct Field {
    std::string_view name;
    M C::*member;
    D declared;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*member) {
    return {name, member, {}};
}

template <class C, class M, class D>
constexpr Field<C, M, D> field(std::string_view name, M C::*member, D declared) {
    return {name, member, declared};
}

template <class T>
concept Record = requires { T::jsonFields(); };

// ---- text helpers (json.cpp) ----------------------------------------------------------------

// True when `s` is valid UTF-8 throughout: a text JSON carries as the same bytes.
bool isValidUtf8(std::string_view s);
// Appends `s` as a JSON string: quoted, escaped, invalid UTF-8 replaced by U+FFFD.
void writeString(std::string& out, std::string_view s);
void writeBase64(std::string& out, const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);
// Appends a raw JSON value the way the record writer would (object keys sorted).
void writeJson(std::string& out, const Json& value);
// True when the names are equal ignoring ASCII case.
bool equalFold(std::string_view a, std::string_view b);
// The JSON kind of a value as error texts name it ("string", "number 256", "object", ...).
std::string describe(const Json& value);

// ---- decoding state -------------------------------------------------------------------------

class Decoder {
public:
    // Records a type or range error at the current path; only the first is kept.
    void fail(const Json& value, std::string_view type);
    bool failed() const { return error_.has_value(); }
    Status status() const { return error_ ? Status::Fail(*error_) : Status::Ok(); }

    // The field path of error texts ("KeySet[0][2].Value"); kept as a stack while decoding.
    void pushField(std::string_view name);
    void pushIndex(std::size_t index);
    void pushKey(std::string_view key);
    void pop(std::size_t length) { path_.resize(length); }
    std::size_t mark() const { return path_.size(); }

private:
    std::string path_;
    std::optional<std::string> error_;
};

// ---- codecs per type ------------------------------------------------------------------------

template <class T, class Enable = void>
struct Codec;  // no codec for this type: it cannot be a record field

template <>
struct Codec<bool> {
    static void decode(const Json& j, bool& out, Decoder& d) {
        if (j.is_boolean()) out = j.get<bool>();
        else if (!j.is_null()) d.fail(j, "bool");
    }
    static void encode(std::string& out, bool v) { out += v ? "true" : "false"; }
    static bool isZero(bool v) { return !v; }
};

template <class T>
constexpr std::string_view integerName() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "uint8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "uint16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "int8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "int16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "int32";
    else return "int64";
}

void appendInteger(std::string& out, std::int64_t v);
void appendUnsigned(std::string& out, std::uint64_t v);

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static void decode(const Json& j, T& out, Decoder& d) {
        if (j.is_null()) return;
        if (j.is_number_unsigned()) {
            const auto v = j.get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
                out = static_cast<T>(v);
                return;
            }
        } else if (j.is_number_integer()) {
            const auto v = j.get<std::int64_t>();
            if constexpr (std::is_signed_v<T>) {
                if (v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max()) {
                    out = static_cast<T>(v);
                    return;
                }
            } else if (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max()) {
                out = static_cast<T>(v);
                return;
            }
        }
        d.fail(j, integerName<T>());
    }
    static void encode(std::string& out, T v) {
        if constexpr (std::is_signed_v<T>) appendInteger(out, v);
        else appendUnsigned(out, v);
    }
    static bool isZero(T v) { return v == 0; }
};

template <>
struct Codec<std::string> {
    static void decode(const Json& j, std::string& out, Decoder& d) {
        if (j.is_string()) out = j.get_ref<const std::string&>();
        else if (!j.is_null()) d.fail(j, "string");
    }
    static void encode(std::string& out, const std::string& v) { writeString(out, v); }
    static bool isZero(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<Bytes> {
    static void decode(const Json& j, Bytes& out, Decoder& d) {
        if (j.is_null()) {
            out.data.clear();
        } else if (j.is_string()) {
            auto bytes = decodeBase64(j.get_ref<const std::string&>());
            if (bytes) out.data = std::move(*bytes);
            else d.fail(j, "base64 bytes");
        } else {
            d.fail(j, "base64 bytes");
        }
    }
    static void encode(std::string& out, const Bytes& v) { writeBase64(out, v.data); }
};

template <>
struct Codec<Json> {
    static void decode(const Json& j, Json& out, Decoder&) { out = j; }
    static void encode(std::string& out, const Json& v) { writeJson(out, v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static void decode(const Json& j, std::optional<T>& out, Decoder& d) {
        if (j.is_null()) {
            out.reset();
            return;
        }
        if (!out) out.emplace();
        Codec<T>::decode(j, *out, d);
    }
    static void encode(std::string& out, const std::optional<T>& v) {
        if (v) Codec<T>::encode(out, *v);
        else out += "null";
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void decode(const Json& j, std::vector<T>& out, Decoder& d) {
        if (j.is_null()) return;
        if (!j.is_array()) {
            d.fail(j, "array");
            return;
        }
        // Existing elements are decoded into, as the original reader did.
        out.resize(j.size());
        std::size_t i = 0;
        for (const auto& item : j) {
            const auto m = d.mark();
            d.pushIndex(i);
            Codec<T>::decode(item, out[i], d);
            d.pop(m);
            ++i;
        }
    }
    static void encode(std::string& out, const std::vector<T>& v) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            Codec<T>::encode(out, v[i]);
        }
        out += ']';
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static void decode(const Json& j, std::map<std::string, T>& out, Decoder& d) {
        if (j.is_null()) return;
        if (!j.is_object()) {
            d.fail(j, "object");
            return;
        }
        for (const auto& [key, item] : j.items()) {
            const auto m = d.mark();
            d.pushKey(key);
            T value{};
            Codec<T>::decode(item, value, d);
            out[key] = std::move(value);
            d.pop(m);
        }
    }
    static void encode(std::string& out, const std::map<std::string, T>& v) {
        out += '{';
        bool first = true;
        for (const auto& [key, item] : v) {  // std::map iterates in sorted key order
            if (!first) out += ',';
            first = false;
            writeString(out, key);
            out += ':';
            Codec<T>::encode(out, item);
        }
        out += '}';
    }
};

// A reference to a shared record: null when absent.
template <class T>
struct Codec<std::shared_ptr<T>, std::enable_if_t<!std::is_abstract_v<T>>> {
    static void decode(const Json& j, std::shared_ptr<T>& out, Decoder& d) {
        if (j.is_null()) {
            out.reset();
            return;
        }
        if (!out) out = std::make_shared<T>();
        Codec<T>::decode(j, *out, d);
    }
    static void encode(std::string& out, const std::shared_ptr<T>& v) {
        if (v) Codec<T>::encode(out, *v);
        else out += "null";
    }
};

// A reference to an object behind an interface (a driver, an open device): it shows no
// fields, so it is written as {} when present and null when not; reading leaves it alone.
template <class T>
struct Codec<std::shared_ptr<T>, std::enable_if_t<std::is_abstract_v<T>>> {
    static void decode(const Json&, std::shared_ptr<T>&, Decoder&) {}
    static void encode(std::string& out, const std::shared_ptr<T>& v) { out += v ? "{}" : "null"; }
};

template <Record T>
struct Codec<T> {
    static constexpr auto fields = T::jsonFields();
    static constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;

    static constexpr auto names() {
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return std::array<std::string_view, count>{std::get<I>(fields).name...};
        }(std::make_index_sequence<count>{});
    }
    static constexpr auto kNames = names();

    static std::size_t find(std::string_view key) {
        for (std::size_t i = 0; i < count; ++i)
            if (kNames[i] == key) return i;
        for (std::size_t i = 0; i < count; ++i)
            if (equalFold(kNames[i], key)) return i;
        return count;
    }

    static void decode(const Json& j, T& out, Decoder& d) {
        if (j.is_null()) return;
        if (!j.is_object()) {
            d.fail(j, "object");
            return;
        }
        for (auto it = j.begin(); it != j.end(); ++it) {
            const std::size_t index = find(it.key());
            if (index == count) continue;
            const Json& item = it.value();
            [&]<std::size_t... I>(std::index_sequence<I...>) {
                ((I == index ? decodeField<I>(item, out, d) : void()), ...);
            }(std::make_index_sequence<count>{});
        }
    }

    template <std::size_t I>
    static void decodeField(const Json& item, T& out, Decoder& d) {
        constexpr auto f = std::get<I>(fields);
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        const auto m = d.mark();
        d.pushField(f.name);
        Codec<M>::decode(item, out.*(f.member), d);
        d.pop(m);
    }

    static void encode(std::string& out, const T& v) {
        out += '{';
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((encodeField<I>(out, v)), ...);
        }(std::make_index_sequence<count>{});
        out += '}';
    }

    template <std::size_t I>
    static void encodeField(std::string& out, const T& v) {
        constexpr auto f = std::get<I>(fields);
        using M = std::remove_cvref_t<decltype(v.*(f.member))>;
        if constexpr (I > 0) out += ',';
        writeString(out, f.name);
        out += ':';
        Codec<M>::encode(out, v.*(f.member));
    }
};

// ---- declared defaults ----------------------------------------------------------------------

template <class M>
void fillDefaultsOf(M& value);

// Every field holding its zero value (empty text, 0, false) takes its declared default; a field
// holding another value keeps it. Nested records are filled the same way; lists and absent
// references are left alone.
template <Record T>
void fillDefaults(T& record) {
    constexpr auto fields = T::jsonFields();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    auto& member = record.*(f.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    using D = std::remove_cvref_t<decltype(f.declared)>;
                    if constexpr (!std::is_same_v<D, NoDefault>) {
                        if (Codec<M>::isZero(member)) member = static_cast<M>(f.declared);
                    }
                    fillDefaultsOf(member);
                }(),
                ...);
        },
        fields);
}

template <class M>
void fillDefaultsOf(M& value) {
    if constexpr (Record<M>) {
        fillDefaults(value);
    } else if constexpr (requires { value.get(); typename M::element_type; }) {
        if constexpr (Record<typename M::element_type>) {
            if (value) fillDefaults(*value);
        }
    }
}

// ---- entry points ---------------------------------------------------------------------------

// Parses JSON text. Invalid UTF-8 inside the text, and an escaped UTF-16 surrogate without its
// partner ("\ud800" alone), read as U+FFFD; documents nested deeper than kMaxDepth are refused.
// Never throws.
Result<Json> parse(std::string_view text);

// A value another part of the program parsed (nlohmann::json, keys sorted) as a Json, without
// writing it out and parsing it again; it comes out as that round trip would give it: invalid
// UTF-8 in a text or key reads as U+FFFD, one for each maximal invalid sequence, and a value
// nested deeper than kMaxDepth is refused.
Result<Json> fromParsed(const nlohmann::json& value);

// Decodes a parsed value into `out` (see the rules at the top of this file).
template <class J, class T>
    requires std::same_as<std::remove_cvref_t<J>, Json>
Status decode(const J& value, T& out) {
    Decoder d;
    Codec<T>::decode(value, out, d);
    return d.status();
}

// Parses and decodes text; a syntax error leaves `out` untouched.
template <class T>
Status decode(std::string_view text, T& out) {
    auto parsed = parse(text);
    if (!parsed) return parsed.status();
    Decoder d;
    Codec<T>::decode(*parsed, out, d);
    return d.status();
}

template <class T>
std::string encode(const T& value) {
    std::string out;
    out.reserve(256);
    Codec<T>::encode(out, value);
    return out;
}

}  // namespace tovi::json
