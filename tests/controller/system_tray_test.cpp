// The tray icon's state machine and its mouse handling, on the fake back end.
#include "controller/CSystemTray.h"

#include <gtest/gtest.h>

#include "platform/fake_tray_backend.h"

using platform::fake_tray_backend;

namespace {

int take(fake_tray_backend& fake) {
    int command = 0;
    return fake.take_command(command) ? command : 0;
}

}  // namespace

TEST(SystemTray, CreateAddsTheIconWithItsTipAndMenuAndPicturesFollow) {
    fake_tray_backend fake;
    CSystemTray tray;
    EXPECT_TRUE(tray.hidden());
    EXPECT_TRUE(tray.removed());
    tray.set_icon(CSystemTray::icon_running);  // not enabled yet: nothing
    EXPECT_EQ(tray.picture(), 0);

    ASSERT_TRUE(tray.create_icon(&fake, "Korvelandine"));
    EXPECT_TRUE(tray.enabled());
    EXPECT_FALSE(tray.hidden());
    EXPECT_FALSE(tray.removed());
    EXPECT_FALSE(tray.show_pending());
    EXPECT_TRUE(fake.shown());
    EXPECT_EQ(fake.tip(), "Korvelandine");
    EXPECT_EQ(fake.icon_id(), CSystemTray::icon_id);
    ASSERT_EQ(fake.menu().size(), 3u);
    EXPECT_EQ(fake.menu()[0].label, "Home");
    EXPECT_EQ(fake.menu()[1].label, "Start/Stop server");
    EXPECT_EQ(fake.menu()[2].label, "Exit");
    EXPECT_EQ(fake.menu()[fake.menu_default()].command, CSystemTray::command_home);

    tray.set_icon(CSystemTray::icon_stopped);
    tray.set_icon(CSystemTray::icon_scanning);
    EXPECT_EQ(fake.picture(), CSystemTray::icon_scanning);

    // Removed: a new picture is kept, not shown, and comes with the next add.
    EXPECT_TRUE(tray.remove_icon());
    EXPECT_TRUE(tray.hidden());
    EXPECT_FALSE(fake.shown());
    tray.set_icon(CSystemTray::icon_running);
    EXPECT_EQ(fake.picture_history().back(), CSystemTray::icon_scanning);
    EXPECT_TRUE(tray.show_icon());
    EXPECT_EQ(fake.picture(), CSystemTray::icon_running);

    tray.destroy();
    EXPECT_FALSE(fake.shown());
    EXPECT_EQ(fake.events(), nullptr);
}

TEST(SystemTray, TipIsCutWithoutSplittingACharacter) {
    fake_tray_backend fake;
    CSystemTray tray;
    std::string tip(127, 'k');
    tip += "\xC3\xA9 and more";  // "é" would straddle byte 128
    ASSERT_TRUE(tray.create_icon(&fake, tip));
    EXPECT_EQ(fake.tip(), std::string(127, 'k'));
}

TEST(SystemTray, WithoutABackEndEverythingIsANoOp) {
    CSystemTray tray;
    EXPECT_FALSE(tray.create_icon(nullptr, "Korvelandine"));
    EXPECT_FALSE(tray.enabled());
    tray.set_icon(CSystemTray::icon_running);
    EXPECT_FALSE(tray.show_icon());
    EXPECT_TRUE(tray.remove_icon());
    EXPECT_FALSE(tray.handle_notification(CSystemTray::icon_id, platform::tray_right_button_up));
}

TEST(SystemTray, ARefusedAddIsTriedAgainAndThenComesBackAfterEachPanelRestart) {
    fake_tray_backend fake;
    fake.refuse_adds(1);
    CSystemTray tray;
    EXPECT_FALSE(tray.create_icon(&fake, "Korvelandine"));
    EXPECT_TRUE(tray.enabled());
    EXPECT_TRUE(tray.removed());
    EXPECT_TRUE(tray.hidden());
    EXPECT_TRUE(tray.show_pending());

    // What the controller does after a refused add.
    EXPECT_TRUE(tray.show_icon());
    EXPECT_TRUE(fake.shown());
    EXPECT_TRUE(tray.show_pending());

    fake.restart_panel();
    EXPECT_TRUE(fake.shown());
    EXPECT_TRUE(tray.show_pending());
    EXPECT_FALSE(tray.hidden());
    fake.restart_panel();
    EXPECT_TRUE(fake.shown());
    EXPECT_EQ(fake.add_count(), 4);

    // A re-add that fails leaves the icon hidden and ends the re-adds.
    fake.refuse_adds(1);
    fake.restart_panel();
    EXPECT_FALSE(fake.shown());
    EXPECT_TRUE(tray.hidden());
    EXPECT_FALSE(tray.show_pending());
    fake.restart_panel();
    EXPECT_EQ(fake.add_count(), 5);
}

TEST(SystemTray, AnIconAddedAtTheFirstTryIsNotAddedAgainAfterAPanelRestart) {
    fake_tray_backend fake;
    CSystemTray tray;
    ASSERT_TRUE(tray.create_icon(&fake, "Korvelandine"));
    fake.restart_panel();
    EXPECT_EQ(fake.add_count(), 1);
    EXPECT_FALSE(fake.shown());
}

TEST(SystemTray, MouseMessages) {
    fake_tray_backend fake;
    CSystemTray tray;
    ASSERT_TRUE(tray.create_icon(&fake, "Korvelandine"));

    // A double click sends the default item, "Home".
    ASSERT_TRUE(fake.click(platform::tray_left_button_double_click));
    EXPECT_EQ(take(fake), CSystemTray::command_home);
    // The right button shows the menu; its choice lands in the same queue.
    ASSERT_TRUE(fake.click(platform::tray_right_button_up));
    EXPECT_EQ(fake.menus_shown(), 1);
    fake.choose(CSystemTray::command_start_stop);
    EXPECT_EQ(take(fake), CSystemTray::command_start_stop);
    // A single left click, and anything else, does nothing.
    for (int message : {platform::tray_left_button_up, platform::tray_left_button_down, platform::tray_mouse_move,
                        platform::tray_right_button_down}) {
        ASSERT_TRUE(fake.click(message));
    }
    EXPECT_EQ(take(fake), 0);
    EXPECT_EQ(fake.menus_shown(), 1);

    // Only icon 200 is handled.
    EXPECT_FALSE(tray.handle_notification(201, platform::tray_left_button_double_click));
    EXPECT_TRUE(tray.handle_notification(CSystemTray::icon_id, platform::tray_left_button_up));
    EXPECT_EQ(take(fake), 0);
    EXPECT_EQ(tray.window_procedure(0x0400, 0, 0), 0);
}
