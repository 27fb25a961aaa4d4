/*
 * Runs one synthetic frame through an embedded host, expecting acceptance.
 */
#include <gtest/gtest.h>

#include "embedded/embedded_host.h"

TEST(Smoke, RunsAFrame) {
    zz::EmbeddedHost host(4);
    zz::HostImage image(64, 48, 70);
    // The modulo keeps y within 0..4095, so int16_t holds it.
    for (size_t i = 0; i < image.edit.size(); ++i)
        image.edit[i] = zz::YcPixel{static_cast<int16_t>((i * 37) % 4096), 5, -5};
    EXPECT_EQ(zz::RunFrame(host, image), 1);
}
