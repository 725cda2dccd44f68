// The UI-thread rule: what a worker holds of the UI's objects ends on the UI thread, and a touch
// off it stops the program.
#include <gtest/gtest.h>
#include <glib.h>

#include <memory>
#include <thread>

#include "ui_thread.h"

using namespace vantrel::desktop;

namespace {

// Notes the thread it ends on.
struct Ending {
    explicit Ending(std::thread::id* where) : where(where) {}
    ~Ending() { *where = std::this_thread::get_id(); }
    std::thread::id* where;
};

void run_ui_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(UiThread, WhatAWorkerLetsGoOfLastEndsOnTheUiThread) {
    claim_ui_thread();
    std::thread::id ended;
    UiShared<Ending> held = UiShared<Ending>::make(&ended);
    UiShared<Ending> copy = held;
    held = {};
    std::thread([carried = std::move(copy)]() mutable { carried = {}; }).join();
    EXPECT_EQ(ended, std::thread::id()) << "released on the worker";
    run_ui_loop();
    EXPECT_EQ(ended, std::this_thread::get_id());

    // Let go of last on the UI thread, it ends at once.
    std::thread::id here;
    UiShared<Ending>::make(&here);
    EXPECT_EQ(here, std::this_thread::get_id());
}

TEST(UiThread, APostedFunctionRunsAndEndsWithAllItHoldsOnTheUiThread) {
    claim_ui_thread();
    std::thread::id ended;
    std::thread::id ran;
    std::thread([&] {
        auto ending = std::make_shared<Ending>(&ended);
        post_to_ui([ending, &ran] { ran = std::this_thread::get_id(); });
    }).join();
    run_ui_loop();
    EXPECT_EQ(ran, std::this_thread::get_id());
    EXPECT_EQ(ended, std::this_thread::get_id());
}

TEST(UiThreadDeathTest, ATouchOffTheUiThreadStopsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            claim_ui_thread();
            std::thread([] { require_ui_thread("a page's reply answered"); }).join();
        },
        "a page's reply answered off the UI thread");
    claim_ui_thread();
    require_ui_thread("a page's reply answered");
}

}  // namespace
