/*
 * Checks that local_path_under turns a slash-separated cloud path into a Windows path below a
 * fixed root. It returns nothing for any path that would climb out of the root, name a device or
 * stream, carry a character Windows rejects or would alter on disk, or pass 259 UTF-16 units in
 * all. CloudPathMapper is then checked to accept only well-formed UTF-8 before doing the same
 * mapping.
 */
#include "hub/drive/local_path.h"

#include <gtest/gtest.h>

namespace hub::drive {
namespace {

const std::u16string kRoot = u"C:\\Users\\jo\\Tovix Cloud";

TEST(LocalPath, CloudPathsLandUnderTheRoot) {
    // Every case sets local. Leading and trailing slashes collapse, so an empty or all-slash cloud
    // path maps to the root itself.
    struct Case { std::u16string_view cloud; std::optional<std::u16string_view> local; };
    const Case cases[] = {
        {u"///Docs/a.txt", u"C:\\Users\\jo\\Tovix Cloud\\Docs\\a.txt"},
        {u"/Docs/", u"C:\\Users\\jo\\Tovix Cloud\\Docs"},
        {u"///", u"C:\\Users\\jo\\Tovix Cloud"},
        {u"", u"C:\\Users\\jo\\Tovix Cloud"},
        {u"/Photos/2024/Beach day.jpg", u"C:\\Users\\jo\\Tovix Cloud\\Photos\\2024\\Beach day.jpg"},
        {u"/.hidden/x", u"C:\\Users\\jo\\Tovix Cloud\\.hidden\\x"},
        {u"/caf\u00e9/r\u00e9sum\u00e9.pdf", u"C:\\Users\\jo\\Tovix Cloud\\caf\u00e9\\r\u00e9sum\u00e9.pdf"},
        {u"/CONSOLE.txt", u"C:\\Users\\jo\\Tovix Cloud\\CONSOLE.txt"},  // only the exact device names
        {u"/COM10", u"C:\\Users\\jo\\Tovix Cloud\\COM10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cloud.size() << " units");
        const auto got = local_path_under(kRoot, c.cloud);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *c.local);
    }
}

// Whatever the service sends, nothing lands outside the root or under a name Windows would
// change, and nothing is cut into the name of another file.
TEST(LocalPath, HostilePathsHaveNoLocalPath) {
    const std::u16string long_name(240, u'x');
    // Refused here: parent and current segments, empty segments, backslash segments, drive letters
    // and stream colons, characters Windows forbids in names, control characters, device names
    // with or without an extension or trailing space, and names ending in a dot or a space.
    const std::u16string_view refused[] = {
        u"/../secret.txt", u"/Docs/../../x", u"/./x", u"/a//b", u"/a/./b", u"/a//",
        u"/a\\..\\..\\x", u"/C:/Windows/x", u"/file.txt:stream", u"/a:b",
        u"/x<y", u"/x>y", u"/x\"y", u"/x|y", u"/x?y", u"/x*y", u"/tab\there", u"/nul\0byte",
        u"/CON", u"/con.txt", u"/Aux.tar.gz", u"/nul ", u"/PRN .txt", u"/COM1", u"/lpt9.log", u"/COM0",
        u"/COM\u00B9", u"/CONIN$", u"/conout$.txt", u"/name.", u"/name ", u"/ ", u"/Docs./a",
    };
    for (const std::u16string_view cloud : refused) {
        SCOPED_TRACE(testing::Message() << "refused case of " << cloud.size() << " units");
        EXPECT_FALSE(local_path_under(kRoot, cloud));
    }
    // kRoot is 23 units, so 235 x's give 23 + 1 + 235 = 259 units, which is still accepted; one
    // more x makes 260 and is refused.
    EXPECT_TRUE(local_path_under(kRoot, u"/" + std::u16string(259 - kRoot.size() - 1, u'x')));
    EXPECT_FALSE(local_path_under(kRoot, u"/" + std::u16string(259 - kRoot.size(), u'x')));
    // A 240-unit name gives 264 units in all.
    EXPECT_FALSE(local_path_under(kRoot, u"/" + long_name));
}

TEST(LocalPath, TheMapperTakesUtf8Only) {
    const CloudPathMapper mapper(kRoot);
    EXPECT_EQ(mapper.local_path("/M\xC3\xBCnchen/\xF0\x9F\x93\xB7.jpg"),
              u"C:\\Users\\jo\\Tovix Cloud\\M\u00fcnchen\\\U0001F4F7.jpg");
    // None of these byte strings is well-formed UTF-8, and the mapper returns no path for any of
    // them.
    for (const char* bad : {"/\xC3", "/\xFF.txt", "/\xED\xA0\x80", "/\xC0\xAF"}) EXPECT_FALSE(mapper.local_path(bad));
    // Spaces, digits and parentheses are all allowed in a name.
    EXPECT_EQ(is_safe_name(u"Report 2024 (final).docx"), true);
}

}  // namespace
}  // namespace hub::drive
