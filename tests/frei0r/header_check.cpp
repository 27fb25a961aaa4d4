// The plugin's own declarations of the interface (src/frei0r/records.h) against the interface's
// header as Debian ships it: the same sizes, offsets, constants and function types. The check is
// made when this compiles; the program itself only says so. The plugin never includes the header.
#include <frei0r.h>

#include <cstddef>
#include <cstdio>
#include <type_traits>

#include "frei0r/records.h"

namespace ours = zz::frei0r;

#define ZZ_SAME_FIELD(ours_type, theirs_type, field)                            \
    static_assert(offsetof(ours_type, field) == offsetof(theirs_type, field) && \
                      sizeof(ours_type::field) == sizeof(theirs_type::field),   \
                  #field)

static_assert(sizeof(ours::PluginInfo) == sizeof(f0r_plugin_info_t));
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, name);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, author);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, plugin_type);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, color_model);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, frei0r_version);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, major_version);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, minor_version);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, num_params);
ZZ_SAME_FIELD(ours::PluginInfo, f0r_plugin_info_t, explanation);

static_assert(sizeof(ours::ParamInfo) == sizeof(f0r_param_info_t));
ZZ_SAME_FIELD(ours::ParamInfo, f0r_param_info_t, name);
ZZ_SAME_FIELD(ours::ParamInfo, f0r_param_info_t, type);
ZZ_SAME_FIELD(ours::ParamInfo, f0r_param_info_t, explanation);

static_assert(ours::kInterfaceVersion == FREI0R_MAJOR_VERSION);
static_assert(ours::kPluginTypeFilter == F0R_PLUGIN_TYPE_FILTER);
static_assert(ours::kColorModelBgra8888 == F0R_COLOR_MODEL_BGRA8888);
static_assert(ours::kColorModelRgba8888 == F0R_COLOR_MODEL_RGBA8888);
static_assert(ours::kColorModelPacked32 == F0R_COLOR_MODEL_PACKED32);
static_assert(ours::kParamBool == F0R_PARAM_BOOL);
static_assert(ours::kParamDouble == F0R_PARAM_DOUBLE);
static_assert(ours::kParamColor == F0R_PARAM_COLOR);
static_assert(ours::kParamPosition == F0R_PARAM_POSITION);
static_assert(ours::kParamString == F0R_PARAM_STRING);
static_assert(sizeof(f0r_param_bool) == sizeof(double) &&
              sizeof(f0r_param_double) == sizeof(double));

// The functions whose types name no record of the header.
static_assert(std::is_same_v<decltype(f0r_init), ours::InitFunction>);
static_assert(std::is_same_v<decltype(f0r_deinit), ours::DeinitFunction>);
static_assert(std::is_same_v<decltype(f0r_construct), ours::ConstructFunction>);
static_assert(std::is_same_v<decltype(f0r_destruct), ours::DestructFunction>);
static_assert(std::is_same_v<decltype(f0r_set_param_value), ours::ParamValueFunction>);
static_assert(std::is_same_v<decltype(f0r_get_param_value), ours::ParamValueFunction>);
static_assert(std::is_same_v<decltype(f0r_update), ours::UpdateFunction>);
// And those that do, with the header's records in place of ours.
static_assert(std::is_same_v<decltype(f0r_get_plugin_info), void(f0r_plugin_info_t*)>);
static_assert(std::is_same_v<decltype(f0r_get_param_info), void(f0r_param_info_t*, int)>);

int main() {
    std::puts("the declarations match the interface's header");
    return 0;
}
