/*
 * Checks what content items share and what they own. An item made from an origin copies the
 * content text but points to the origin's context object, so a flag set through one is seen
 * through the other; to give one item a flag of its own, its context is copied, changed and set
 * back. The context's text form and the map of file type groupings are checked on their own.
 */
#include "content/ContentItem.h"
#include "content/ExtensionGroupings.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

TEST(ContentItem, DefaultItemHasAFreshDefaultContextAndNoOrigin)
{
    CContentItem item;
    EXPECT_EQ(item.GetContent(), "");
    EXPECT_FALSE(item.GetContentOrigin());
    CContentContextPtr context = item.GetContext();
    ASSERT_TRUE(context);
    EXPECT_FALSE(context->IsWildcardMoniker());
    EXPECT_FALSE(context->IsAllowRootWildcards());
    EXPECT_EQ(context->GetSyncFolderId(), 0u);
    EXPECT_FALSE(context->IsVolumeLetterWildCard());
    EXPECT_EQ(context->AsSerialized(), "WFID=0");
    // Two default items never share a context.
    CContentItem other;
    EXPECT_NE(other.GetContext(), context);
}

TEST(ContentItem, DerivedItemCopiesContentAndSharesTheContextObject)
{
    CContentItemPtr origin = boost::make_shared<CContentItem>();
    origin->SetContent("/data");
    CContentItemPtr derived = boost::make_shared<CContentItem>(origin);
    EXPECT_EQ(derived->GetContent(), "/data");
    EXPECT_EQ(derived->GetContentOrigin(), origin);
    EXPECT_EQ(derived->GetContext().get(), origin->GetContext().get());
    derived->GetContext()->SetAllowRootWildcards(true);
    EXPECT_TRUE(origin->GetContext()->IsAllowRootWildcards());

    derived->SetContent("/other");
    EXPECT_EQ(origin->GetContent(), "/data");

    // A flag for the derived item alone goes on a copy of the context.
    origin->GetContext()->SetSyncFolderId(7);
    origin->GetContext()->SetVolumeLetterWildCard(true);
    // Copied after the id 7 and the letter flag were set, so the copy carries both; only the
    // wildcard flag differs from the origin's context.
    CContentContextPtr copy = boost::make_shared<CContentContext>(derived->GetContext());
    copy->SetWildcardMoniker(true);
    derived->SetContext(copy);
    EXPECT_TRUE(derived->GetContext()->IsWildcardMoniker());
    EXPECT_FALSE(origin->GetContext()->IsWildcardMoniker());
    EXPECT_TRUE(derived->GetContext()->IsAllowRootWildcards());
    EXPECT_EQ(derived->GetContext()->GetSyncFolderId(), 7u);
    EXPECT_TRUE(derived->GetContext()->IsVolumeLetterWildCard());

    // An item derived later from the derived one shares the copy.
    CContentItemPtr third = boost::make_shared<CContentItem>(derived);
    EXPECT_EQ(third->GetContext(), copy);
    EXPECT_EQ(third->GetContentOrigin()->GetContentOrigin(), origin);
}

TEST(ContentItem, ItemFromAnAbsentOriginIsADefaultItem)
{
    // The braces matter: with parentheses the line would declare a function instead of an item.
    CContentItem item{CContentItemPtr()};
    EXPECT_EQ(item.GetContent(), "");
    EXPECT_FALSE(item.GetContentOrigin());
    ASSERT_TRUE(item.GetContext());
    EXPECT_EQ(item.GetContext()->AsSerialized(), "WFID=0");
}

TEST(ContentContext, TextFormIsTheSyncFolderIdOnly)
{
    CContentContext context;
    // This is 2^32, one more than 32 bits can hold, so a narrowing on the way to the text would
    // show.
    context.SetSyncFolderId(4294967296UL);
    EXPECT_EQ(context.AsSerialized(), "WFID=4294967296");
    context.SetWildcardMoniker(true);
    context.SetAllowRootWildcards(true);
    context.SetVolumeLetterWildCard(true);
    // The call through the base must give the same text as the call on the object.
    const CSerializedContext& base = context;
    EXPECT_EQ(base.AsSerialized(), "WFID=4294967296");
}

// The map compares keys by their bytes, so "Documents" and "documents" are two entries and
// "DOCUMENTS" finds neither. 'D' is 0x44 and 'd' 0x64, which puts the upper-case key first.
TEST(ExtensionGroupings, FileTypesByExactNameWithTheirPatternsInOrder)
{
    CExtensionGroupings groupings;
    CExtensionGroupingInfoPtr docs = boost::make_shared<CExtensionGroupingInfo>("Documents");
    EXPECT_EQ(docs->m_fileType, "Documents");
    EXPECT_TRUE(docs->m_extensions.empty());
    groupings.m_groupings["Documents"] = docs;
    groupings.m_groupings["documents"] = boost::make_shared<CExtensionGroupingInfo>("documents");
    EXPECT_EQ(groupings.m_groupings.size(), 2u);
    EXPECT_EQ(groupings.m_groupings.find("DOCUMENTS"), groupings.m_groupings.end());
    EXPECT_EQ(groupings.m_groupings.begin()->first, "Documents"); // byte order: upper case first
}
