#include "app/graphics_choice.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QOffscreenSurface>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
#include <rhi/qrhi.h>
#else
#include <QtGui/private/qrhi_p.h>
#include <QtGui/private/qrhigles2_p.h>
#ifdef Q_OS_WIN
#include <QtGui/private/qrhid3d11_p.h>
#endif
#endif

#include <memory>

namespace graphics {
namespace {
Q_LOGGING_CATEGORY(lcGraphics, "zavru.graphics")

bool isSoftwareRasterizer(const QRhiDriverInfo &info)
{
    if (info.deviceType == QRhiDriverInfo::CpuDevice)
        return true;
    // Older drivers name themselves without saying what kind of device they are.
    const QByteArray name = info.deviceName.toLower();
    for (const char *rasterizer :
         {"llvmpipe", "softpipe", "software rasterizer", "swiftshader", "microsoft basic render driver"}) {
        if (name.contains(rasterizer))
            return true;
    }
    return false;
}

/// The device that Qt Quick would draw with, asked through the same graphics API; null when
/// none could be made (Qt Quick then finds its own way, as ever).
std::unique_ptr<QRhi> probe(QSGRendererInterface::GraphicsApi api, std::unique_ptr<QOffscreenSurface> &surface)
{
    switch (api) {
    case QSGRendererInterface::OpenGL: {
        QRhiGles2InitParams params;
        params.format = QSurfaceFormat::defaultFormat();
        surface.reset(QRhiGles2InitParams::newFallbackSurface(params.format));
        params.fallbackSurface = surface.get();
        return std::unique_ptr<QRhi>(QRhi::create(QRhi::OpenGLES2, &params));
    }
#ifdef Q_OS_WIN
    case QSGRendererInterface::Direct3D11: {
        QRhiD3D11InitParams params;
        return std::unique_ptr<QRhi>(QRhi::create(QRhi::D3D11, &params));
    }
#endif
    default:
        return nullptr;
    }
}
} // namespace

bool avoidSoftwareRasterizer()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return false;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QRhi> rhi = probe(QQuickWindow::graphicsApi(), surface);
    if (!rhi)
        return false;
    const QRhiDriverInfo info = rhi->driverInfo();
    rhi.reset(); // before its surface
    if (!isSoftwareRasterizer(info))
        return false;
    qCInfo(lcGraphics, "the graphics device is a software rasterizer (%s): Qt Quick's software backend draws",
           info.deviceName.constData());
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}
} // namespace graphics
