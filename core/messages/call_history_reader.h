// The phone and FaceTime call list of a call-history database (a SQLite file with the table
// ZCALLRECORD), read into calls. Rows with a damaged date are left out and counted, damaged
// durations become 0 and are counted, so that the exhibit can say what was not usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/date.h"
#include "core/base/expected.h"
#include "core/model/call.h"
#include "core/storage/sqlite_reader.h"
#include "core/storage/sqlite_reader_error.h"

namespace vellumark {

struct CallHistoryReaderError {
    enum class Kind {
        // The file is a database but not a call history.
        notACallHistory,
        // The query failed or was cancelled; `queryError` says which.
        queryFailed,
    };

    Kind kind = Kind::notACallHistory;
    // notACallHistory: what is missing.
    std::string detail;
    SQLiteReaderError queryError;

    static CallHistoryReaderError notACallHistory(std::string detail);
    static CallHistoryReaderError queryFailed(SQLiteReaderError error);

    bool isCancellation() const { return kind == Kind::queryFailed && queryError.isCancellation(); }

    friend bool operator==(const CallHistoryReaderError&, const CallHistoryReaderError&) = default;
};

// "Not a readable call history: " and the detail, or the query's own text form.
std::string description(const CallHistoryReaderError& error);

class CallHistoryReader {
public:
    // The display name of a handle, when the caller knows one.
    using ContactLookup = std::function<std::optional<std::string>(std::string_view handle)>;

    // Longest duration taken as real: 31 days.
    static constexpr double maximumDuration = 2678400.0;

    // Opens a snapshot copy (3 copy attempts). Tables are not checked here.
    static Expected<std::shared_ptr<CallHistoryReader>, SQLiteReaderError>
    initCopying(const std::filesystem::path& url, std::stop_token stop = {});
    // Opens a private working copy where it lies.
    static Expected<std::shared_ptr<CallHistoryReader>, SQLiteReaderError>
    initInPlace(const std::filesystem::path& url, std::stop_token stop = {});

    explicit CallHistoryReader(std::shared_ptr<SQLiteReader> reader);

    // The calls from `lower` to `upper` (both inclusive, each optional) in date order, calls of
    // equal date in the order of their row key. The counters below describe this read once it
    // succeeds; a failed read leaves them as they were.
    Expected<std::vector<Call>, CallHistoryReaderError>
    readCalls(std::optional<Date> lower = std::nullopt, std::optional<Date> upper = std::nullopt,
              const ContactLookup& contactLookup = {}, std::stop_token stop = {});

    // Rows of the last read left out for want of a usable date.
    int skippedRecords() const { return skippedRecords_; }
    // Rows of the last read whose duration was refused and set to 0.
    int invalidDurations() const { return invalidDurations_; }

    const std::shared_ptr<SQLiteReader>& reader() const { return reader_; }
    void close();

private:
    std::shared_ptr<SQLiteReader> reader_;
    int skippedRecords_ = 0;
    int invalidDurations_ = 0;
};

// The service a call went through: its type wins ("Phone", "FaceTime Video", "FaceTime Audio"),
// else the provider's identifier, shown as it is when it is not one of the two known ones.
std::string callServiceName(std::optional<std::int64_t> callType,
                            std::optional<std::string_view> provider);

} // namespace vellumark
