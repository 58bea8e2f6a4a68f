// Attachment thumbnails for the timeline: the file from the attachment or the library, decoded
// off the window's thread within a pixel budget, at the tile's size and within the memory every
// decode of the process shares, and kept in one process-wide cache keyed by path, size and
// modification time.
#pragma once

#include <QImage>
#include <QObject>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "core/model/attachment.h"

namespace vellumark {

class LibraryProviding;

class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    // Images larger than this many pixels are not decoded at all.
    static constexpr qint64 pixelBudget = 100'000'000;

    ThumbnailLoader(LibraryProviding& library, QSize tileSize, QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // The decoded thumbnail when it is ready; starts its loading the first time it is asked.
    const QImage* thumbnail(const Attachment& attachment);

    // Decodes one file (any thread): the image scaled to cover `target`, or a null image. JPEG,
    // PNG and HEIC are decoded at that size (PageImages::decode: no full-size colour copy, but
    // for a HEIF overlay or derived identity, which is decoded whole), each once there is room
    // for it in the decode budget the process shares; `stop` ends that wait.
    static QImage decode(const std::filesystem::path& file, QSize target,
                         const std::stop_token& stop = {});

signals:
    void thumbnailReady();

private:
    void startDecode(const std::string& id, const std::filesystem::path& file);
    void deliver(const std::string& id, QImage image);

    LibraryProviding& library_;
    QSize target_;
    std::unordered_map<std::string, QImage> ready_;
    std::set<std::string> pending_;
    std::set<std::string> failed_;
    // Ends the waits for room of the decodes this loader started once it is gone.
    std::stop_source stop_;
};

} // namespace vellumark
