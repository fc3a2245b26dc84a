/*
 * Builds the result line of a restored item by looking its code up in a table of status numbers
 * and message ids.
 */
#include "filemeta/FileExtentRestoreHelper.h"

#include "filemeta/EventCatalogue.h"

#include "foundation/FXString.h"
#include "foundation/KxCast.h"

#include <cstdint>

namespace {

struct SOutcome {
    uint32_t code;
    unsigned status;
    uint32_t message;
};

// Marks the plain form of the line; its text is never fetched.
const uint32_t kPlainSuccess = 0x1700003F;
const uint32_t kFailureHeading = 0x17000070;

const SOutcome kOutcomes[] = {
    {0, 5, kPlainSuccess},
    {0x17000040, 4, 0x17000040},
    {0x1700005B, 4, 0x1700005B},
    {0x1700005C, 4, 0x1700005C},
    {0x1700005E, 10, 0x1700005E},
    {0x17000065, 4, 0x17000065},
    {0x17000068, 5, 0x17000068},
    {0x17000071, 14, 0x17000071},
    {0x17000077, 15, 0x17000077},
};

} // namespace

std::string CFileExtentRestoreHelper::GetItemRestoredStatusString(const std::string& path, int code, const std::string& tag)
{
    // These stay for a code that the table lacks: code 5 gives the bracketed form ending in "->
    // 3", while 0x1700005E gives one ending in "-> 10".
    unsigned status = 3;
    uint32_t message = 0x1700003E;
    for (const SOutcome& o : kOutcomes) {
        if (static_cast<uint32_t>(code) == o.code) {
            status = o.status;
            message = o.message;
            break;
        }
    }
    // Decided by the message, which is kPlainSuccess for code 0 alone; 0x1700003F passed as a code
    // is not in the table.
    if (message == kPlainSuccess) return FXString::Format("%s   %s   -> %lu", path.c_str(), tag.c_str(), kxcast::lu(status));
    return FXString::Format("%s   %s   [ %s     %s ]   -> %lu", path.c_str(), tag.c_str(),
                            filemeta::CatalogueText(kFailureHeading).c_str(), filemeta::CatalogueText(message).c_str(), kxcast::lu(status));
}
