// The status checker against the local service table and a status.xml
// written the way the server writes it.
#include "controller/status_checker.h"

#include <gtest/gtest.h>

#include "controller/CSystemTray.h"
#include "platform/fake_tray_backend.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/wait_until.h"

namespace {

class StatusChecker : public kr_test::controller_fixture {
protected:
    void SetUp() override {
        controller_fixture::SetUp();
        ASSERT_TRUE(tray.create_icon(&fake, "Korvelandine"));
        checker.set_settle_time(20);
    }
    void TearDown() override {
        checker.signal();
        checker.waitfor();
        controller_fixture::TearDown();
    }

    // Checks until the condition holds (each check runs one watcher step).
    template <typename Condition>
    bool check_until(Condition condition) {
        return kr_test::wait_until([&] {
            checker.check_service();
            return condition();
        });
    }

    platform::fake_tray_backend fake;
    CSystemTray tray;
    status_checker checker{&tray, status_path()};
};

}  // namespace

TEST_F(StatusChecker, TheIconFollowsTheServiceAndTheScanFlag) {
    checker.check_service();
    EXPECT_EQ(fake.picture(), CSystemTray::icon_stopped);
    EXPECT_EQ(checker.last_state(), static_cast<uint32_t>(platform::service_stopped));
    EXPECT_EQ(checker.port(), 0);

    // Running before the server wrote status.xml: scan in progress.
    ASSERT_TRUE(service_start(service_name));
    checker.check_service();
    EXPECT_TRUE(checker.running());
    EXPECT_EQ(fake.picture(), CSystemTray::icon_scanning);
    EXPECT_FALSE(checker.status_read());

    // Read as soon as it is written, and again at each change.
    write_status(8000, 0);
    ASSERT_TRUE(check_until([&] { return checker.status_read(); }));
    EXPECT_EQ(checker.port(), 8000);
    EXPECT_EQ(fake.picture(), CSystemTray::icon_scanning);
    write_status(8000, 1);  // same size, most likely the same second
    ASSERT_TRUE(check_until([&] { return fake.picture() == CSystemTray::icon_running; }));
    write_status(8000, 0);
    ASSERT_TRUE(check_until([&] { return fake.picture() == CSystemTray::icon_scanning; }));

    // Stopped: the stopped icon, the port kept, the file no longer followed.
    ASSERT_TRUE(service_stop(service_name));
    checker.check_service();
    EXPECT_EQ(fake.picture(), CSystemTray::icon_stopped);
    EXPECT_EQ(checker.port(), 8000);
    EXPECT_FALSE(checker.scan_finished());
}

TEST_F(StatusChecker, ANewPortIsPickedUpWhenTheServiceRunsAgain) {
    write_status(8000, 1);
    ASSERT_TRUE(service_start(service_name));
    checker.check_service();
    EXPECT_EQ(checker.port(), 8000);
    EXPECT_EQ(fake.picture(), CSystemTray::icon_running);

    ASSERT_TRUE(service_stop(service_name));
    checker.check_service();
    write_status(9000, 1);  // written while nobody watches
    ASSERT_TRUE(service_start(service_name));
    checker.check_service();
    EXPECT_EQ(checker.port(), 9000);
    EXPECT_EQ(fake.picture(), CSystemTray::icon_running);
}

TEST_F(StatusChecker, MissingElementsAndBrokenFiles) {
    ASSERT_TRUE(service_start(service_name));
    write_status(-1, -1);  // <status/> without its elements
    checker.check_service();
    EXPECT_EQ(checker.port(), 1);
    EXPECT_TRUE(checker.scan_finished());
    EXPECT_EQ(fake.picture(), CSystemTray::icon_running);

    // A file that does not parse changes nothing.
    create_folder(path_folder(status_path()));
    ASSERT_TRUE(replace_file(status_path(), "<status><config_port>8000</config_port"));
    checker.read_status_file();
    EXPECT_EQ(checker.port(), 1);

    // The server writes 0 until it has a web interface.
    write_status(0, 1);
    checker.read_status_file();
    EXPECT_EQ(checker.port(), 0);
    EXPECT_TRUE(checker.status_read());
}

TEST_F(StatusChecker, AnUnknownServiceCountsAsStopped) {
    ASSERT_TRUE(service_uninstall(service_name));
    write_status(8000, 1);
    checker.check_service();
    EXPECT_EQ(checker.last_state(), 0u);
    EXPECT_EQ(fake.picture(), CSystemTray::icon_stopped);
    EXPECT_EQ(checker.port(), 0);
}

TEST_F(StatusChecker, ItsThreadKeepsTheIconInStep) {
    checker.set_interval(50);
    checker.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return fake.picture() == CSystemTray::icon_stopped; }));
    ASSERT_TRUE(service_start(service_name));
    ASSERT_TRUE(kr_test::wait_until([&] { return fake.picture() == CSystemTray::icon_scanning; }));
    write_status(8000, 1);
    ASSERT_TRUE(kr_test::wait_until([&] { return fake.picture() == CSystemTray::icon_running; }));
    EXPECT_EQ(checker.port(), 8000);
    ASSERT_TRUE(service_stop(service_name));
    ASSERT_TRUE(kr_test::wait_until([&] { return fake.picture() == CSystemTray::icon_stopped; }));
}
