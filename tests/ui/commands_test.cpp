#include "hub/ui/commands.h"

#include <gtest/gtest.h>

#include <iostream>

#include "hub/ui/controls.h"

namespace hub::ui {
namespace {

TEST(CommandTable, RangesDoNotOverlapAndEveryButtonHasACommand) {
    int previous = 0;
    for (const CommandEntry& c : command_table()) {
        EXPECT_LE(c.first, c.last);
        EXPECT_GT(c.first, previous) << c.first;
        previous = c.last;
    }
    for (const ControlDef& def : control_defs()) {
        if (!is_button(def.type) || def.type == ControlType::CheckBox) continue;
        EXPECT_NE(find_command(def.id), nullptr) << def.id;
    }
    EXPECT_EQ(find_command(9999), nullptr);
    EXPECT_EQ(not_available_text(*find_command(1213)), "Uploading files is not available in this build yet.");
}

TEST(CommandTable, ListsTheCommandsNotWiredYet) {
    const std::vector<int> ids = unwired_command_ids();
    std::cout << "commands not wired in this build (" << ids.size() << "):";
    for (int id : ids) std::cout << ' ' << id;
    std::cout << '\n';
    EXPECT_FALSE(ids.empty());
    for (int wired : {1108, 1204, 1206, 1209, 1224, 1225, 1227, 1401, 1404, 1534, 2101, 2108, 2109}) {
        EXPECT_EQ(std::count(ids.begin(), ids.end(), wired), 0) << wired;
    }
}

}  // namespace
}  // namespace hub::ui
