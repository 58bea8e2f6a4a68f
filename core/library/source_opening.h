// Opening one discovered entry into a readable source: the working copy of its Messages database,
// its contacts, its call history, how its attachments are found and, for a backup, unlocking it
// and looking for WhatsApp's database in it.
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/backup/backup_locator.h"
#include "core/base/expected.h"
#include "core/base/secure_bytes.h"
#include "core/library/library_error.h"
#include "core/library/library_locations.h"
#include "core/library/open_source.h"
#include "core/library/source_discovery.h"

namespace vellumark::SourceOpening {

inline constexpr std::string_view whatsAppDomains[] = {
    "AppDomainGroup-group.net.whatsapp.WhatsApp.shared",
    "AppDomainGroup-group.net.whatsapp.WhatsAppSMB.shared",
};
inline constexpr std::string_view whatsAppNoDataProblem =
    "the backup has no data for its chat database (WhatsApp data may be kept in iCloud only)";

// `home` is the home folder of `locations`.
Expected<std::shared_ptr<OpenSource>, LibraryError>
openMacSource(const DiscoveredSource& discovered, const std::filesystem::path& home,
              const LibraryLocations& locations, std::stop_token stop = {});

// Without a password an encrypted backup fails with passwordRequired; nothing stays open after
// a failure.
Expected<std::shared_ptr<OpenSource>, LibraryError>
openBackupSource(const DiscoveredSource& discovered, const BackupSummary& summary,
                 const SecureBytes* password, std::stop_token stop = {});

// Fills the source's WhatsApp store, domain and problem; never fails.
void openWhatsAppInBackup(OpenSource& source);

// How a discovered entry would describe itself once opened, for a source that is not open: the
// backup's summary, or the Mac entry's title and database.
SourceInfo describeDiscovered(const DiscoveredSource& discovered);

// The Mac source when the entry has no backup summary, else the backup.
Expected<std::shared_ptr<OpenSource>, LibraryError>
openDiscoveredSource(const DiscoveredSource& discovered, const SecureBytes* password,
                     const LibraryLocations& locations, std::stop_token stop = {});

} // namespace vellumark::SourceOpening
