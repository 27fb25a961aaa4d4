#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/registration.h"
#include "host/window.h"

namespace zz {
namespace {

TEST(Registration, RecordHoldsTheFilterDefinition) {
    const FilterTable* t = GetFilterTable();
    ASSERT_EQ(t, GetFilterTable());  // one static record
    EXPECT_EQ(t->flags, 0x40000);
    EXPECT_EQ(t->zero04, 0);
    EXPECT_EQ(t->zero08, 0);
    EXPECT_STREQ(t->name, "ZarididAZ");
    EXPECT_STREQ(t->information, "ZarididAZ version 1.20");
    ASSERT_EQ(t->track_count, 8);
    // Code page 932 bytes of the Japanese names: top, bottom, left, right, range display.
    const std::vector<std::string> names = {"depth",    "blur",     "bump",     "cubic",
                                            "\x8F\xE3", "\x89\xBA", "\x8D\xB6", "\x89\x45"};
    const int32_t defaults[] = {128, 3, 128, -6, 0, 0, 0, 0};
    const int32_t minimums[] = {0, 1, 0, -50, 0, 0, 0, 0};
    const int32_t maximums[] = {255, 9, 255, 50, 256, 256, 256, 256};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(std::string(t->track_names[i]), names[i]) << i;
        EXPECT_EQ(t->track_defaults[i], defaults[i]) << i;
        EXPECT_EQ(t->track_minimums[i], minimums[i]) << i;
        EXPECT_EQ(t->track_maximums[i], maximums[i]) << i;
    }
    ASSERT_EQ(t->check_count, 1);
    EXPECT_EQ(std::string(t->check_names[0]), "\x94\xCD\x88\xCD\x95\x5C\x8E\xA6");
    EXPECT_EQ(t->check_defaults[0], 0);
    EXPECT_NE(t->process_frame, nullptr);
    EXPECT_EQ(t->empty34, nullptr);
    EXPECT_EQ(t->empty38, nullptr);
    EXPECT_NE(t->update_filter, nullptr);
    EXPECT_NE(t->window_proc, nullptr);
    EXPECT_EQ(t->track_values, nullptr);
    EXPECT_EQ(t->check_values, nullptr);
    EXPECT_EQ(t->zero4c, nullptr);
    EXPECT_EQ(t->zero50, 0);
    EXPECT_EQ(t->zero58, nullptr);
    EXPECT_EQ(t->zero5c, nullptr);
    EXPECT_EQ(t->host_services, nullptr);
    for (void* p : t->zero64)
        EXPECT_EQ(p, nullptr);
}

struct Sent {
    void* window;
    uint32_t message;
    uintptr_t wparam;
    intptr_t lparam;
};
std::vector<Sent> g_sent;
int g_owner_window = 0;
int g_settings_window = 0;

TEST(Registration, KeyMessagesGoToTheOwnerWindow) {
    SetWindowSystem(
        [](void* w) -> void* { return w == &g_settings_window ? &g_owner_window : nullptr; },
        [](void* w, uint32_t m, uintptr_t wp, intptr_t lp) {
            g_sent.push_back({w, m, wp, lp});
        });
    const WindowProcFn proc = GetFilterTable()->window_proc;
    struct Case {
        uint32_t message;
        bool forwarded;
    };
    for (const Case k : {Case{0x0100, true}, Case{0x0101, true}, Case{0x0102, false},
                         Case{0x0104, false}, Case{0x0000, false}}) {
        g_sent.clear();
        EXPECT_EQ(proc(&g_settings_window, k.message, 0x41, 0x1E0001), 0);
        ASSERT_EQ(g_sent.size(), k.forwarded ? 1u : 0u) << std::hex << k.message;
        if (k.forwarded) {
            EXPECT_EQ(g_sent[0].window, &g_owner_window);
            EXPECT_EQ(g_sent[0].message, k.message);
            EXPECT_EQ(g_sent[0].wparam, 0x41u);
            EXPECT_EQ(g_sent[0].lparam, 0x1E0001);
        }
    }
    SetWindowSystem(nullptr, nullptr);
}

}  // namespace
}  // namespace zz
