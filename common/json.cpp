/*
 * Turns JSON text into a Json tree and writes Json values and record fields back out as compact
 * text. Parsing goes through parse: the text's invalid UTF-8 is replaced first, then lone
 * surrogate escapes, then its nesting depth is checked, and only then is it handed to nlohmann's
 * parser. fromParsed reaches the same result from an already parsed nlohmann::json by copying it
 * while repairing its texts and keys. On the writing side, writeString, writeBase64 and writeJson
 * append to a caller's string, with object keys sorted. Decoder keeps the field path and the first
 * error for the record codecs in json.h.
 */
#include "common/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>

namespace tovi::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t n;
    std::uint32_t min;
    std::uint32_t cp;
    if ((b0 & 0xE0) == 0xC0) { n = 2; min = 0x80; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; min = 0x800; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; min = 0x10000; cp = b0 & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, not read past.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; for example C0 80 gives cp 0,
    // below min 0x80, so 0, and ED A0 80 gives 0xD800, a surrogate, so 0.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// The text with every invalid UTF-8 byte replaced by U+FFFD, or nullopt when it is valid.
std::optional<std::string> repairUtf8(std::string_view s) {
    std::size_t i = 0;
    // Scans the valid prefix first, so a text that is valid throughout is never copied.
    while (i < s.size()) {
        const auto n = utf8Length(s, i);
        if (n == 0) break;
        i += n;
    }
    if (i == s.size()) return std::nullopt;
    std::string out(s.substr(0, i));
    while (i < s.size()) {
        const auto n = utf8Length(s, i);
        // Each invalid byte on its own becomes one U+FFFD here; E1 80 41 becomes two of them
        // followed by "A".
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at s[i] (the backslash), or -1 when there is
// none there.
long escapedUnit(std::string_view s, std::size_t i) {
    // Needs all six characters in the text, so a call at i + 6 past the end just returns -1.
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    long unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int v = hexValue(s[k]);
        if (v < 0) return -1;
        unit = unit * 16 + v;
    }
    return unit;
}

// The text with every "\u" escape of a lone UTF-16 surrogate (a high one not followed by a low
// one, or a low one on its own) replaced by "\ufffd", or nullopt when there is none. Such an
// escape names no character; one of them must not make the whole document unreadable.
std::optional<std::string> repairSurrogateEscapes(std::string_view s) {
    std::string out;
    std::size_t copied = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // Outside a string only an opening quote matters; escapes are looked for only inside
        // strings.
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') continue;
        const long unit = escapedUnit(s, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            // Together with the loop's ++i this steps over the escaped character, so an escaped
            // quote does not end the string.
            ++i;  // any other escape: skip the escaped character
            continue;
        }
        const long next = escapedUnit(s, i + 6);
        // A high surrogate from D800 to DBFF must be followed right away by a low one from DC00 to
        // DFFF; a low one on its own always falls through to the replacement.
        if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            // With the loop's ++i, this moves 12 characters, past both escapes.
            i += 11;  // a proper pair
            continue;
        }
        out.append(s.substr(copied, i - copied));
        out += "\\ufffd";
        // The six characters of the lone escape are dropped from the copy; i += 5 plus ++i resumes
        // right after them.
        copied = i + 6;
        i += 5;
    }
    // copied is at least 6 after any replacement, so 0 means nothing was replaced.
    if (copied == 0) return std::nullopt;
    out.append(s.substr(copied));
    return out;
}

// Deepest nesting of arrays and objects, strings skipped; stops counting past the limit.
int nestingDepth(std::string_view s) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (inString) {
            // Skips the escaped character so that an escaped quote or bracket inside a string is
            // not counted.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // Returns as soon as the limit is passed, so the rest of a deeply nested text is not
            // scanned.
            if (deepest > kMaxDepth) return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

void writeSortedObject(std::string& out, const Json& value) {
    // The pointers and views refer into value, which outlives this call.
    std::vector<std::pair<std::string_view, const Json*>> members;
    members.reserve(value.size());
    for (const auto& [key, item] : value.items()) members.emplace_back(key, &item);
    // Keys are ordered by byte comparison, for example "B" before "a".
    std::sort(members.begin(), members.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out += '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        writeString(out, members[i].first);
        out += ':';
        writeJson(out, *members[i].second);
    }
    out += '}';
}

// The length of the maximal invalid sequence at s[i] (where utf8Length found none): the lead
// byte and the continuation bytes that could still have begun a character, at least one byte.
std::size_t invalidLength(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    // Leads C0, C1 and F5 to FF can never start a character, so they are one invalid byte each.
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4;
    else return 1;
    // The second byte's range narrows after the leads that would otherwise begin an overlong
    // form, a surrogate or a code point past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 == 0xE0) low = 0xA0;
    else if (b0 == 0xED) high = 0x9F;
    else if (b0 == 0xF0) low = 0x90;
    else if (b0 == 0xF4) high = 0x8F;
    std::size_t k = 1;
    while (k < n && i + k < s.size()) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < low || b > high) break;
        // Only the second byte has a narrowed range; later continuation bytes take the full 80 to
        // BF.
        low = 0x80;
        high = 0xBF;
        ++k;
    }
    // For example E0 80 gives 1, since 80 is below the narrowed low of A0, and E1 80 41 gives 2.
    return k;
}

// The text with each maximal invalid sequence replaced by one U+FFFD, as nlohmann's writer
// replaces them.
std::string replaceInvalidSequences(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        if (const auto n = utf8Length(s, i)) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += invalidLength(s, i);
        }
    }
    return out;
}

std::string validText(const std::string& s) {
    // Copies the text only when it needs repairing.
    return isValidUtf8(s) ? s : replaceInvalidSequences(s);
}

// Copies `value` into `out`; false when it nests deeper than kMaxDepth below `depth`.
bool copyParsed(const nlohmann::json& value, Json& out, int depth) {
    switch (value.type()) {
        case nlohmann::json::value_t::string:
            out = validText(value.get_ref<const std::string&>());
            return true;
        case nlohmann::json::value_t::array:
            // With depth 0 at the top, at most kMaxDepth arrays or objects nest inside one
            // another.
            if (depth + 1 > kMaxDepth) return false;
            out = Json::array();
            for (const auto& item : value) {
                Json copied;
                if (!copyParsed(item, copied, depth + 1)) return false;
                out.push_back(std::move(copied));
            }
            return true;
        case nlohmann::json::value_t::object:
            if (depth + 1 > kMaxDepth) return false;
            out = Json::object();
            for (const auto& [key, item] : value.items()) {
                Json copied;
                if (!copyParsed(item, copied, depth + 1)) return false;
                // Two keys that differ only in invalid bytes become one; the later one wins, as
                // it did when the text was parsed again.
                out[validText(key)] = std::move(copied);
            }
            return true;
        default:
            // Numbers, booleans, null and binary values carry no text and are copied as they are.
            out = value;
            return true;
    }
}

}  // namespace

bool isValidUtf8(std::string_view s) { return !repairUtf8(s).has_value(); }

void writeString(std::string& out, std::string_view s) {
    out += '"';
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up are checked one whole character at a time; valid ones are copied
        // unescaped, apart from the two line separators.
        if (c >= 0x80) {
            const auto n = utf8Length(s, i);
            if (n == 0) {
                // A byte that starts no valid character is written as an escaped U+FFFD, one for
                // each such byte.
                out += "\\ufffd";
                ++i;
                continue;
            }
            // U+2028 and U+2029 end lines in JavaScript; keep them escaped.
            if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
                out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            } else {
                out.append(s.substr(i, n));
            }
            i += n;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    out += '"';
}

void writeBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
    static constexpr char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out += '"';
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each 3-byte group becomes one 24-bit value, which is split into four 6-bit table
        // indices.
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // Leftover bytes are padded with zero bits and "=" marks; for example "Ma" gives v = 0x4D6100
    // and the output "TWE=".
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    out += '"';
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    // The lookup table is built once, on first use; every byte not in the alphabet maps to -1.
    static const auto table = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        const std::string_view chars =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < chars.size(); ++i)
            t[static_cast<unsigned char>(chars[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    // Line breaks are ignored, as standard decoders do.
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean += c;
    // After line breaks are removed the text must be whole 4-character groups; a text with none
    // decodes to no bytes.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            if (c == '=') {
                // Padding only at the end of the last group, never in its first two places.
                if (i + 4 != clean.size() || k < 2) return std::nullopt;
                ++pad;
                v[k] = 0;
            } else {
                // A character after "=" in the same group is refused.
                if (pad) return std::nullopt;
                v[k] = table[static_cast<unsigned char>(c)];
                if (v[k] < 0) return std::nullopt;
            }
        }
        const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        // One "=" drops the last byte of the group and two drop the last two; "TWE=" gives two
        // bytes.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

void appendInteger(std::string& out, std::int64_t v) {
    // 24 characters hold the longest 64-bit value, for example "-9223372036854775808", which is
    // 20.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void appendUnsigned(std::string& out, std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

void writeJson(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; break;
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: appendInteger(out, value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: appendUnsigned(out, value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: {
            char buf[32];
            // std::to_chars with no format writes the shortest text that reads back as the same
            // double.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<double>());
            out.append(buf, end);
            break;
        }
        case Json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
        // Binary values have no JSON form here and come out as null, like discarded ones.
        case Json::value_t::binary: out += "null"; break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                writeJson(out, item);
            }
            out += ']';
            break;
        }
        case Json::value_t::object: writeSortedObject(out, value); break;
    }
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        // Only ASCII letters are folded; bytes from 0x80 up must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: {
            std::string text = "number ";
            // A number carries its value so that an error text can show it, for example "number
            // 256".
            writeJson(text, value);
            return text;
        }
        default: return "value";
    }
}

void Decoder::fail(const Json& value, std::string_view type) {
    // Keeps only the first error, so later fields can still be decoded without overwriting it.
    if (error_) return;
    std::string text = "json: cannot unmarshal " + describe(value) + " into ";
    // Gives, for example, "json: cannot unmarshal string into field KeySet[0].Value of type
    // uint32".
    text += path_.empty() ? std::string("value") : "field " + path_;
    text += " of type ";
    text += type;
    error_ = std::move(text);
}

void Decoder::pushField(std::string_view name) {
    // The dot goes only between parts, so a top-level field has none in front of it.
    if (!path_.empty()) path_ += '.';
    path_ += name;
}

void Decoder::pushIndex(std::size_t index) {
    // Indexes and keys attach with no dot, giving paths such as "KeySet[0][2].Value".
    path_ += '[';
    appendUnsigned(path_, index);
    path_ += ']';
}

void Decoder::pushKey(std::string_view key) {
    path_ += '[';
    path_ += key;
    path_ += ']';
}

Result<Json> fromParsed(const nlohmann::json& value) {
    Json out;
    // Fails with the same text that parse gives for a document nested too deep.
    if (!copyParsed(value, out, 0))
        return Error{"json: document nested deeper than " + std::to_string(kMaxDepth) + " levels"};
    return out;
}

Result<Json> parse(std::string_view text) {
    // Invalid bytes are repaired before surrogate escapes, so the escape scan always sees valid
    // UTF-8.
    const auto repaired = repairUtf8(text);
    // source points into repaired or unpaired, which both live until the function returns.
    std::string_view source = repaired ? std::string_view(*repaired) : text;
    const auto unpaired = repairSurrogateEscapes(source);
    if (unpaired) source = *unpaired;
    // The depth is checked before parsing, so a very deep document never reaches the recursive
    // parser.
    if (nestingDepth(source) > kMaxDepth)
        return Error{"json: document nested deeper than " + std::to_string(kMaxDepth) + " levels"};
    try {
        return Json::parse(source);
    } catch (const std::exception& e) {
        // "[json.exception.parse_error.101] parse error at ..." -> "json: parse error at ..."
        std::string_view what = e.what();
        // Strips the library's bracketed id, for example "[json.exception.parse_error.101] parse
        // error at ..." becomes "json: parse error at ...".
        if (const auto end = what.find("] "); what.starts_with("[json.exception.") && end != what.npos)
            what.remove_prefix(end + 2);
        return Error{"json: " + std::string(what)};
    }
}

}  // namespace tovi::json
