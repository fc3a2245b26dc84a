// Helpers shared by the content tests.
#pragma once

#include "content/ContentItem.h"
#include "foundation/ZuError.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace contenttest {

inline CContentItemPtr Item(const std::string& content)
{
    CContentItemPtr item = boost::make_shared<CContentItem>();
    item->SetContent(content);
    return item;
}

inline std::vector<std::string> Contents(const CContentItemList& items)
{
    std::vector<std::string> out;
    for (const CContentItemPtr& i : items) out.push_back(i->GetContent());
    return out;
}

// The error's own message, then the message of every location it passed.
inline std::vector<std::string> Messages(const CZuError& e)
{
    std::vector<std::string> out;
    const FXErrorPrivate* d = e.GetDetails();
    if (d == nullptr) return out;
    out.push_back(d->message);
    for (const FXErrorFrame& f : d->frames)
        if (!f.message.empty()) out.push_back(f.message);
    return out;
}

inline bool HasMessage(const CZuError& e, const std::string& message)
{
    for (const std::string& m : Messages(e))
        if (m == message) return true;
    return false;
}

// How many locations of the error lie in a source file of this name.
inline int FramesIn(const CZuError& e, const std::string& fileName)
{
    int n = 0;
    const FXErrorPrivate* d = e.GetDetails();
    if (d == nullptr) return 0;
    for (const FXErrorFrame& f : d->frames) {
        std::string file = f.location.GetFile() != nullptr ? f.location.GetFile() : "";
        if (file.size() >= fileName.size() && file.compare(file.size() - fileName.size(), fileName.size(), fileName) == 0) ++n;
    }
    return n;
}

} // namespace contenttest
