/*
 * Parses JSON text into a JsonDocument whose nodes, member arrays and decoded strings all live in
 * a per-document bump arena, with typed lookups and escaping on top. JsonParser walks the text
 * recursively with a single cursor. It collects the children of open containers in two scratch
 * vectors and copies each finished container into the arena as one block. Parsing is lenient: an
 * unterminated string, object or array ends at the end of the text. A bad token, a missing colon
 * or a value 49 levels deep fails the whole document.
 */
#include "hub/core/json.h"

#include "hub/core/text.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace hub::core {

// Bump allocator for one document: nodes and texts are carved from a few large blocks and
// released together, which keeps a 25,000-item manifest page to a handful of allocations.
class JsonArena {
public:
    void* allocate(std::size_t size, std::size_t align) {
        // Rounds used_ up to align, which must be a power of two: used_ 13 with align 8 gives
        // offset 16.
        std::size_t offset = (used_ + align - 1) & ~(align - 1);
        if (blocks_.empty() || offset + size > capacity_) {
            // A request that does not fit starts a new block of max(size + align, next_block_)
            // bytes and abandons the free tail of the old one. Block sizes double from 4096 up to
            // 1 MiB, and a larger request gets a block of its own size.
            capacity_ = std::max(size + align, next_block_);
            next_block_ = std::min<std::size_t>(next_block_ * 2, kMaxBlock);
            blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(capacity_));
            offset = 0;
        }
        used_ = offset + size;
        return blocks_.back().get() + offset;
    }

    template <typename T>
    T* allocate_array(std::size_t count) {
        // A zero count returns null without touching the arena, so an empty container stores a
        // null pointer with count 0.
        if (count == 0) return nullptr;
        return static_cast<T*>(allocate(sizeof(T) * count, alignof(T)));
    }

private:
    static constexpr std::size_t kFirstBlock = 4096;
    static constexpr std::size_t kMaxBlock = std::size_t{1} << 20;
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::size_t next_block_ = kFirstBlock;
};

// The arena sits behind a pointer, so moving a document leaves every node pointer into it valid.
JsonDocument::JsonDocument() : arena_(std::make_unique<JsonArena>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

namespace {

// A value nested this deep (the root is depth 0) fails the whole document.
constexpr int kMaxDepth = 49;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1 marks a non-hex character, which makes read_hex4 reject the escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Converts a double to int64 the way a saturating cast would: out-of-range values clamp.
std::int64_t saturate_to_int64(double value) {
    constexpr double kTwo63 = 9223372036854775808.0;
    // NaN is the only value unequal to itself; it maps to 0.
    if (value != value) return 0;
    // 2^63 itself is already out of range, hence >=. -2^63 is exactly INT64_MIN, hence the strict
    // < below.
    if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// Writes 1 to 4 bytes chosen by code-point range and returns out advanced past them. Examples:
// 0xE9 gives C3 A9 and 0x1F600 gives F0 9F 98 80. A lone surrogate value is encoded in three bytes
// like any other value below 0x10000.
char* append_utf8(char* out, std::uint32_t cp) {
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

// One parser per call, and p_ is its only cursor: each parse_* method starts at its token and
// leaves p_ just past it. After a failure the node may be partly written, and run() discards the
// whole document.
class JsonParser {
public:
    JsonParser(std::string_view text, JsonArena& arena)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), arena_(arena) {}

    bool parse(JsonNode& out) { return parse_value(0, out); }
    // Counts bytes from the start of the text to the cursor. Whitespace after the root is not
    // skipped, so it is not counted.
    std::size_t consumed() const { return static_cast<std::size_t>(p_ - begin_); }

private:
    void skip_space() {
        while (p_ < end_ && is_space(*p_)) ++p_;
    }

    bool parse_value(int depth, JsonNode& out) {
        // The root is depth 0 and each enclosing object or array adds 1. Fifty nested '['
        // therefore fail, because the fiftieth sits at depth 49.
        if (depth >= kMaxDepth) return false;
        skip_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '"':
                // The opening quote is consumed here, since parse_string expects the cursor on the
                // first byte of the body.
                ++p_;
                return parse_string(out);
            case '{':
                return parse_object(depth, out);
            case '[':
                return parse_array(depth, out);
            case 't':
                return parse_literal("true", JsonType::Boolean, 1, out);
            case 'f':
                return parse_literal("false", JsonType::Boolean, 0, out);
            case 'n':
                return parse_literal("null", JsonType::Null, 0, out);
            default:
                if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
                return false;
        }
    }

    bool parse_literal(std::string_view word, JsonType type, int value, JsonNode& out) {
        // Only the word's own bytes are compared; whatever follows is left for the caller.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        out = JsonNode{};
        out.type = type;
        // A boolean carries its value in flag, real and integer alike, so every typed getter can
        // read it. Null leaves all three zero.
        if (type == JsonType::Boolean) {
            out.flag = static_cast<std::uint32_t>(value);
            out.real = value;
            out.integer = value;
        }
        return true;
    }

    // Numbers follow strtod's decimal grammar (sign, digits, optional fraction, optional
    // exponent); the integer value is exact when the text has neither fraction nor exponent.
    bool parse_number(JsonNode& out) {
        const char* start = p_;
        const char* q = p_;
        const bool negative = *q == '-';
        if (negative) ++q;
        const char* digits = q;
        while (q < end_ && is_digit(*q)) ++q;
        const bool has_int_digits = q > digits;
        bool integer_form = true;
        // A point counts as a fraction when there are digits on at least one side, so "1." and
        // "-.5" are reals. "-." has no digits at all and is rejected below.
        if (q < end_ && *q == '.') {
            const char* f = q + 1;
            while (f < end_ && is_digit(*f)) ++f;
            if (has_int_digits || f > q + 1) {
                q = f;
                integer_form = false;
            }
        } else if (!has_int_digits) {
            return false;
        }
        if (!has_int_digits && integer_form) return false;  // "-" or "-." alone
        // An exponent is taken only with a digit after the optional sign. For "2e" or "2e+", the
        // cursor stops before the 'e' and the number stays the integer 2.
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            const char* e = q + 1;
            if (e < end_ && (*e == '+' || *e == '-')) ++e;
            if (e < end_ && is_digit(*e)) {
                while (e < end_ && is_digit(*e)) ++e;
                q = e;
                integer_form = false;
            }
        }
        p_ = q;

        out = JsonNode{};
        out.type = JsonType::Number;
        if (integer_form) {
            // Accumulate as a negative number so INT64_MIN fits; saturate like strtoll.
            std::int64_t value = 0;
            bool overflow = false;
            constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
            for (const char* d = digits; d < q; ++d) {
                const int digit = *d - '0';
                // Checks that value * 10 - digit stays at or above kMin before computing it. With
                // value -922337203685477580, digit 8 reaches exactly kMin, while digit 9 fails
                // because (kMin + 9) / 10 truncates to -922337203685477579.
                if (value < (kMin + digit) / 10) {
                    overflow = true;
                    break;
                }
                value = value * 10 - digit;
            }
            if (overflow) {
                out.integer = negative ? kMin : std::numeric_limits<std::int64_t>::max();
                out.real = read_real(start, q);
            } else if (!negative && value == kMin) {
                out.integer = std::numeric_limits<std::int64_t>::max();
                out.real = read_real(start, q);
            } else {
                // "-0" leaves value at 0, and real then becomes -0.0, matching strtod on the same
                // text.
                out.integer = negative ? value : -value;
                // int64 -> double rounds to nearest, exactly as strtod rounds the same decimal.
                out.real = (negative && value == 0) ? -0.0 : static_cast<double>(out.integer);
            }
        } else {
            out.real = read_real(start, q);
            // A real also fills integer, truncated toward zero and clamped: 2.9 gives 2 and 1e300
            // gives INT64_MAX.
            out.integer = saturate_to_int64(out.real);
        }
        // flag follows integer, so 0.5 has flag 0 even though its real value is nonzero.
        out.flag = out.integer != 0 ? 1 : 0;
        return true;
    }

    static double read_real(const char* start, const char* stop) {
        double value = 0.0;
        const auto result = std::from_chars(start, stop, value, std::chars_format::general);
        if (result.ec == std::errc{} && result.ptr == stop) return value;
        // Overflow and underflow: strtod's answer (infinity, zero or a subnormal).
        std::string copy(start, stop);
        // strtod needs a NUL terminator, and the number is not terminated inside the source text,
        // hence the copy.
        return std::strtod(copy.c_str(), nullptr);
    }

    // Reads a string body after its opening quote; the text lands in the arena, NUL-terminated.
    // The end of the text ends the string without error.
    bool parse_string(JsonNode& out) {
        std::string_view text;
        read_string(text);
        // A string never fails the document. text_ points into the arena and stays valid for as
        // long as the document lives.
        out = JsonNode{};
        out.type = JsonType::String;
        out.text_ = text.data();
        out.count_ = text.size();
        return true;
    }

    void read_string(std::string_view& text) {
        // Find the closing quote first; escapes never make the text longer than its source.
        const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
        if (q == nullptr) q = end_;
        // The fast path applies only when no backslash comes before the first quote; the bytes are
        // then copied verbatim.
        bool has_escape = std::memchr(p_, '\\', static_cast<std::size_t>(q - p_)) != nullptr;
        if (has_escape) {
            // An escaped quote does not end the string: walk the escapes from the start.
            q = p_;
            while (q < end_ && *q != '"') {
                // The byte after each backslash is skipped, so an escaped quote passes. A
                // backslash as the very last byte ends the walk at end_.
                if (*q == '\\' && ++q == end_) break;
                ++q;
            }
        }
        const std::size_t raw = static_cast<std::size_t>(q - p_);
        char* buffer = arena_.allocate_array<char>(raw + 1);
        if (!has_escape) {
            if (raw) std::memcpy(buffer, p_, raw);
            buffer[raw] = '\0';
            text = {buffer, raw};
        } else {
            char* w = decode_escapes(p_, q, buffer);
            *w = '\0';
            // A \u0000 escape ends the text, as it would for any NUL-terminated reader.
            text = {buffer, std::strlen(buffer)};
        }
        // Steps over the closing quote when there is one; an unterminated string leaves the cursor
        // at end_.
        p_ = q < end_ ? q + 1 : q;
    }

    // Needs four hex digits before stop. On failure value may be partly written, and callers
    // ignore it.
    static bool read_hex4(const char* s, const char* stop, std::uint32_t& value) {
        if (stop - s < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex_value(s[i]);
            if (h < 0) return false;
            value = (value << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    }

    static char* decode_escapes(const char* s, const char* stop, char* w) {
        while (s < stop) {
            if (*s != '\\') {
                *w++ = *s++;
                continue;
            }
            ++s;
            if (s == stop) break;  // a lone backslash at the end of the text
            const char c = *s++;
            switch (c) {
                case 'b': *w++ = '\b'; break;
                case 'f': *w++ = '\f'; break;
                case 'n': *w++ = '\n'; break;
                case 'r': *w++ = '\r'; break;
                case 't': *w++ = '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!read_hex4(s, stop, cp)) break;  // dropped; what follows the u is plain text
                    s += 4;
                    std::uint32_t low = 0;
                    if (cp >= 0xD800 && cp <= 0xDBFF && stop - s >= 6 && s[0] == '\\' && s[1] == 'u' &&
                        read_hex4(s + 2, stop, low) && low >= 0xDC00 && low <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        s += 6;
                    }
                    w = append_utf8(w, cp);
                    break;
                }
                default:  // quote, backslash, slash, and any other character: itself
                    *w++ = c;
                    break;
            }
        }
        return w;
    }

    bool parse_object(int depth, JsonNode& out) {
        ++p_;
        skip_space();
        // base marks where this object's members begin in members_. Nested objects push above it
        // and truncate back to it before this loop continues.
        const std::size_t base = members_.size();
        if (p_ < end_ && *p_ != '}') {
            for (;;) {
                skip_space();
                if (p_ == end_ || *p_ != '"') return fail_members(base);
                ++p_;
                std::string_view name;
                read_string(name);
                skip_space();
                if (p_ == end_ || *p_ != ':') return fail_members(base);
                ++p_;
                JsonNode value;
                if (!parse_value(depth + 1, value)) return fail_members(base);
                members_.push_back(JsonMember{name, value});
                skip_space();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    // A comma as the last byte ends the object with the members read so far.
                    if (p_ == end_) break;
                    continue;
                }
                // Any other byte ends the object without being consumed, and the enclosing parse
                // sees it next.
                if (p_ < end_ && *p_ == '}') ++p_;
                break;
            }
        } else if (p_ < end_) {
            ++p_;  // the closing brace of an empty object
        }
        const std::size_t count = members_.size() - base;
        JsonMember* stored = arena_.allocate_array<JsonMember>(count);
        // Members are built with placement new in raw arena memory; the arena frees its blocks
        // without running any destructors.
        for (std::size_t i = 0; i < count; ++i) new (stored + i) JsonMember(members_[base + i]);
        // Truncating back to base hands the scratch vector back to the enclosing container.
        members_.resize(base);
        out = JsonNode{};
        out.type = JsonType::Object;
        out.children_ = stored;
        out.count_ = count;
        return true;
    }

    // Same shape as parse_object, with unnamed values collected in items_.
    bool parse_array(int depth, JsonNode& out) {
        ++p_;
        skip_space();
        const std::size_t base = items_.size();
        if (p_ < end_ && *p_ != ']') {
            for (;;) {
                JsonNode value;
                if (!parse_value(depth + 1, value)) return fail_items(base);
                items_.push_back(value);
                skip_space();
                if (p_ < end_ && *p_ == ',') {
                    ++p_;
                    if (p_ == end_) break;
                    continue;
                }
                if (p_ < end_ && *p_ == ']') ++p_;
                break;
            }
        } else if (p_ < end_) {
            ++p_;
        }
        const std::size_t count = items_.size() - base;
        JsonNode* stored = arena_.allocate_array<JsonNode>(count);
        for (std::size_t i = 0; i < count; ++i) new (stored + i) JsonNode(items_[base + i]);
        items_.resize(base);
        out = JsonNode{};
        out.type = JsonType::Array;
        out.children_ = stored;
        out.count_ = count;
        return true;
    }

    bool fail_members(std::size_t base) {
        // Drops this container's partial children so the scratch vectors stay consistent for the
        // levels above.
        members_.resize(base);
        return false;
    }
    bool fail_items(std::size_t base) {
        items_.resize(base);
        return false;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    JsonArena& arena_;
    // Children of the containers being read, collected here and copied to the arena at the
    // closing bracket, so each container is one exact-size block.
    std::vector<JsonMember> members_;
    std::vector<JsonNode> items_;

public:
    static std::optional<JsonDocument> run(std::string_view text, std::size_t* consumed) {
        if (consumed) *consumed = 0;
        const std::size_t nul = text.find('\0');
        // The text ends at its first NUL, so nothing after it is parsed or counted in consumed.
        if (nul != std::string_view::npos) text = text.substr(0, nul);
        try {
            JsonDocument doc;
            JsonParser parser(text, *doc.arena_);
            if (!parser.parse(doc.root_)) return std::nullopt;
            if (consumed) *consumed = parser.consumed();
            return doc;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        } catch (const std::length_error&) {
            return std::nullopt;
        }
    }
};

std::optional<JsonDocument> json_parse(std::string_view text, std::size_t* consumed) {
    return JsonParser::run(text, consumed);
}

std::string_view json_skip_bom(std::string_view text) {
    // Removes only the UTF-8 byte-order mark EF BB BF; any other text is returned unchanged.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        text.remove_prefix(3);
    }
    return text;
}

const JsonNode* json_lookup(const JsonNode* node, std::string_view name) {
    if (node == nullptr || !node->is_object()) return nullptr;
    // A linear scan that returns the first match, so with duplicate names the first one wins.
    for (const JsonMember& member : node->members()) {
        if (member.name == name) return &member.value;
    }
    return nullptr;
}

std::string_view json_get_string(const JsonNode* object, std::string_view name, std::string_view fallback) {
    const JsonNode* v = json_lookup(object, name);
    // A member that is present but of another type also yields fallback.
    return (v && v->is_string()) ? v->text() : fallback;
}

int json_get_bool(const JsonNode* object, std::string_view name, int fallback) {
    const JsonNode* v = json_lookup(object, name);
    if (!v) return fallback;
    // Numbers use integer, so 0.5 reads as 0. Strings accept "1", "0" and true or false as matched
    // by equals_ascii_nocase. Null, containers and other strings give fallback.
    switch (v->type) {
        case JsonType::Boolean:
            return v->flag ? 1 : 0;
        case JsonType::Number:
            return v->integer != 0 ? 1 : 0;
        case JsonType::String: {
            const std::string_view t = v->text();
            if (t == "1" || equals_ascii_nocase(t, "true")) return 1;
            if (t == "0" || equals_ascii_nocase(t, "false")) return 0;
            return fallback;
        }
        default:
            return fallback;
    }
}

double json_get_real(const JsonNode* object, std::string_view name, double fallback) {
    const JsonNode* v = json_lookup(object, name);
    if (!v) return fallback;
    switch (v->type) {
        case JsonType::Number:
            return v->real;
        case JsonType::Boolean:
            return v->flag ? 1.0 : 0.0;
        case JsonType::String:
            // strtod reads from the start of the text: "2.5kg" gives 2.5, and non-numeric text
            // gives 0.0 rather than fallback.
            return std::strtod(v->text().data(), nullptr);  // the text is NUL-terminated
        default:
            return fallback;
    }
}

std::int64_t json_get_int(const JsonNode* object, std::string_view name, std::int64_t fallback) {
    const JsonNode* v = json_lookup(object, name);
    if (!v) return fallback;
    switch (v->type) {
        case JsonType::Number:
            return v->integer;
        case JsonType::Boolean:
            return v->flag ? 1 : 0;
        case JsonType::String:
            // Base-10 strtoll from the start of the text: "42abc" gives 42, and "abc" gives 0.
            return static_cast<std::int64_t>(std::strtoll(v->text().data(), nullptr, 10));
        default:
            return fallback;
    }
}

namespace {

// Appends the escaped form of one byte; returns its length.
std::size_t escape_byte(unsigned char c, char out[6]) {
    switch (c) {
        case '"': out[0] = '\\'; out[1] = '"'; return 2;
        case '\\': out[0] = '\\'; out[1] = '\\'; return 2;
        case '\n': out[0] = '\\'; out[1] = 'n'; return 2;
        case '\r': out[0] = '\\'; out[1] = 'r'; return 2;
        case '\t': out[0] = '\\'; out[1] = 't'; return 2;
        default:
            break;
    }
    if (c < 0x20) {
        static constexpr char kHex[] = "0123456789abcdef";
        out[0] = '\\'; out[1] = 'u'; out[2] = '0'; out[3] = '0';
        out[4] = kHex[c >> 4];
        out[5] = kHex[c & 0xF];
        return 6;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

}  // namespace

// dest_size counts one terminator byte, and escapes are appended whole or not at all. Example:
// dest_size 10 with "abcdefgh" gives "abc", because after three bytes only seven remain. A
// dest_size of 0 gives an empty result.
std::string json_escape(std::string_view source, std::size_t dest_size) {
    std::string out;
    if (dest_size == 0) return out;
    out.reserve(std::min(dest_size - 1, source.size() + 16));
    for (const char ch : source) {
        char piece[6];
        const std::size_t n = escape_byte(static_cast<unsigned char>(ch), piece);
        if (out.size() + n >= dest_size) break;  // never past the terminator's byte
        out.append(piece, n);
        if (out.size() + 7 >= dest_size) break;  // fewer than 8 bytes left
    }
    return out;
}

// Same escaping with no limit; each input byte grows to at most six output bytes.
std::string json_escape(std::string_view source) {
    std::string out;
    out.reserve(source.size() + 16);
    for (const char ch : source) {
        char piece[6];
        out.append(piece, escape_byte(static_cast<unsigned char>(ch), piece));
    }
    return out;
}

bool json_is_complete_object(std::string_view text) {
    // The cheap scan runs first. After the BOM is skipped and trim is applied, the text must start
    // with '{' and end with '}', brackets must balance, and no NUL may appear outside strings.
    // Only then does a full parse confirm the text.
    text = trim(json_skip_bom(text));
    if (text.empty() || text.front() != '{' || text.back() != '}') return false;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // The escaped byte is skipped, so an escaped quote does not end the string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) return false;
            // A depth back at 0 before the last byte means a second value follows, as in "{}{}".
            if (depth == 0 && i + 1 != text.size()) return false;
        } else if (c == '\0') {
            return false;
        }
    }
    if (in_string || depth != 0) return false;
    std::size_t consumed = 0;
    auto doc = json_parse(text, &consumed);
    // consumed must reach the end of the text. Trimming makes that possible, since the parser does
    // not count whitespace after the root.
    return doc && doc->root().is_object() && consumed == text.size();
}


}  // namespace hub::core
