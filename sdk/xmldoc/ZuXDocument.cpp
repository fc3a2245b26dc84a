/*
 * Keeps a pugixml tree behind a shared pointer and loads, saves, searches and extends it. A load
 * builds a separate tree and puts it in place only after every check, so a failed load leaves the
 * old content. File loads end in LoadFromString, and file saves write the output of SaveToString.
 * The top-level mode decides whether GetNode and AppendNode work directly on the document or below
 * its root element.
 */
#include "xmldoc/ZuXDocument.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXString.h"
#include "foundation/WorkFile.h"
#include "xmldoc/XmlText.h"
#include "xmldoc/ZuXNodePrivate.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <pugixml.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sstream>
#include <unistd.h>

namespace {

const int kErrorFileNotFound = 2;
const int kErrorInvalidData = 13;
const int kErrorEmptyFile = 4306;

// Comments and processing instructions are read and dropped; a document type
// declaration is read only so that it can be refused.
const unsigned kParseOptions = pugi::parse_default | pugi::parse_doctype;

boost::shared_ptr<pugi::xml_document> NewTree(const std::string& rootName)
{
    boost::shared_ptr<pugi::xml_document> tree(new pugi::xml_document());
    tree->append_child(rootName.c_str());
    return tree;
}

pugi::xml_node RootOf(const pugi::xml_document& tree) { return tree.document_element(); }

} // namespace

const char* const CZuXDocument::DefaultRootName = "ZuXDocument";

CZuXDocument::CZuXDocument() : m_tree(NewTree(DefaultRootName)), m_topLevel(EZuXTopLevel::BelowRoot) {}

// An invalid root name raises no error here: the document silently gets the default name instead.
CZuXDocument::CZuXDocument(const std::string& rootName)
    : m_tree(NewTree(zuxml::IsXmlName(rootName) ? rootName : std::string(DefaultRootName))),
      m_topLevel(EZuXTopLevel::BelowRoot)
{
}

// AtRoot starts with an empty tree, without even a root element; SaveAsString refuses it until
// exactly one has been appended.
CZuXDocument::CZuXDocument(EZuXTopLevel topLevel)
    : m_tree(topLevel == EZuXTopLevel::AtRoot ? boost::shared_ptr<pugi::xml_document>(new pugi::xml_document())
                                              : NewTree(DefaultRootName)),
      m_topLevel(topLevel)
{
}

CZuXDocument::~CZuXDocument() {}

CZuError CZuXDocument::LoadFromFile(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        // errno is copied at once, because later calls may overwrite it.
        int err = errno;
        if (err == ENOENT) return FXErrorUtil::ErrorWin32(FXLOC, kErrorFileNotFound, "File not found, path=[%s]", path.c_str());
        return FXErrorUtil::ErrorErrNo(FXLOC, err, "Failed to open XML file, path=[%s]", path.c_str());
    }
    auto_fileptr owner(f);
    std::string text;
    char buffer[65536];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end and on failure, and only ferror tells them apart. EIO stands
    // in when errno is 0, so that the error does not carry a zero code.
    if (ferror(f)) return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "Failed to read XML file, path=[%s]", path.c_str());
    if (text.empty()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorEmptyFile, "XML file is empty, path=[%s]", path.c_str());
    CZuError e = LoadFromString(text);
    if (e.IsError()) e.Push(FXLOC, "path=[%s]", path.c_str());
    return e;
}

CZuError CZuXDocument::LoadFromString(const std::string& text)
{
    if (text.empty()) return FXErrorUtil::ErrorWin32(FXLOC, kErrorEmptyFile, "XML text is empty");
    boost::shared_ptr<pugi::xml_document> tree(new pugi::xml_document());
    // The encoding is fixed as UTF-8, not detected from the bytes. load_buffer copies the text, so
    // the tree does not depend on the caller's string.
    pugi::xml_parse_result parsed = tree->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!parsed)
        return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "XML does not parse, reason=[%s], offset=[%lld]",
                                       parsed.description(), static_cast<long long>(parsed.offset));
    int roots = 0;
    for (pugi::xml_node n = tree->first_child(); n; n = n.next_sibling()) {
        if (n.type() == pugi::node_doctype)
            return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "XML with a document type declaration is not read");
        if (n.type() == pugi::node_element) ++roots;
    }
    // pugixml parses "<a/><b/>" without complaint, so the one-root rule has to be checked here;
    // that text gives a count of 2.
    if (roots != 1) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "XML has %d root elements, not one", roots);
    // Nodes handed out before this point were made on the former tree and do not show the new
    // content.
    m_tree = tree;
    return CZuError::Success();
}

std::string CZuXDocument::SaveToString() const
{
    std::ostringstream out;
    m_tree->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

CZuError CZuXDocument::SaveAsString(std::string& text, BZuXFormat format) const
{
    // Only this mode needs the count: the other starts with one root and appends below it, and a
    // loaded text was already checked. On failure the caller's text stays as it was.
    if (m_topLevel == EZuXTopLevel::AtRoot) {
        int roots = 0;
        for (pugi::xml_node n = m_tree->first_child(); n; n = n.next_sibling())
            if (n.type() == pugi::node_element) ++roots;
        if (roots != 1) return FXErrorUtil::ErrorWin32(FXLOC, kErrorInvalidData, "XML has %d root elements, not one", roots);
    }
    unsigned flags = format.Has(BZuXFormat::FORMAT_RAW) ? pugi::format_raw : pugi::format_default;
    // pugixml writes an XML declaration of its own when the tree has none, so leaving it out takes
    // this flag.
    if (format.Has(BZuXFormat::FORMAT_NO_DECLARATION)) flags |= pugi::format_no_declaration;
    try {
        std::ostringstream out;
        m_tree->save(out, "  ", flags, pugi::encoding_utf8);
        text = out.str();
    } catch (const std::bad_alloc&) {
        return FXErrorUtil::ErrorWin32(FXLOC, 14, "XML text could not be built");
    }
    return CZuError::Success();
}

CZuError CZuXDocument::SaveToFile(const std::string& path) const
{
    // A temporary name of this save's own: two writers of one document (which
    // nothing serializes) each rename a whole file into place, never one
    // that the other truncated or wrote into.
    static std::atomic<unsigned long long> saves(0);
    // For "a.xml" in process 4711 the first save uses "a.xml.tmp.4711.1". The process id separates
    // processes and the atomic counter separates saves within one. The name stays in the target's
    // folder, so the rename does not cross file systems.
    std::string temporary = FXString::Format("%s.tmp.%ld.%llu", path.c_str(), static_cast<long>(getpid()), ++saves);
    FXWorkFile file;
    CZuError e = file.Create(path, temporary);
    // Each step runs only if the one before succeeded, so a failed write is never committed.
    if (!e.IsError()) e = file.Write(SaveToString());
    if (!e.IsError()) e = file.Commit();
    if (e.IsError()) e.Push(FXLOC, "Failed to save XML file, path=[%s]", path.c_str());
    return e;
}

// With an empty AtRoot tree the result wraps a null node; with several top-level elements it is
// the first.
CZuXNode CZuXDocument::GetRoot() const
{
    return CZuXNode(CZuXNodePrivatePtr(new CZuXNodePrivate(m_tree, RootOf(*m_tree))));
}

// Returns the first match, or a null pointer. For <r><a/></r>, the name "a" is found in the
// below-root mode and "r" in the AtRoot mode.
CZuXNodePrivatePtr CZuXDocument::GetNode(const std::string& name) const
{
    pugi::xml_node node =
        m_topLevel == EZuXTopLevel::AtRoot ? m_tree->child(name.c_str()) : RootOf(*m_tree).child(name.c_str());
    return node ? CZuXNodePrivatePtr(new CZuXNodePrivate(m_tree, node)) : CZuXNodePrivatePtr();
}

CZuXNodePrivatePtr CZuXDocument::AppendNode(const std::string& name)
{
    if (m_topLevel == EZuXTopLevel::AtRoot) {
        // pugixml does not check names and would write "a b" out as it stands, giving text that no
        // longer parses as meant. A refused name returns a null pointer. An existing element of
        // the same name is not reused: a second call appends another.
        if (!zuxml::IsXmlName(name)) return CZuXNodePrivatePtr();
        return CZuXNodePrivatePtr(new CZuXNodePrivate(m_tree, m_tree->append_child(name.c_str())));
    }
    CZuXNode root = GetRoot();
    return root.AppendNode(name);
}

CZuError CZuXDocument::SelectNodes(CZuXPathNodeSet& result, const std::string& xpath) const
{
    // The context is the document itself and not the root element, whatever the mode: in
    // <r><a/></r> the relative path "r/a" matches and "a" does not.
    CZuError e = zuxml::Select(m_tree, *m_tree, xpath, result);
    if (e.IsError()) e.Push(FXLOC);
    return e;
}
