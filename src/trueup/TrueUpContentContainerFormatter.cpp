/*
 * Produces the metadata texts by turning an item's record into XML, and can mark an existing text
 * as collected. Both Create methods go through MetadataOf, so a parent folder and the item itself
 * get the same text. UpdateMetadataStateCollect works on the text alone: it loads it, finds or
 * adds the needed elements, sets two attributes and saves it again.
 */
#include "trueup/TrueUpContentContainerFormatter.h"

#include "foundation/MakeShared.h"
#include "trueup/TrueUpDirChangeItemDataImpl.h"
#include "xmldoc/ZuXDocument.h"

namespace {

CZuError MetadataOf(const CTrueUpDirChangeItemPtr& item, std::string& metadata)
{
    // Cleared before the checks, so a null item or record does not leave the caller with the text
    // of an earlier item.
    metadata.clear();
    if (!item || !item->m_ptrData) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No item record");
    CZuError e = CTrueUpDirChangeItemDataImpl::AsXml(item->m_ptrData, metadata, item->IsFolder());
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

} // namespace

CZuError CTrueUpContentContainerFormatter::CreateParentMetadata(const CTrueUpDirChangeItemPtr& item,
                                                                std::string& metadata)
{
    CZuError e = MetadataOf(item, metadata);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerFormatter::CreateMetadata(const CTrueUpDirChangeItemPtr& item, std::string& metadata)
{
    CZuError e = MetadataOf(item, metadata);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CTrueUpContentContainerFormatter::UpdateMetadataStateCollect(const std::string& metadata,
                                                                      std::string& updated)
{
    boost::shared_ptr<CZuXDocument> document = make_shared_nothrow<CZuXDocument>(EZuXTopLevel::AtRoot);
    if (!document) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    // An empty text is not loaded; the new document simply starts with no elements, and Metadata
    // is added below.
    if (!metadata.empty()) {
        CZuError e = document->LoadFromString(metadata);
        if (e.IsError()) return e.Push(FXLOC, "LoadFromString failed, Metadata=[%s]", metadata.c_str());
    }
    CZuXNodePtr root;
    CZuError e = document->GetNode<CZuXNode>(root, "Metadata");
    if (e.IsError()) return e.Push(FXLOC);
    // A missing node is not an error from GetNode: it succeeds and the node answers false to
    // Exists.
    if (!root->Exists()) {
        // A second top-level element would make the text no document.
        if (!metadata.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "No 'Metadata' node found, Xml=[%s]", metadata.c_str());
        e = document->AppendNode<CZuXNode>(root, "Metadata");
        if (e.IsError()) return e.Push(FXLOC);
    }
    CZuXNodePtr state;
    e = root->GetNode<CZuXNode>(state, "State");
    if (e.IsError()) return e.Push(FXLOC);
    // A State already there is reused, so marking the same text twice still leaves one State
    // element.
    if (!state->Exists()) {
        e = root->AppendNode<CZuXNode>(state, "State");
        if (e.IsError()) return e.Push(FXLOC);
    }
    e = state->SetAttributeBOOL("Collect", true, CZuXNode::Digits);
    if (e.IsError()) return e.Push(FXLOC);
    e = state->SetAttributeBOOL("AddedLater", true, CZuXNode::Digits);
    if (e.IsError()) return e.Push(FXLOC);
    std::string text;
    e = document->SaveAsString(text, BZuXFormat::FORMAT_NO_DECLARATION | BZuXFormat::FORMAT_RAW);
    if (e.IsError()) return e.Push(FXLOC);
    // Assigned last, so a failure leaves the caller's string as it was, and the same string may be
    // passed as both input and output.
    updated = text;
    return CZuError::Success();
}
