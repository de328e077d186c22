#pragma once
// Whether the system's OpenGL draws on a GPU. Without one Mesa rasterises on the CPU (llvmpipe),
// where GPU renderers of the page cost more than its plain ones.
namespace zorvyn::platform {

// False when software rendering is asked for (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER=llvmpipe or
// softpipe) or no GPU device is there to draw on (no DRM render node, no NVIDIA device). A guess
// from the system's state, not a measurement: nothing is drawn to find out.
bool gpu_rendering_available();

}  // namespace zorvyn::platform
