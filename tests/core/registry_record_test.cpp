// Record and restore of registry values: the record format, and the rule that the hub gives back
// what was there before it and never deletes or overwrites for good what it did not write.
#include <gtest/gtest.h>

#include "hub/core/registry_record.h"
#include "common/memory_registry.h"

namespace {

using namespace hub::core;
using hub::test::MemoryRegistry;

// Key the tests set and give back values under; the hub keeps its records apart under
// kRegistryRecordsKey, which the tests count to check that nothing is left behind.
constexpr std::string_view kKey = "Software\\Policies\\Vendor\\App";

// Builds an entry that sets a DWORD value; the trailing false says it does not clear the whole
// key, and the text slot stays empty.
RegEntry set_entry(std::string_view key, std::string_view name, std::uint32_t number) {
    return {std::string(key), std::string(name), RegValue{RegValue::Type::Dword, number, {}}, false};
}
// Same as the DWORD form but for a string value, with the number slot left at 0.
RegEntry set_entry(std::string_view key, std::string_view name, std::string_view text) {
    return {std::string(key), std::string(name), RegValue{RegValue::Type::String, 0, std::string(text)}, false};
}
// An entry with no value asks for the named value to be given back as it was before the hub wrote
// it, not simply deleted.
RegEntry remove_entry(std::string_view key, std::string_view name) { return {std::string(key), std::string(name), std::nullopt, false}; }
// An entry with an empty name, no value and the flag set clears the key: it gives back every value
// the hub recorded under it and leaves unrecorded values alone.
RegEntry clear_entry(std::string_view key) { return {std::string(key), {}, std::nullopt, true}; }

// Builds raw data from a type code and bytes, for types and byte patterns that reg_dword and
// reg_string do not make.
RegData data_of(std::uint32_t type, std::vector<std::uint8_t> bytes) { return RegData{type, std::move(bytes)}; }

TEST(RegistryRecord, EncodingRoundTripsAndRefusesDamage) {
    // The cases cover an empty first value (printed as "absent"), an empty byte list, a QWORD
    // holding a 0xFF byte and a multi-string of zero bytes, so the text form must keep every byte
    // and the type.
    const RegRecord records[] = {
        {std::nullopt, reg_dword(2)},
        {reg_string("facebook.com"), reg_string("ms-msdt://*")},
        {data_of(kRegBinary, {}), data_of(kRegQword, {1, 2, 3, 4, 5, 6, 7, 0xFF})},
        {data_of(kRegMultiSz, {'a', 0, 0, 0, 0, 0}), reg_dword(0xFFFFFFFF)},
    };
    for (const RegRecord& record : records) {
        const std::string text = encode_record(record);
        SCOPED_TRACE(text);
        // Decoding the encoded text must give back an equal record; SCOPED_TRACE prints the text
        // when it does not.
        EXPECT_EQ(decode_record(text), record);
    }
    // Worked example: reg_dword(2) is type 4 with little-endian bytes 02 00 00 00, written as the
    // type number, a colon and two hex digits per byte, after "absent" and a ';'.
    EXPECT_EQ(encode_record({std::nullopt, reg_dword(2)}), "absent;4:02000000");

    // Each must fail: empty text, no second part, no colon, no type, an odd or non-hex digit, an
    // unknown first word, no "absent;" prefix, a negative type, a type too large for 32 bits, and
    // a space inside the number.
    for (const char* damaged : {"", "absent", "absent;", "absent;4", "absent;:00", "absent;4:0", "absent;4:zz",
                                "x;4:00", "4:00", "absent;-1:00", "absent;99999999999:00", "absent;4 :00"}) {
        EXPECT_FALSE(decode_record(damaged)) << damaged;
    }

    // Keys and names holding '|' or '%', and an empty name, must still join into one record name
    // and split back exactly.
    const std::pair<const char*, const char*> names[] = {
        {"Software\\A", "1"}, {"Software\\A|B", "x|y"}, {"Software\\100%", "%7C"}, {"Software\\A", ""}};
    for (const auto& [key, name] : names) {
        const std::string text = record_value_name(key, name);
        // The first and last '|' are the same, so escaping leaves a single separator between key
        // and name.
        EXPECT_EQ(text.find('|'), text.rfind('|')) << text;
        const auto parsed = parse_record_value_name(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(parsed->first, key);
        EXPECT_EQ(parsed->second, name);
    }
    // A lowercase escape decodes like an uppercase one, so "%7c" gives back the bar.
    EXPECT_EQ(parse_record_value_name("Software\\A%7c|1"), std::make_pair(std::string("Software\\A|"), std::string("1")));
    // Refused: no separator, an empty key, two separators, a non-hex escape and an escape cut
    // short; an empty name, as in the cases above, is allowed.
    for (const char* bad : {"no bar", "|name", "a|b|c", "a%zz|b", "a%|b"}) EXPECT_FALSE(parse_record_value_name(bad)) << bad;
}

TEST(RegistryRecord, StringsAreUtf16WithTerminator) {
    // "ab" becomes UTF-16 little-endian plus a two-byte zero terminator: 2 units and 1 terminator,
    // 6 bytes.
    EXPECT_EQ(reg_string("ab"), data_of(kRegSz, {'a', 0, 'b', 0, 0, 0}));
    // DWORDs are stored little-endian, lowest byte first.
    EXPECT_EQ(reg_dword(0x01020304), data_of(kRegDword, {4, 3, 2, 1}));
    const std::string text = "R\xC3\xA9sum\xC3\xA9 \xF0\x9F\x9B\xA1";  // é and a character outside the BMP
    // Worked count: "Résumé " is 7 UTF-16 units, the character outside the BMP takes a surrogate
    // pair of 2, and the terminator 1, so 10 units or 20 bytes.
    EXPECT_EQ(reg_string(text).bytes.size(), (7 + 2 + 1) * 2u);
    EXPECT_EQ(reg_text(reg_string(text)), text);
    // A byte that is not valid UTF-8 comes back as the replacement character U+FFFD instead of
    // failing the conversion.
    EXPECT_EQ(reg_text(reg_string("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
    // An expandable string is read even without a closing zero unit.
    EXPECT_EQ(reg_text(data_of(kRegExpandSz, {'%', 0, 'x', 0})), "%x") << "no terminator";
    // The text ends at the first zero unit; anything stored after it is dropped.
    EXPECT_EQ(reg_text(data_of(kRegSz, {'a', 0, 0, 0, 'b', 0})), "a");
    // An odd byte count cannot be UTF-16, so no text is returned.
    EXPECT_FALSE(reg_text(data_of(kRegSz, {'a', 0, 'b'})));
    // Only string types give text; a DWORD gives none.
    EXPECT_FALSE(reg_text(reg_dword(7)));
}

TEST(RegistryRecord, ValuesComeBackAsTheyWere) {
    MemoryRegistry registry;
    const RegData own = data_of(kRegBinary, {9, 8, 7});
    // A binary value the hub will overwrite; it must come back with the same type and bytes, not
    // as the DWORD the hub wrote.
    ASSERT_TRUE(registry.write(kKey, "Kept", own));
    ASSERT_TRUE(registry.write(kKey, "Mine", reg_string("user")));
    const auto before = registry.values();

    // "MINE" hits the existing "Mine" because value names match in any case, as the lowercase
    // reads below also show; all three count as written.
    const RegEntry on[] = {set_entry(kKey, "Kept", 2), set_entry(kKey, "New", "hub"), set_entry(kKey, "MINE", 5)};
    const RegApplyResult first = apply_entries(on, registry);
    EXPECT_EQ(first.written, 3u);
    EXPECT_EQ(registry.read(kKey, "kept").data, reg_dword(2));
    EXPECT_EQ(registry.read(kKey, "new").data, reg_string("hub"));

    // Applying the same again records nothing new and writes nothing.
    const int writes = registry.writes;
    EXPECT_EQ(apply_entries(on, registry).written, 0u);
    EXPECT_EQ(registry.writes, writes);

    // "Other" was never written by the hub, so it has no record and is not counted, leaving 3
    // restored and not 4.
    const RegEntry off[] = {remove_entry(kKey, "Kept"), remove_entry(kKey, "New"), remove_entry(kKey, "Mine"),
                            remove_entry(kKey, "Other")};
    const RegApplyResult second = apply_entries(off, registry);
    EXPECT_EQ(second.restored, 3u);
    // "New" was absent before, so giving it back deletes it; the other two return to their earlier
    // data.
    EXPECT_EQ(registry.values(), before);
    EXPECT_EQ(registry.read(kKey, "Kept").data, own) << "type and bytes as before";
    // Each record is dropped once its value is given back.
    EXPECT_EQ(registry.count_under(kRegistryRecordsKey), 0u);
}

TEST(RegistryRecord, NeverDeletesWhatItDidNotWrite) {
    MemoryRegistry registry;
    ASSERT_TRUE(registry.write(kKey, "Parent", reg_dword(1)));
    // Neither a remove nor a clear touches a value the hub has no record for.
    const RegEntry remove[] = {remove_entry(kKey, "Parent"), clear_entry(kKey)};
    (void)apply_entries(remove, registry);
    EXPECT_EQ(registry.read(kKey, "Parent").data, reg_dword(1));

    // Someone changes or deletes a value after the hub wrote it: theirs stays.
    const RegEntry on[] = {set_entry(kKey, "A", 2), set_entry(kKey, "B", 2), set_entry(kKey, "C", 2)};
    (void)apply_entries(on, registry);
    // The user writes over "A" and deletes "B" after the hub set them; "C" stays as the hub wrote
    // it.
    ASSERT_TRUE(registry.write(kKey, "A", reg_dword(7)));
    ASSERT_TRUE(registry.remove(kKey, "B"));
    const RegEntry off[] = {remove_entry(kKey, "A"), remove_entry(kKey, "B"), remove_entry(kKey, "C")};
    (void)apply_entries(off, registry);
    // A no longer holds what the hub wrote, so it is left as the user set it; C still does, so it
    // goes back to absent, as before.
    EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(7));
    EXPECT_EQ(registry.read(kKey, "B").status, RegRead::Absent);
    EXPECT_EQ(registry.read(kKey, "C").status, RegRead::Absent);
    // Records are dropped for the values left alone as well as for the value given back.
    EXPECT_EQ(registry.count_under(kRegistryRecordsKey), 0u);

    // The hub writes over someone's later change: that change is what comes back.
    (void)apply_entries(std::span(on, 1), registry);
    ASSERT_TRUE(registry.write(kKey, "A", reg_dword(8)));
    (void)apply_entries(std::span(on, 1), registry);
    EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(2));
    (void)apply_entries(std::span(off, 1), registry);
    EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(8));
}

TEST(RegistryRecord, ClearGivesBackTheKeysRecordedValues) {
    MemoryRegistry registry;
    const std::string list = std::string(kKey) + "\\List";
    ASSERT_TRUE(registry.write(list, "1", reg_string("parent-1")));
    ASSERT_TRUE(registry.write(list, "100", reg_string("parent-100")));
    // The clear comes first, then three sets; value "1" of the parent is overwritten while "100"
    // is not recorded or touched, so the key holds 1, 2, 3 and 100.
    const RegEntry on[] = {clear_entry(list), set_entry(list, "1", "hub-1"), set_entry(list, "2", "hub-2"),
                           set_entry(list, "3", "hub-3")};
    (void)apply_entries(on, registry);
    EXPECT_EQ(registry.count_under(list), 4u);

    // Rewriting with fewer entries gives back the ones no longer set; the others are not touched.
    const RegEntry fewer[] = {clear_entry(list), set_entry(list, "1", "hub-1")};
    const int writes = registry.writes;
    (void)apply_entries(fewer, registry);
    // Values 2 and 3 were absent before the hub, so they are deleted and their records dropped;
    // value 1 already holds hub-1 and costs no write.
    EXPECT_EQ(registry.writes - writes, 4) << "two values removed, two records dropped";
    EXPECT_EQ(registry.read(list, "1").data, reg_string("hub-1"));
    EXPECT_EQ(registry.read(list, "2").status, RegRead::Absent);

    // The clear matches the key in any letter case.
    const RegEntry clear[] = {clear_entry(MemoryRegistry::fold(list))};
    (void)apply_entries(clear, registry);
    // Clearing again gives back the parent's "1", which the hub's record kept, and "100" was never
    // touched, leaving 2 values.
    EXPECT_EQ(registry.read(list, "1").data, reg_string("parent-1"));
    EXPECT_EQ(registry.read(list, "100").data, reg_string("parent-100"));
    EXPECT_EQ(registry.count_under(list), 2u);
}

TEST(RegistryRecord, FailuresLoseNothing) {
    // The failure sets are matched against the folded key and the folded value name, so lowercase
    // "a" stands for value "A".
    const std::string key = MemoryRegistry::fold(kKey);
    const std::string records = MemoryRegistry::fold(kRegistryRecordsKey);
    const RegEntry on[] = {set_entry(kKey, "A", 2)};
    const RegEntry off[] = {remove_entry(kKey, "A")};

    {  // The prior state cannot be read: nothing is written over it.
        MemoryRegistry registry;
        ASSERT_TRUE(registry.write(kKey, "A", reg_dword(1)));
        registry.fail_reads.insert({key, "a"});
        // With the earlier value unreadable there is nothing to record, so the entry fails before
        // any write.
        EXPECT_EQ(apply_entries(on, registry).failed, 1u);
        registry.fail_reads.clear();
        EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(1));
    }
    {  // The record cannot be stored: nothing is written.
        MemoryRegistry registry;
        ASSERT_TRUE(registry.write(kKey, "A", reg_dword(1)));
        // The record is written before the value, so a failed record write leaves the value as it
        // was.
        registry.fail_writes.insert({records, "*"});
        EXPECT_EQ(apply_entries(on, registry).failed, 1u);
        EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(1));
    }
    {  // The value cannot be written: no record is left claiming it was.
        MemoryRegistry registry;
        registry.fail_writes.insert({key, "a"});
        EXPECT_EQ(apply_entries(on, registry).failed, 1u);
        // When the value write fails, the record written just before it is taken out again.
        EXPECT_EQ(registry.count_under(kRegistryRecordsKey), 0u);
    }
    {  // The restore cannot be written: the record stays, and the next attempt gives it back.
        MemoryRegistry registry;
        ASSERT_TRUE(registry.write(kKey, "A", reg_dword(1)));
        (void)apply_entries(on, registry);
        registry.fail_writes.insert({key, "a"});
        EXPECT_EQ(apply_entries(off, registry).failed, 1u);
        // A failed restore keeps its record, so the earlier value is not lost and a later pass can
        // still give it back.
        EXPECT_EQ(registry.count_under(kRegistryRecordsKey), 1u);
        registry.fail_writes.clear();
        EXPECT_EQ(apply_entries(off, registry).restored, 1u);
        EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(1));
    }
    {  // A damaged record gives nothing back and is replaced by the next write.
        MemoryRegistry registry;
        ASSERT_TRUE(registry.write(kKey, "A", reg_dword(1)));
        // A record that does not decode gives nothing back; the next set writes a fresh record
        // over it, so the value can come back.
        ASSERT_TRUE(registry.write(kRegistryRecordsKey, record_value_name(kKey, "A"), reg_string("garbage")));
        (void)apply_entries(off, registry);
        EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(1));
        (void)apply_entries(on, registry);
        (void)apply_entries(off, registry);
        EXPECT_EQ(registry.read(kKey, "A").data, reg_dword(1));
    }
}

TEST(RegistryRecord, RestoreAllUndoesEverything) {
    MemoryRegistry registry;
    ASSERT_TRUE(registry.write(kKey, "A", reg_dword(1)));
    ASSERT_TRUE(registry.write("Software\\Other", "B", reg_string("b")));
    const auto before = registry.values();
    // Four entries over three keys, one of them new; restore_all_records gives back every stored
    // record without being given the entries.
    const RegEntry on[] = {set_entry(kKey, "A", 2), set_entry(kKey, "X", 3), set_entry("Software\\Other", "B", "hub"),
                           set_entry("Software\\Third", "C", 4)};
    (void)apply_entries(on, registry);
    EXPECT_NE(registry.values(), before);
    const RegApplyResult result = restore_all_records(registry);
    EXPECT_EQ(result.restored, 4u);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(registry.values(), before);
    EXPECT_EQ(registry.count_under(kRegistryRecordsKey), 0u);
}

}  // namespace
