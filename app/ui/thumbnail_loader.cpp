// Thumbnail decoding on the global thread pool with a guarded hand-back to the window.
#include "app/ui/thumbnail_loader.h"

#include <QCache>
#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <climits>
#include <cstring>

#include <sys/stat.h>

#include "core/render/decode_budget.h"
#include "core/render/page_image.h"

#include "app/model/library_providing.h"
#include "app/ui/ui_support.h"

namespace vellumark {

namespace {

// At most 300 images and 150 MiB of pixels, shared by every list.
struct SharedCache {
    // Guards images, because QCache does no locking of its own. Even a lookup needs the lock,
    // since object() moves the entry to the front of the recency order.
    QMutex mutex;
    QCache<QString, QImage> images{157'286'400};
};

// Built on first use. C++ makes the initialisation of a local static thread-safe, so two pool
// threads arriving together still share one cache.
SharedCache& sharedCache() {
    static SharedCache cache;
    return cache;
}

// The key changes with the file's size or modification time, so a rewritten file misses its old
// entry. lstat does not follow a symbolic link, so a link, a folder or a missing file gives no
// key, and startDecode then hands back a null image.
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

// The target is twice the tile on each side: a 120 by 90 tile asks for 240 by 180 pixels.
ThumbnailLoader::ThumbnailLoader(LibraryProviding& library, QSize tileSize, QObject* parent)
    : QObject(parent), library_(library), target_(tileSize * 2) {}

// Jobs still in the pool hold their own stop token, which stays valid after this object is gone.
// Their hand-back finds the QPointer null and drops the image.
ThumbnailLoader::~ThumbnailLoader() {
    stop_.request_stop();
}

// Null means loading or failed. A non-null pointer leads into ready_, whose elements keep their
// address when others are added, so it holds for as long as the loader lives.
const QImage* ThumbnailLoader::thumbnail(const Attachment& attachment) {
    if (auto it = ready_.find(attachment.id); it != ready_.end())
        return &it->second;
    if (pending_.contains(attachment.id) || failed_.contains(attachment.id))
        return nullptr;
    // Marked before anything is started, so asking again for the same attachment while it loads
    // does not start a second decode.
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
                               // An error and an answer without a path both end as a null image,
                               // which puts the identifier in failed_ and keeps later calls from
                               // asking the library again.
                               if (!url || !*url) {
                                   self->deliver(id, QImage());
                                   return;
                               }
                               self->startDecode(id, **url);
                           });
    return nullptr;
}

namespace {

// The longer side of the image scaled to cover the target, or of the image itself when it is
// smaller.
int coveringSide(QSize size, QSize target) {
    // A 4000 by 3000 image for a 200 by 200 target covers it at 266 by 200, so the result is 266.
    // A 100 by 50 image would have to grow to 400 by 200, so its own size wins and the result is
    // 100.
    const QSize covering = size.scaled(target, Qt::KeepAspectRatioByExpanding);
    return std::max(std::min(covering.width(), size.width()),
                    std::min(covering.height(), size.height()));
}

// The decoded picture as an image: opaque RGB, or with its coverage (its colours not multiplied
// by it).
QImage imageOf(const PageImage& picture) {
    const bool clear = !picture.alpha.empty();
    QImage image(picture.width, picture.height,
                 clear ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        return {};
    // Copied row by row because QImage pads each scan line to a multiple of four bytes, while the
    // source pixels are packed: five RGB pixels take 15 bytes there and 16 here.
    for (int y = 0; y < picture.height; ++y) {
        uchar* row = image.scanLine(y);
        const std::size_t first = static_cast<std::size_t>(y) * picture.width;
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t at = first + x;
            const int channels = clear ? 4 : 3;
            std::memcpy(row + x * channels, &picture.rgb[at * 3], 3);
            if (clear)
                row[x * 4 + 3] = picture.alpha[at];
        }
    }
    return image;
}

// Formats Qt reads and the exhibit does not (GIF, BMP, WebP and the like): decoded whole by Qt
// and scaled, their whole size counted against the budget.
QImage decodeWithQt(const std::filesystem::path& file, QSize target, const std::stop_token& stop) {
    QImageReader reader(qs(file.string()));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // An unreadable header gives an invalid size and so 0 pixels, which is refused below before
    // any pixel is read. The product is taken in 64 bits.
    const qint64 pixels = size.isValid() ? static_cast<qint64>(size.width()) * size.height() : 0;
    if (pixels <= 0 || pixels > ThumbnailLoader::pixelBudget)
        return {};
    // Four bytes for each pixel of the unscaled image: 4000 by 3000 asks for 48'000'000. The room
    // stays in scope until read() has returned.
    auto room = DecodeBudget::shared().acquire(pixels * 4, stop);
    if (!room)
        return {};
    const QSize scaled = size.scaled(target, Qt::KeepAspectRatioByExpanding);
    // Only ever scales down; an image smaller than the target is read at its own size.
    if (scaled.width() < size.width())
        reader.setScaledSize(scaled);
    return reader.read();
}

} // namespace

QImage ThumbnailLoader::decode(const std::filesystem::path& file, QSize target,
                               const std::stop_token& stop) {
    const std::string path = file.string();
    if (!PageImages::reads(path))
        return decodeWithQt(file, target, stop);
    const auto size = PageImages::pixelSize(path);
    // Checked before the casts below, because QSize holds int.
    if (!size || size->width > INT_MAX || size->height > INT_MAX)
        return {};
    const int side =
        coveringSide(QSize(static_cast<int>(size->width), static_cast<int>(size->height)), target);
    const PageImages::Decoding decoding{&DecodeBudget::shared(), stop, pixelBudget};
    auto picture = PageImages::decode(path, side, decoding);
    if (!picture)
        return {};
    return imageOf(*picture);
}

// The job captures copies and a QPointer instead of this, since the loader may be destroyed while
// the job waits or decodes. The pointer is only tested in the hand-back.
void ThumbnailLoader::startDecode(const std::string& id, const std::filesystem::path& file) {
    QPointer<ThumbnailLoader> self(this);
    const QSize target = target_;
    QThreadPool::globalInstance()->start([self, id, file, target, stop = stop_.get_token()] {
        QImage image;
        if (auto key = cacheKey(file, target)) {
            auto& cache = sharedCache();
            {
                // The hit is copied under the lock, because another thread's insert could evict
                // and delete it afterwards. The copy shares its pixels, so the lock is held
                // briefly.
                QMutexLocker lock(&cache.mutex);
                if (const QImage* hit = cache.images.object(*key))
                    image = *hit;
            }
            // Decoding runs without the lock, so other jobs can use the cache meanwhile. Two jobs
            // may decode the same file at once; the later insert replaces the earlier entry.
            if (image.isNull()) {
                image = decode(file, target, stop);
                if (!image.isNull()) {
                    QMutexLocker lock(&cache.mutex);
                    // Every image costs at least a 300th of the budget, so at most 300 are kept.
                    const qint64 cost = std::max<qint64>(
                        static_cast<qint64>(image.width()) * image.height() * 4, 157'286'400 / 300);
                    // QCache owns the new image and deletes it at once if its cost exceeds the
                    // whole budget. The local copy is still delivered.
                    cache.images.insert(*key, new QImage(image), cost);
                }
            }
        }
        // Posted to the application object, which lives on the window's thread, because the loader
        // itself may no longer exist when the job ends.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, id, image = std::move(image)]() mutable {
                if (self)
                    self->deliver(id, std::move(image));
            },
            Qt::QueuedConnection);
    });
}

// Moves the identifier from pending_ to ready_ or failed_ before the signal, so a slot that calls
// thumbnail() again sees the final state. The signal is also sent for a failure and does not say
// which attachment it concerns.
void ThumbnailLoader::deliver(const std::string& id, QImage image) {
    pending_.erase(id);
    if (image.isNull())
        failed_.insert(id);
    else
        ready_.emplace(id, std::move(image));
    emit thumbnailReady();
}

} // namespace vellumark
