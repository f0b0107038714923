/*
 * Checks the command table and how commands are matched. Entries are ranges of control ids in
 * ascending order, with no overlap. Every button except a checkbox must fall in some range.
 * find_handler matches inclusive ranges, and command_fires lets each command run only on its own
 * notification code: a click for buttons, a selection or text change for boxes.
 */
#include "hub/ui/commands.h"

#include <gtest/gtest.h>


#include "hub/ui/controls.h"

namespace hub::ui {
namespace {

TEST(CommandTable, RangesDoNotOverlapAndEveryButtonHasACommand) {
    int previous = 0;
    for (const CommandEntry& c : command_table()) {
        EXPECT_LE(c.first, c.last);
        // Each range must begin after the last one ended. Because previous starts at 0, ids must
        // also be positive.
        EXPECT_GT(c.first, previous) << c.first;
        previous = c.last;
    }
    for (const ControlDef& def : control_defs()) {
        // Checkboxes are left out, because they need no command of their own.
        if (!is_button(def.type) || def.type == ControlType::CheckBox) continue;
        EXPECT_NE(find_command(def.id), nullptr) << def.id;
    }
    EXPECT_EQ(find_command(9999), nullptr);
    // Commands without a handler explain themselves with a not-available text.
    EXPECT_EQ(not_available_text(*find_command(1213)), "Uploading files is not available in this build yet.");
}

TEST(CommandTable, HandlersAreFoundByRange) {
    static constexpr CommandHandler kHandlers[] = {{1401, 1403, nullptr}, {2120, 2125, nullptr}};
    // Bounds are inclusive: 2125, the last id of its range, still matches, while 1404, one past
    // the first range, matches nothing.
    EXPECT_EQ(find_handler(kHandlers, 1402), &kHandlers[0]);
    EXPECT_EQ(find_handler(kHandlers, 2125), &kHandlers[1]);
    EXPECT_EQ(find_handler(kHandlers, 1404), nullptr);
}

// A button runs on its click only: the BN_DOUBLECLICKED that follows a double-click is no second
// run. Boxes run on their own change, never on focus.
TEST(CommandTable, EachCommandRunsOnItsOwnNotificationOnly) {
    struct Case { int id; int code; bool fires; };
    const Case cases[] = {
        {1534, kCodeClicked, true},          {1534, 0x0005, false},  // BN_DOUBLECLICKED
        {1534, 0x0006, false},               // BN_SETFOCUS
        {1534, kCodeSelectionChange, false},
        {1230, kCodeSelectionChange, true},  {1230, kCodeClicked, false},
        {1230, 0x0003, false},               // CBN_SETFOCUS
        {1421, kCodeSelectionChange, true},  {1103, kCodeTextChange, true},
        {1103, 0x0100, false},               // EN_SETFOCUS
        {1211, kCodeTextChange, true},       {1211, kCodeClicked, false},
        {1101, kCodeClicked, false},         {1101, kCodeTextChange, false},
        {2108, kCodeClicked, true},
    };
    for (const Case& c : cases) {
        // Names the id and code of each case, so a failure shows which pair broke.
        SCOPED_TRACE(testing::Message() << c.id << " code " << c.code);
        const CommandEntry* entry = find_command(c.id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(command_fires(*entry, c.code), c.fires);
    }
}

}  // namespace
}  // namespace hub::ui
