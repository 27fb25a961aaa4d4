#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/registration.h"
#include "host/window.h"
#include "pipeline/settings.h"

namespace zz {
namespace {

// A name as the editor shows it: code page 932 (Shift_JIS), which a UTF-8 literal in the source
// would not be. Single bytes are ASCII; a lead byte 0x81..0x9F or 0xE0..0xFC takes a trail byte
// 0x40..0x7E or 0x80..0xFC.
bool IsCodePage932(const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x20 && b < 0x7F) continue;
        if (!((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) || i + 1 == name.size())
            return false;
        const auto t = static_cast<unsigned char>(name[++i]);
        if (t < 0x40 || t == 0x7F || t > 0xFC) return false;
    }
    return !name.empty();
}

TEST(Registration, TheRecordIsWhatTheEditorReads) {
    const FilterTable* t = GetFilterTable();
    ASSERT_EQ(t, GetFilterTable());  // one static record
    EXPECT_EQ(t->flags, 0x40000);    // the information text is there
    EXPECT_STREQ(t->name, "ZarididAZ");
    EXPECT_STREQ(t->information, "ZarididAZ version 1.20");
    // The editor's track bars take the ranges and defaults every other host takes.
    ASSERT_EQ(t->track_count, kTrackCount);
    ASSERT_EQ(t->check_count, kCheckCount);
    for (int i = 0; i < kTrackCount; ++i) {
        EXPECT_EQ(t->track_defaults[i], kTrackDefaults[i]) << i;
        EXPECT_EQ(t->track_minimums[i], kTrackMinimums[i]) << i;
        EXPECT_EQ(t->track_maximums[i], kTrackMaximums[i]) << i;
        EXPECT_LE(t->track_minimums[i], t->track_defaults[i]) << i;
        EXPECT_LE(t->track_defaults[i], t->track_maximums[i]) << i;
    }
    EXPECT_EQ(t->check_defaults[0], 0);
    // Every name is code page 932 and names one control.
    std::set<std::string> names;
    for (int i = 0; i < kTrackCount; ++i)
        names.insert(t->track_names[i]);
    for (int i = 0; i < kCheckCount; ++i)
        names.insert(t->check_names[i]);
    EXPECT_EQ(names.size(), size_t{kTrackCount} + size_t{kCheckCount});
    for (const std::string& name : names)
        EXPECT_TRUE(IsCodePage932(name)) << name;
    // The margins and the range display are shown under their Japanese names: top, bottom, left,
    // right, range display.
    EXPECT_STREQ(t->track_names[kTrackTop], "\x8F\xE3");
    EXPECT_STREQ(t->track_names[kTrackRight], "\x89\x45");
    EXPECT_STREQ(t->check_names[kCheckRangeDisplay], "\x94\xCD\x88\xCD\x95\x5C\x8E\xA6");
    // The callbacks are there, and the fields the editor fills or reserves start empty.
    EXPECT_NE(t->process_frame, nullptr);
    EXPECT_NE(t->update_filter, nullptr);
    EXPECT_NE(t->window_proc, nullptr);
    EXPECT_EQ(t->zero04, 0);
    EXPECT_EQ(t->zero08, 0);
    EXPECT_EQ(t->empty34, nullptr);
    EXPECT_EQ(t->empty38, nullptr);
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
