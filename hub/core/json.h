// The hub's JSON codec: a reader that builds a tree, lookups and typed getters with defaults, and
// the string escaping used to fill the fixed JSON templates the hub writes. There is no general
// serialiser: callers format their own templates with escaped values.
//
// The reader is lenient about what follows a complete value (service answers and config files
// may carry trailing bytes) and strict about structure (a trailing comma or a missing colon fails
// the whole document). Every failure returns nothing; callers keep their defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace hub::core {

enum class JsonType : std::uint32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

struct JsonMember;

// One value of a parsed document. Nodes, names and texts live in the document's storage and stay
// valid as long as the JsonDocument that owns them.
struct JsonNode {
    JsonType type = JsonType::Null;
    // A boolean's value; for a number, 1 when its integer value is not 0.
    std::uint32_t flag = 0;
    // A number's value; 1.0 / 0.0 for true / false.
    double real = 0.0;
    // A number's integer value (exact for integers written without fraction or exponent,
    // saturated at the int64 range); 1 / 0 for true / false.
    std::int64_t integer = 0;

    // String: the text (NUL-terminated in storage; a \u0000 escape ends it). Empty otherwise.
    [[nodiscard]] std::string_view text() const { return {text_, type == JsonType::String ? count_ : 0}; }
    [[nodiscard]] std::span<const JsonNode> items() const;
    [[nodiscard]] std::span<const JsonMember> members() const;
    // Elements of an array or members of an object.
    [[nodiscard]] std::uint64_t count() const {
        return (type == JsonType::Array || type == JsonType::Object) ? count_ : 0;
    }

    [[nodiscard]] bool is_null() const { return type == JsonType::Null; }
    [[nodiscard]] bool is_bool() const { return type == JsonType::Boolean; }
    [[nodiscard]] bool is_number() const { return type == JsonType::Number; }
    [[nodiscard]] bool is_string() const { return type == JsonType::String; }
    [[nodiscard]] bool is_array() const { return type == JsonType::Array; }
    [[nodiscard]] bool is_object() const { return type == JsonType::Object; }

private:
    friend class JsonParser;
    const char* text_ = "";
    const void* children_ = nullptr;
    std::size_t count_ = 0;
};

struct JsonMember {
    std::string_view name;
    JsonNode value;
};

inline std::span<const JsonNode> JsonNode::items() const {
    if (type != JsonType::Array) return {};
    return {static_cast<const JsonNode*>(children_), count_};
}

inline std::span<const JsonMember> JsonNode::members() const {
    if (type != JsonType::Object) return {};
    return {static_cast<const JsonMember*>(children_), count_};
}

class JsonArena;

// A parsed document: owns every node and text of the tree. Move-only; freeing it frees the tree.
class JsonDocument {
public:
    JsonDocument(JsonDocument&&) noexcept;
    JsonDocument& operator=(JsonDocument&&) noexcept;
    ~JsonDocument();

    [[nodiscard]] const JsonNode& root() const { return root_; }
    const JsonNode* operator->() const { return &root_; }
    const JsonNode& operator*() const { return root_; }

private:
    friend class JsonParser;
    JsonDocument();
    std::unique_ptr<JsonArena> arena_;
    JsonNode root_;
};

// Reads one JSON value from the start of text. Text after a NUL byte is never looked at, and
// neither is what follows the value; *consumed (when given) receives the bytes read. The text
// must not start with a byte-order mark: skip it with json_skip_bom first.
[[nodiscard]] std::optional<JsonDocument> json_parse(std::string_view text, std::size_t* consumed = nullptr);

// The text without a leading UTF-8 byte-order mark (EF BB BF).
[[nodiscard]] std::string_view json_skip_bom(std::string_view text);

// Whether text (after a byte-order mark and blanks) is one whole object: every string, array and
// object closed, nothing but blanks after it. The lenient reader takes a document cut short as
// its first part; a file that must not be read in part (config.json, a stub) checks this first.
[[nodiscard]] bool json_is_complete_object(std::string_view text);

// Service answers and JSON files: skip a byte-order mark, then parse.
[[nodiscard]] inline std::optional<JsonDocument> json_parse_document(std::string_view text) {
    return json_parse(json_skip_bom(text));
}

// The first member of object named exactly name (byte for byte), or nullptr when node is not an
// object or has no such member.
[[nodiscard]] const JsonNode* json_lookup(const JsonNode* node, std::string_view name);

// Typed getters: the member's value when it has a usable type, else the fallback.
// String: a string member's text (also when empty); the view lives as long as the document or
// the fallback.
[[nodiscard]] std::string_view json_get_string(const JsonNode* object, std::string_view name,
                                               std::string_view fallback);
// Boolean: a boolean; a number (its integer value is not 0); a string "true"/"false" in any
// letter case or exactly "1"/"0". Anything else gives the fallback.
[[nodiscard]] int json_get_bool(const JsonNode* object, std::string_view name, int fallback);
// Real: a number; a boolean as 1.0/0.0; a string as the C library's strtod reads it.
[[nodiscard]] double json_get_real(const JsonNode* object, std::string_view name, double fallback);
// Integer: a number's integer value; a boolean as 1/0; a string as strtoll reads it in base 10.
[[nodiscard]] std::int64_t json_get_int(const JsonNode* object, std::string_view name, std::int64_t fallback);

// Writes the body of a JSON string (no quotes) for source, as it fits a destination of
// dest_size bytes with its terminator: quote and backslash are escaped, LF, CR and tab become \n,
// \r and \t, other bytes below 0x20 become \u00XX, every other byte (UTF-8 included) is copied.
// The output stops once fewer than 8 bytes of the destination would remain, so at most
// dest_size - 1 bytes come back; the cut is silent.
[[nodiscard]] std::string json_escape(std::string_view source, std::size_t dest_size);
// The same without a size limit.
[[nodiscard]] std::string json_escape(std::string_view source);

}  // namespace hub::core
