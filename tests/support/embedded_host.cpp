/*
 * Drives the filter through a private copy of its registration record, whose settings and services
 * point into the host object. RunFrame lends an image's two buffers to ProcessFrame, which
 * publishes the host's pool for the thread service while the callback runs.
 */
#include "support/embedded_host.h"

#include <cstring>
#include <utility>

namespace zz {

namespace {

// The service has no context argument, so it finds the pool of the host that is calling the
// filter here. Callbacks run one at a time, as in the editor.
WorkerPool* g_active_pool = nullptr;

int32_t ZZ_CDECL ExecMultiThread(ThreadBody body, void* first, void* second) {
    // The pool pointer is null outside ProcessFrame, so this service works only during that call.
    g_active_pool->Run(body, first, second);
    return 1;
}

}  // namespace

EmbeddedHost::EmbeddedHost(int32_t workers) : pool(WorkersFor(workers)) {
    const FilterTable* registered = GetFilterTable();
    std::memcpy(&table, registered, sizeof(FilterTable));
    // Stops at the smaller count; settings without a registered default stay 0.
    for (int32_t i = 0; i < kTrackCount && i < registered->track_count; ++i)
        track[i] = registered->track_defaults[i];
    for (int32_t i = 0; i < kCheckCount && i < registered->check_count; ++i)
        check[i] = registered->check_defaults[i];
    services.exec_multi_thread = ExecMultiThread;
    // These pointers lead into this object, so it must not change address.
    table.track_values = track;
    table.check_values = check;
    table.host_services = &services;
}

int32_t EmbeddedHost::ProcessFrame(FrameInfo& frame) {
    WorkerPool* previous = std::exchange(g_active_pool, &pool);
    const int32_t result = table.process_frame(&table, &frame);
    // Restoring the earlier pool, not null, keeps nested calls working.
    g_active_pool = previous;
    return result;
}

int32_t EmbeddedHost::UpdateFilter() {
    return table.update_filter(&table);
}

HostImage::HostImage(int32_t w, int32_t h, int32_t p)
    : width(w),
      height(h),
      pitch(p),
      edit(static_cast<size_t>(p) * h),
      temp(static_cast<size_t>(p) * h) {}

int32_t RunFrame(EmbeddedHost& host, HostImage& image) {
    FrameInfo frame{};
    frame.edit = image.edit.data();
    frame.temp = image.temp.data();
    frame.width = image.width;
    frame.height = image.height;
    frame.pitch = image.pitch;
    const int32_t result = host.ProcessFrame(frame);
    // A result left in temp becomes edit by exchanging buffers, without copying pixels.
    if (frame.edit == image.temp.data()) std::swap(image.edit, image.temp);
    return result;
}

void SyncCubic(EmbeddedHost& host, int32_t& last_cubic_told) {
    // With -6 told and -5 set, one call updates; the next does nothing.
    if (host.track[kTrackCubic] != last_cubic_told) {
        host.UpdateFilter();
        last_cubic_told = host.track[kTrackCubic];
    }
}

}  // namespace zz
