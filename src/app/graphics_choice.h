#pragma once

/// Qt Quick's renderer where the graphics device is no more than a software rasterizer
/// (Mesa's llvmpipe, Windows' WARP: virtual machines and remote-desktop sessions often have
/// nothing else). Emulating a GPU on the CPU costs a full core for what Qt Quick's own software
/// backend draws at a small part of one, so there the client draws with that backend. A real
/// GPU keeps Qt Quick's default. A backend the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND)
/// stands. Call once, after the application object exists and before the first window.
namespace graphics {
/// Chooses the software backend when the device is a software rasterizer; true when it did.
bool avoidSoftwareRasterizer();
} // namespace graphics
