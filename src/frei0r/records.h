// The frei0r 1.2 interface as the plugin meets it on x86-64: the two records a host asks the
// plugin to fill, their constants, and the types of the nine functions it exports (C linkage,
// undecorated). The layouts are the hosts' (ffmpeg, MLT, GStreamer's bridge), byte for byte;
// tests/frei0r holds them to the interface's own header, which the plugin never includes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zz::frei0r {

inline constexpr int32_t kInterfaceVersion = 1;  // frei0r_version: the 1.x interface
inline constexpr int32_t kPluginTypeFilter = 0;  // one input, one output
// Colour models: the four bytes of a pixel in memory order.
inline constexpr int32_t kColorModelBgra8888 = 0;
inline constexpr int32_t kColorModelRgba8888 = 1;
inline constexpr int32_t kColorModelPacked32 = 2;
// Parameter types; a bool and a double are both passed as a double.
inline constexpr int32_t kParamBool = 0;
inline constexpr int32_t kParamDouble = 1;
inline constexpr int32_t kParamColor = 2;
inline constexpr int32_t kParamPosition = 3;
inline constexpr int32_t kParamString = 4;

// f0r_get_plugin_info fills it; the texts must outlive the plugin's use.
struct PluginInfo {
    const char* name;  // the element's name in GStreamer, lower-cased
    const char* author;
    int32_t plugin_type;  // kPluginType...
    int32_t color_model;  // kColorModel...
    int32_t frei0r_version;
    int32_t major_version;
    int32_t minor_version;  // MLT reads major + minor / 10^digits
    int32_t num_params;
    const char* explanation;
};
static_assert(sizeof(PluginInfo) == 48 && offsetof(PluginInfo, author) == 8 &&
              offsetof(PluginInfo, plugin_type) == 16 && offsetof(PluginInfo, color_model) == 20 &&
              offsetof(PluginInfo, frei0r_version) == 24 &&
              offsetof(PluginInfo, major_version) == 28 &&
              offsetof(PluginInfo, minor_version) == 32 && offsetof(PluginInfo, num_params) == 36 &&
              offsetof(PluginInfo, explanation) == 40);

// f0r_get_param_info fills it for one index.
struct ParamInfo {
    const char* name;  // ffmpeg's position, MLT's and Kdenlive's key, GStreamer's property
    int32_t type;      // kParam...
    const char* explanation;
};
static_assert(sizeof(ParamInfo) == 24 && offsetof(ParamInfo, type) == 8 &&
              offsetof(ParamInfo, explanation) == 16);

// The nine exports, as the hosts call them. An instance is the plugin's own pointer; a parameter
// value points to a double for both bool and double parameters.
using InitFunction = int();
using DeinitFunction = void();
using PluginInfoFunction = void(PluginInfo* info);
using ParamInfoFunction = void(ParamInfo* info, int index);
using ConstructFunction = void*(unsigned int width, unsigned int height);
using DestructFunction = void(void* instance);
using ParamValueFunction = void(void* instance, void* value, int index);
using UpdateFunction = void(void* instance, double time, const uint32_t* in, uint32_t* out);

}  // namespace zz::frei0r
