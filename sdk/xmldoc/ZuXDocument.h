// An XML document over pugixml. Its top-level elements, as GetNode and
// AppendNode name them, are the children of the file's root element; a new
// document's root is named by its constructor. Files are UTF-8 and stored
// bytes come back unchanged.
//
// Loading refuses what a document of this library never holds: a document
// type declaration (so no DTD and no entity of one is ever read), and more
// or less than one root element. Only XML's own entities and character
// references are decoded.
//
// Saving writes the whole text beside the file and renames it into place, so
// a save that fails part-way leaves the previous file as it was.
#pragma once

#include "foundation/ZuError.h"
#include "xmldoc/ZuXNode.h"

#include <boost/shared_ptr.hpp>

#include <new>
#include <string>

class CZuXPathNodeSet;
namespace pugi {
class xml_document;
}

// The format flags of CZuXDocument::SaveAsString; combined with "|", which
// keeps the low 8 bits.
class BZuXFormat {
public:
    enum FORMAT_FLAGS {
        FORMAT_DEFAULT = 0,        // declaration, one element per indented line
        FORMAT_NO_DECLARATION = 4, // no "<?xml ...?>" line
        FORMAT_RAW = 8,            // no indentation and no line breaks
    };
    BZuXFormat(int flags = FORMAT_DEFAULT) : m_flags(flags & 0xFF) {}
    int Flags() const { return m_flags; }
    bool Has(FORMAT_FLAGS flag) const { return (m_flags & flag) != 0; }

private:
    int m_flags;
};
inline BZuXFormat operator|(BZuXFormat a, BZuXFormat b) { return BZuXFormat((a.Flags() | b.Flags()) & 0xFF); }
inline BZuXFormat operator|(BZuXFormat::FORMAT_FLAGS a, BZuXFormat::FORMAT_FLAGS b)
{
    return BZuXFormat(static_cast<int>(a)) | BZuXFormat(static_cast<int>(b));
}

// Where a document's top-level elements live: below the file's root element
// (the job-state documents), or as the file's root itself (a small document
// whose one root is its own element, such as a metadata text).
enum class EZuXTopLevel { BelowRoot, AtRoot };

class CZuXDocument {
public:
    static const char* const DefaultRootName; // "ZuXDocument"

    CZuXDocument();
    explicit CZuXDocument(const std::string& rootName);
    // AtRoot: a document without a root of its own, whose GetNode and
    // AppendNode name the file's root element; BelowRoot is the default
    // document.
    explicit CZuXDocument(EZuXTopLevel topLevel);
    virtual ~CZuXDocument();
    CZuXDocument(const CZuXDocument&) = delete;
    CZuXDocument& operator=(const CZuXDocument&) = delete;

    // Replaces the content with the file's. Win32 2 when the file does not
    // exist, 4306 when it is empty, 13 when it is not a document that this
    // class reads (the parser's reason and offset in the message), the errno
    // error of a read that fails otherwise. On failure the content is as it
    // was.
    CZuError LoadFromFile(const std::string& path);
    CZuError LoadFromString(const std::string& text);
    CZuError SaveToFile(const std::string& path) const;
    std::string SaveToString() const;
    // The whole document as text in the given format; Win32 14 when the
    // text cannot be built, Win32 13 when an AtRoot document holds no root
    // element or more than one.
    CZuError SaveAsString(std::string& text, BZuXFormat format) const;

    CZuXNode GetRoot() const;
    // The top-level element of that name (null when none); a new one.
    CZuXNodePrivatePtr GetNode(const std::string& name) const;
    CZuXNodePrivatePtr AppendNode(const std::string& name);
    // Typed forms: the answer wrapped in a new T (built from a private node),
    // allocated without throwing; Win32 14 only when that fails. A missing
    // element gives a T whose Exists() is false.
    template <class T>
    CZuError GetNode(boost::shared_ptr<T>& result, const std::string& name) const;
    template <class T>
    CZuError AppendNode(boost::shared_ptr<T>& result, const std::string& name);
    // Nodes that an XPath 1.0 expression selects, evaluated from the document
    // itself ("//JobRef", "/ZuXDocument/Jobs"); Win32 87 for an expression
    // that does not parse or does not give nodes.
    CZuError SelectNodes(CZuXPathNodeSet& result, const std::string& xpath) const;

private:
    boost::shared_ptr<pugi::xml_document> m_tree;
    EZuXTopLevel m_topLevel;
};

template <class T>
CZuError CZuXDocument::GetNode(boost::shared_ptr<T>& result, const std::string& name) const
{
    result.reset(new (std::nothrow) T(GetNode(name)));
    if (!result) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return CZuError::Success();
}

template <class T>
CZuError CZuXDocument::AppendNode(boost::shared_ptr<T>& result, const std::string& name)
{
    result.reset(new (std::nothrow) T(AppendNode(name)));
    if (!result) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return CZuError::Success();
}
