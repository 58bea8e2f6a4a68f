// Thumbnail decoding on the global thread pool with a guarded hand-back to the window.
#include "app/ui/thumbnail_loader.h"

#include <QCache>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <cctype>
#include <memory>

#include <libheif/heif.h>
#include <sys/stat.h>

#include "core/render/heif_demand.h"
#include "core/render/page_image.h"

#include "app/model/library_providing.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// At most 300 images and 150 MiB of pixels, shared by every list.
struct SharedCache {
    QMutex mutex;
    QCache<QString, QImage> images{157'286'400};
};

SharedCache& sharedCache() {
    static SharedCache cache;
    return cache;
}

std::optional<QString> cacheKey(const std::filesystem::path& file, QSize target) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return QStringLiteral("%1|%2|%3|%4x%5")
        .arg(qs(file.string()))
        .arg(static_cast<qint64>(info.st_size))
        .arg(static_cast<qint64>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec)
        .arg(target.width())
        .arg(target.height());
}

} // namespace

ThumbnailLoader::ThumbnailLoader(LibraryProviding& library, QSize tileSize, QObject* parent)
    : QObject(parent), library_(library), target_(tileSize * 2) {}

const QImage* ThumbnailLoader::thumbnail(const Attachment& attachment) {
    if (auto it = ready_.find(attachment.id); it != ready_.end())
        return &it->second;
    if (pending_.contains(attachment.id) || failed_.contains(attachment.id))
        return nullptr;
    pending_.insert(attachment.id);
    if (attachment.localURL) {
        startDecode(attachment.id, *attachment.localURL);
        return nullptr;
    }
    QPointer<ThumbnailLoader> self(this);
    const std::string id = attachment.id;
    library_.attachmentURL(attachment,
                           [self, id](LibraryResult<std::optional<std::filesystem::path>> url) {
                               // The list may be gone by the time the library answers.
                               if (!self)
                                   return;
                               if (!url || !*url) {
                                   self->deliver(id, QImage());
                                   return;
                               }
                               self->startDecode(id, **url);
                           });
    return nullptr;
}

namespace {

bool isHeif(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".heic" || extension == ".heif";
}

// HEIC photos through libheif (Qt has no reader for them): the primary image when what decoding
// it allocates (its grid's canvas and tiles, not the size its handle claims) stays within the pixel
// budget, scaled down in libheif before it becomes a QImage.
QImage decodeHeif(const std::filesystem::path& file, QSize target) {
    QFile input(qs(file.string()));
    if (input.size() > PageImages::byteBudget || !input.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = input.readAll();
    HeifDemands::ContextPtr context = HeifDemands::open(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        ThumbnailLoader::pixelBudget);
    if (!context)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        rawHandle, heif_image_handle_release);
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || width * height > ThumbnailLoader::pixelBudget)
        return {};
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                          heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    const QSize scaled = QSize(static_cast<int>(width), static_cast<int>(height))
                             .scaled(target, Qt::KeepAspectRatioByExpanding);
    if (scaled.width() < width) {
        heif_image* smaller = nullptr;
        if (heif_image_scale_image(image.get(), &smaller, scaled.width(), scaled.height(), nullptr)
                .code == heif_error_Ok)
            image.reset(smaller);
    }
    int stride = 0;
    const uint8_t* pixels =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!pixels)
        return {};
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    // Copied: the pixels belong to the libheif image released above.
    return QImage(pixels, w, h, stride, QImage::Format_RGBA8888).copy();
}

} // namespace

QImage ThumbnailLoader::decode(const std::filesystem::path& file, QSize target) {
    if (isHeif(file))
        return decodeHeif(file, target);
    QImageReader reader(qs(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || static_cast<qint64>(size.width()) * size.height() > pixelBudget)
        return {};
    const QSize scaled = size.scaled(target, Qt::KeepAspectRatioByExpanding);
    if (scaled.width() < size.width())
        reader.setScaledSize(scaled);
    return reader.read();
}

void ThumbnailLoader::startDecode(const std::string& id, const std::filesystem::path& file) {
    QPointer<ThumbnailLoader> self(this);
    const QSize target = target_;
    QThreadPool::globalInstance()->start([self, id, file, target] {
        QImage image;
        if (auto key = cacheKey(file, target)) {
            auto& cache = sharedCache();
            {
                QMutexLocker lock(&cache.mutex);
                if (const QImage* hit = cache.images.object(*key))
                    image = *hit;
            }
            if (image.isNull()) {
                image = decode(file, target);
                if (!image.isNull()) {
                    QMutexLocker lock(&cache.mutex);
                    // Every image costs at least a 300th of the budget, so at most 300 are kept.
                    const qint64 cost = std::max<qint64>(
                        static_cast<qint64>(image.width()) * image.height() * 4, 157'286'400 / 300);
                    cache.images.insert(*key, new QImage(image), cost);
                }
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, image = std::move(image)]() mutable {
                if (self)
                    self->deliver(id, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailLoader::deliver(const std::string& id, QImage image) {
    pending_.erase(id);
    if (image.isNull())
        failed_.insert(id);
    else
        ready_.emplace(id, std::move(image));
    emit thumbnailReady();
}

} // namespace vellumark
