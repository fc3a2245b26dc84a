/*
 * Holds a message as a map from field number to a tagged value and converts the whole tree to and
 * from XML. Typed setters go through PrepareField and typed getters through FindField, which
 * settle the id, presence and kind checks, so the accessors only move the value and pass on the
 * result code. For output, CNMessageXml::Write turns the tree into a pugixml document that
 * serialize saves as UTF-8. For input, unserialize checks the top-level nodes, lets Read fill a
 * separate message, compares identities and only then swaps the fields in.
 */
#include "messages/NMessageBase.h"

#include <pugixml.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <utility>

CNMessageBase::CNMessageBase() : m_family(0), m_type(0) {}

// The table is searched first, and only a pair not listed there falls through to the formula.
unsigned int CNMessageBase::TagIDOf(unsigned int family, unsigned int type)
{
    // The types whose tag id other processes compare with the platform's own
    // hashed value; every other type keeps this framework's derived id.
    struct SPlatformTag {
        unsigned int family, type, tagID;
    };
    // Without this row the pair 100, 107 would get the derived id 0x0064006B.
    static const SPlatformTag kPlatformTags[] = {
        {100, 107, 0x646bc10bu}, // databrowse::BrowseResponse
    };
    for (const SPlatformTag& t : kPlatformTags) {
        if (t.family == family && t.type == type) return t.tagID;
    }
    // Family 55, type 22 gives 0x00370016. The type is cut to its low 16 bits so that it cannot
    // spill into the family half.
    return MakeTagID(family, type);
}

// A null tagName becomes an empty name, since building a std::string from a null pointer is
// undefined.
CNMessageBase::CNMessageBase(unsigned int family, unsigned int type, const char* tagName)
    : m_family(family), m_type(type), m_tagName(tagName != nullptr ? tagName : "")
{
}

CNMessageBase::CNMessageBase(const CNMessageBase& other) = default;
// Being noexcept lets a growing CNMessageList move its elements instead of copying each nested
// tree.
CNMessageBase::CNMessageBase(CNMessageBase&& other) noexcept = default;
// Assignment takes over family, type and name as well as the fields, so it can change what a
// message is.
CNMessageBase& CNMessageBase::operator=(const CNMessageBase& other) = default;
CNMessageBase& CNMessageBase::operator=(CNMessageBase&& other) noexcept = default;
CNMessageBase::~CNMessageBase() {}

// Only the member that the kind selects is compared; the others stay at their defaults and carry
// no meaning.
bool CNMessageBase::Field::operator==(const Field& other) const
{
    if (kind != other.kind) return false;
    switch (kind) {
    case eFieldInt: return intValue == other.intValue;
    case eFieldString: return text == other.text;
    case eFieldStringList: return texts == other.texts;
    case eFieldMessage:
    // Comparing the vectors calls CNMessageBase::operator== on each pair in turn, so this recurses
    // through nested messages, and the order of a list counts.
    case eFieldMessageList: return messages == other.messages;
    }
    return false;
}

// The tag name counts too: two messages with equal numbers and fields but different names are
// unequal.
bool CNMessageBase::operator==(const CNMessageBase& other) const
{
    return m_family == other.m_family && m_type == other.m_type && m_tagName == other.m_tagName &&
           m_fields == other.m_fields;
}

// The results are string literals, so the caller never frees them and may keep them.
const char* CNMessageBase::ResultAsString(eCNMsgRet result)
{
    switch (result) {
    case eCNMsgSuccess: return "success";
    case eCNMsgNotSet: return "field not set";
    case eCNMsgTypeMismatch: return "field holds another kind of value";
    case eCNMsgInvalidField: return "invalid field id";
    case eCNMsgOutOfRange: return "value out of range";
    case eCNMsgParseError: return "text is not a serialized message";
    case eCNMsgWrongMessage: return "text holds another message type";
    case eCNMsgNoMemory: return "out of memory";
    }
    return "unknown result";
}

bool CNMessageBase::isSet(int id) const { return m_fields.find(id) != m_fields.end(); }

// When the field is absent, kind is left as it was. A negative id reports not set here, not an
// invalid id as in FindField.
eCNMsgRet CNMessageBase::getFieldKind(int id, EFieldKind& kind) const
{
    auto it = m_fields.find(id);
    if (it == m_fields.end()) return eCNMsgNotSet;
    kind = it->second.kind;
    return eCNMsgSuccess;
}

std::vector<int> CNMessageBase::getFieldIds() const
{
    std::vector<int> ids;
    ids.reserve(m_fields.size());
    for (const auto& f : m_fields) ids.push_back(f.first);
    return ids;
}

// Pointers obtained earlier from getobject or getlistobject dangle after this.
void CNMessageBase::reset() { m_fields.clear(); }

eCNMsgRet CNMessageBase::clearField(int id)
{
    if (id < 0) return eCNMsgInvalidField;
    return m_fields.erase(id) != 0 ? eCNMsgSuccess : eCNMsgNotSet;
}

CNMessageBase::Field* CNMessageBase::FindField(int id, EFieldKind kind, eCNMsgRet& result)
{
    // The static_cast picks the const overload; without it this function would call itself
    // forever. Casting the const away again is valid because this overload runs only on a
    // non-const message.
    return const_cast<Field*>(static_cast<const CNMessageBase*>(this)->FindField(id, kind, result));
}

// Sets result on every path, and returns a non-null pointer exactly when result is success. The
// accessors rely on both: they leave their result variable uninitialised and test only the
// pointer.
const CNMessageBase::Field* CNMessageBase::FindField(int id, EFieldKind kind, eCNMsgRet& result) const
{
    if (id < 0) {
        result = eCNMsgInvalidField;
        return nullptr;
    }
    auto it = m_fields.find(id);
    if (it == m_fields.end()) {
        result = eCNMsgNotSet;
        return nullptr;
    }
    if (it->second.kind != kind) {
        result = eCNMsgTypeMismatch;
        return nullptr;
    }
    result = eCNMsgSuccess;
    return &it->second;
}

// Finds the field for writing, or adds it when absent. An existing field of the same kind comes
// back with its old contents, which the setters then overwrite and getobject and getlistobject
// expose.
CNMessageBase::Field* CNMessageBase::PrepareField(int id, EFieldKind kind, eCNMsgRet& result)
{
    Field* f = FindField(id, kind, result);
    // Only absence leads to an insertion. A negative id or another kind returns null here, so a
    // refused write changes nothing.
    if (result != eCNMsgNotSet) return f;
    // Map nodes do not move, so this pointer and those to other fields stay valid when more fields
    // are added.
    f = &m_fields[id];
    f->kind = kind;
    // setobject and getobject use messages[0] without a size check, so a message field must have
    // its one element from the start.
    if (kind == eFieldMessage) f->messages.resize(1);
    result = eCNMsgSuccess;
    return f;
}

eCNMsgRet CNMessageBase::setint64(int id, long long value)
{
    eCNMsgRet r;
    Field* f = PrepareField(id, eFieldInt, r);
    if (f != nullptr) f->intValue = value;
    return r;
}

eCNMsgRet CNMessageBase::getint64(int id, long long& value) const
{
    eCNMsgRet r;
    const Field* f = FindField(id, eFieldInt, r);
    value = f != nullptr ? f->intValue : 0;
    return r;
}

long long CNMessageBase::getint64(int id) const
{
    long long v;
    // The result code can be ignored because the two-argument form assigns v on failure too.
    getint64(id, v);
    return v;
}

eCNMsgRet CNMessageBase::getint(int id, int& value) const
{
    long long v;
    eCNMsgRet r = getint64(id, v);
    value = 0;
    if (r != eCNMsgSuccess) return r;
    // A stored 2147483648 gives eCNMsgOutOfRange and leaves value at 0, rather than wrapping to a
    // negative number.
    if (v < INT_MIN || v > INT_MAX) return eCNMsgOutOfRange;
    value = static_cast<int>(v);
    return eCNMsgSuccess;
}

int CNMessageBase::getint(int id) const
{
    int v;
    getint(id, v);
    return v;
}

eCNMsgRet CNMessageBase::setstring(int id, const std::string& value)
{
    eCNMsgRet r;
    Field* f = PrepareField(id, eFieldString, r);
    if (f != nullptr) f->text = value;
    return r;
}

eCNMsgRet CNMessageBase::getstring(int id, std::string& value) const
{
    eCNMsgRet r;
    const Field* f = FindField(id, eFieldString, r);
    if (f != nullptr)
        value = f->text;
    else
        value.clear();
    return r;
}

std::string CNMessageBase::getstring(int id) const
{
    std::string v;
    getstring(id, v);
    return v;
}

// An empty list still creates the field, so isSet tells it apart from a field that was never set.
eCNMsgRet CNMessageBase::setliststring(int id, const std::vector<std::string>& values)
{
    eCNMsgRet r;
    Field* f = PrepareField(id, eFieldStringList, r);
    if (f != nullptr) f->texts = values;
    return r;
}

eCNMsgRet CNMessageBase::getliststring(int id, std::vector<std::string>& values) const
{
    eCNMsgRet r;
    const Field* f = FindField(id, eFieldStringList, r);
    if (f != nullptr)
        values = f->texts;
    else
        values.clear();
    return r;
}

eCNMsgRet CNMessageBase::setobject(int id, const CNMessageBase& message)
{
    // A copy first: the message may be a part of this one.
    CNMessageBase copy(message);
    eCNMsgRet r;
    Field* f = PrepareField(id, eFieldMessage, r);
    // Replaces the nested message whole, with its identity and name. The element stays in place,
    // so a pointer from getobject now sees the new content.
    if (f != nullptr) f->messages[0] = std::move(copy);
    return r;
}

CNMessageBase* CNMessageBase::getobject(int id, bool create)
{
    eCNMsgRet r;
    Field* f = create ? PrepareField(id, eFieldMessage, r) : FindField(id, eFieldMessage, r);
    // The pointer leads into this message's own storage: changes through it take effect at once,
    // and it ends with the field.
    return f != nullptr ? &f->messages[0] : nullptr;
}

const CNMessageBase* CNMessageBase::getobject(int id) const
{
    eCNMsgRet r;
    const Field* f = FindField(id, eFieldMessage, r);
    return f != nullptr ? &f->messages[0] : nullptr;
}

eCNMsgRet CNMessageBase::setlistobject(int id, const CNMessageList& list)
{
    // The list may be the one this field already holds, or lie deeper inside this message, so it
    // is copied before anything is changed.
    CNMessageList copy(list);
    eCNMsgRet r;
    Field* f = PrepareField(id, eFieldMessageList, r);
    // The new elements replace the old storage: a pointer to the list itself stays valid, pointers
    // to its former elements do not.
    if (f != nullptr) f->messages = std::move(copy);
    return r;
}

CNMessageList* CNMessageBase::getlistobject(int id, bool create)
{
    eCNMsgRet r;
    Field* f = create ? PrepareField(id, eFieldMessageList, r) : FindField(id, eFieldMessageList, r);
    return f != nullptr ? &f->messages : nullptr;
}

const CNMessageList* CNMessageBase::getlistobject(int id) const
{
    eCNMsgRet r;
    const Field* f = FindField(id, eFieldMessageList, r);
    return f != nullptr ? &f->messages : nullptr;
}

// ---------------------------------------------------------------------------
// XML text form.
//
//   <msg name="FileScan::Collect" family="39" type="7">
//     <int id="5">0</int> <str id="1">text</str>
//     <strs id="3"><str>a</str><str>b</str></strs>
//     <obj id="4"><msg .../></obj> <list id="6"><msg .../><msg .../></list>
//   </msg>

class CNMessageXml {
public:
    // Works on bytes, so UTF-8 sequences pass unchanged; XML's own special characters are left to
    // pugixml. "50%" and a line feed become "50%25%0A".
    static std::string Escape(const std::string& value)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(value.size());
        // The bytes must be unsigned: as signed chars, those from 0x80 up would be negative, pass
        // the test below 0x20 and index hex out of range.
        for (unsigned char c : value) {
            if (c < 0x20 || c == 0x7F || c == '%') {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        return out;
    }

    // Reverses Escape: "%0A" gives 0 * 16 + 10, a line feed. A "%" without two hex digits after it
    // is kept as it stands.
    static std::string Unescape(const char* value)
    {
        std::string out;
        for (const char* p = value; *p != '\0'; ++p) {
            int hi, lo;
            // The order of the tests keeps the reads inside the string: the terminator is not a
            // hex digit, so p[2] is read only when p[1] is one.
            if (*p == '%' && (hi = HexValue(p[1])) >= 0 && (lo = HexValue(p[2])) >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own step passes the "%".
                p += 2;
            } else {
                out += *p;
            }
        }
        return out;
    }

    // Appends the message as a "msg" element and recurses through WriteField for nested ones.
    // False means that pugixml could not add a node or attribute.
    static bool Write(const CNMessageBase& m, pugi::xml_node parent)
    {
        pugi::xml_node node = parent.append_child("msg");
        if (!node) return false;
        bool ok = node.append_attribute("name").set_value(Escape(m.m_tagName).c_str()) &&
                  node.append_attribute("family").set_value(m.m_family) &&
                  node.append_attribute("type").set_value(m.m_type);
        // The map runs by ascending id, so equal messages give the same text whatever order their
        // fields were set in.
        for (auto it = m.m_fields.begin(); ok && it != m.m_fields.end(); ++it) ok = WriteField(it->first, it->second, node);
        return ok;
    }

    // Messages nest at most this deep in a text: the reader descends once per
    // level, and a text nested without end (a corrupted or hostile file) must
    // fail as a parse error, not exhaust the stack.
    static const int kMaxNesting = 64;

    // depth: 1 for the outermost message.
    static eCNMsgRet Read(pugi::xml_node node, CNMessageBase& m, int depth = 1)
    {
        // The 64th level is still read; the 65th is refused before anything in it is looked at.
        if (depth > kMaxNesting) return eCNMsgParseError;
        if (std::string(node.name()) != "msg") return eCNMsgParseError;
        unsigned long long family, type;
        // Numbers are parsed in 64 bits and then bounded, so a family of 4294967296 is refused
        // instead of wrapping to 0. The name must be present but may be empty.
        if (!ParseUnsigned(node.attribute("family"), family) || !ParseUnsigned(node.attribute("type"), type) ||
            family > UINT_MAX || type > UINT_MAX || !node.attribute("name"))
            return eCNMsgParseError;
        m.m_family = static_cast<unsigned int>(family);
        m.m_type = static_cast<unsigned int>(type);
        m.m_tagName = Unescape(node.attribute("name").value());
        m.m_fields.clear();
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            // The parser keeps blank text, so the line breaks of the indented form arrive as
            // nodes. They must be skipped before the element test below, which would refuse them.
            if (IsBlankText(child)) continue;
            if (child.type() != pugi::node_element) return eCNMsgParseError;
            long long id;
            if (!ParseSigned(child.attribute("id"), id) || id < 0 || id > INT_MAX) return eCNMsgParseError;
            // A repeated id fails the text; emplace alone would silently keep the first and drop
            // the second.
            if (m.m_fields.count(static_cast<int>(id)) != 0) return eCNMsgParseError;
            CNMessageBase::Field f;
            eCNMsgRet r = ReadField(child, f, depth);
            if (r != eCNMsgSuccess) return r;
            m.m_fields.emplace(static_cast<int>(id), std::move(f));
        }
        return eCNMsgSuccess;
    }

private:
    // Takes lower-case digits too, although Escape writes upper case. -1 marks anything else,
    // including the terminator.
    static int HexValue(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // True for empty text as well. CDATA never counts as blank, even if it holds only spaces.
    static bool IsBlankText(pugi::xml_node n)
    {
        if (n.type() != pugi::node_pcdata) return false;
        for (const char* p = n.value(); *p != '\0'; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
        return true;
    }

    static bool ParseSigned(const char* text, long long& value)
    {
        if (text == nullptr || *text == '\0') return false;
        const char* p = text;
        if (*p == '-') ++p;
        // strtoll itself would accept leading blanks and a plus sign; this check refuses " 5",
        // "+5" and a lone "-".
        if (*p < '0' || *p > '9') return false;
        // strtoll sets errno only on failure, so a stale value would make a good number look out
        // of range.
        errno = 0;
        char* end = nullptr;
        value = strtoll(text, &end, 10);
        // The errno test refuses 9223372036854775808, one past the maximum, and the end test
        // refuses trailing characters as in "5x".
        return errno == 0 && end != nullptr && *end == '\0';
    }
    static bool ParseSigned(pugi::xml_attribute a, long long& value) { return a && ParseSigned(a.value(), value); }

    static bool ParseUnsigned(pugi::xml_attribute a, unsigned long long& value)
    {
        if (!a) return false;
        const char* text = a.value();
        // strtoull would accept "-1" and wrap it to the largest value, so the first character must
        // be a digit.
        if (*text < '0' || *text > '9') return false;
        errno = 0;
        char* end = nullptr;
        value = strtoull(text, &end, 10);
        return errno == 0 && end != nullptr && *end == '\0';
    }

    // The value of a text element: its one text child, or nothing.
    static bool ReadText(pugi::xml_node n, std::string& value)
    {
        value.clear();
        for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
            if (c.type() != pugi::node_pcdata && c.type() != pugi::node_cdata) return false;
            // Text and CDATA pieces are unescaped one by one and then joined, so an escape must
            // lie whole within one piece.
            value += Unescape(c.value());
        }
        return true;
    }

    // Hands the new element back in out, so that WriteField can put the id on it; items of a
    // string list carry no id.
    static bool WriteText(pugi::xml_node parent, const char* name, const std::string& value, pugi::xml_node& out)
    {
        out = parent.append_child(name);
        if (!out) return false;
        // An empty value gets no text child, and ReadText turns such an element back into an empty
        // string.
        if (value.empty()) return true;
        return out.append_child(pugi::node_pcdata).set_value(Escape(value).c_str());
    }

    static bool WriteField(int id, const CNMessageBase::Field& f, pugi::xml_node parent)
    {
        pugi::xml_node node;
        switch (f.kind) {
        case CNMessageBase::eFieldInt:
            if (!WriteText(parent, "int", std::to_string(f.intValue), node)) return false;
            break;
        case CNMessageBase::eFieldString:
            if (!WriteText(parent, "str", f.text, node)) return false;
            break;
        case CNMessageBase::eFieldStringList:
            node = parent.append_child("strs");
            if (!node) return false;
            for (const auto& t : f.texts) {
                pugi::xml_node item;
                if (!WriteText(node, "str", t, item)) return false;
            }
            break;
        case CNMessageBase::eFieldMessage:
        case CNMessageBase::eFieldMessageList:
            node = parent.append_child(f.kind == CNMessageBase::eFieldMessage ? "obj" : "list");
            if (!node) return false;
            // A single message and a list differ only in the element name; the single one holds
            // exactly one entry.
            for (const auto& m : f.messages)
                if (!Write(m, node)) return false;
            break;
        }
        // The id goes first among the attributes for a reader's eye; pugixml
        // keeps attributes in the order added, so add it now and move it up.
        pugi::xml_attribute a = node.prepend_attribute("id");
        return a && a.set_value(id);
    }

    // The element name decides the kind. f must be fresh, because list entries are appended to it;
    // depth is the level of the message that holds the field.
    static eCNMsgRet ReadField(pugi::xml_node n, CNMessageBase::Field& f, int depth)
    {
        std::string kind = n.name();
        if (kind == "int") {
            std::string text;
            f.kind = CNMessageBase::eFieldInt;
            // An empty element fails here, since ParseSigned needs at least one digit; there is no
            // default of 0.
            if (!ReadText(n, text) || !ParseSigned(text.c_str(), f.intValue)) return eCNMsgParseError;
        } else if (kind == "str") {
            f.kind = CNMessageBase::eFieldString;
            if (!ReadText(n, f.text)) return eCNMsgParseError;
        } else if (kind == "strs") {
            f.kind = CNMessageBase::eFieldStringList;
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                // Only blanks between the items are dropped; blanks inside an item are its value
                // and go through ReadText.
                if (IsBlankText(c)) continue;
                std::string t;
                if (c.type() != pugi::node_element || std::string(c.name()) != "str" || !ReadText(c, t))
                    return eCNMsgParseError;
                f.texts.push_back(std::move(t));
            }
        } else if (kind == "obj" || kind == "list") {
            f.kind = kind == "obj" ? CNMessageBase::eFieldMessage : CNMessageBase::eFieldMessageList;
            for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
                if (IsBlankText(c)) continue;
                if (c.type() != pugi::node_element) return eCNMsgParseError;
                CNMessageBase m;
                // Each nested message counts one level more, which is what brings the limit in
                // Read into play.
                eCNMsgRet r = Read(c, m, depth + 1);
                if (r != eCNMsgSuccess) return r;
                f.messages.push_back(std::move(m));
            }
            // Accessors take messages[0] unchecked, so an "obj" must hold exactly one message. A
            // "list" may be empty.
            if (f.kind == CNMessageBase::eFieldMessage && f.messages.size() != 1) return eCNMsgParseError;
        } else {
            return eCNMsgParseError;
        }
        return eCNMsgSuccess;
    }
};

namespace {
// pugixml may deliver the output in several chunks, so each is appended. The target string must
// outlive the writer.
class StringWriter : public pugi::xml_writer {
public:
    explicit StringWriter(std::string& out) : m_out(out) {}
    void write(const void* data, size_t size) override { m_out.append(static_cast<const char*>(data), size); }

private:
    std::string& m_out;
};
} // namespace

eCNMsgRet CNMessageBase::serialize(std::string& text, bool indent) const
{
    try {
        pugi::xml_document doc;
        // The document itself serves as the parent, which makes this message the root element.
        if (!CNMessageXml::Write(*this, doc)) return eCNMsgNoMemory;
        std::string out;
        StringWriter writer(out);
        // Stored records are told from other texts by their leading "<?xml",
        // so both forms begin with the declaration; the one-line form keeps
        // it on that line.
        unsigned int flags = indent ? pugi::format_indent : pugi::format_raw;
        // No declaration node was added and no flag suppresses it, so save writes the declaration
        // itself. The two-space indent has no effect in the raw form.
        doc.save(writer, "  ", flags, pugi::encoding_utf8);
        // The indented form ends in a line break; the one-line form has none.
        text.swap(out);
        return eCNMsgSuccess;
    } catch (const std::bad_alloc&) {
        // Covers the strings built on the way; pugixml's own failed node allocations show up as
        // false from Write.
        return eCNMsgNoMemory;
    }
}

eCNMsgRet CNMessageBase::unserialize(const std::string& text)
{
    try {
        pugi::xml_document doc;
        // Blank texts are kept so that a value of spaces reads back whole; as a
        // fragment, so that text beside the root shows and is refused.
        unsigned int flags = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment;
        // load_buffer parses a private copy, so the caller's text is not altered.
        if (!doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8)) return eCNMsgParseError;
        pugi::xml_node root;
        for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
            if (c.type() == pugi::node_pcdata) {
                std::string v = c.value();
                if (v.find_first_not_of(" \t\r\n") != std::string::npos) return eCNMsgParseError;
                continue;
            }
            if (c.type() == pugi::node_declaration || c.type() == pugi::node_comment) continue;
            // A second root element is refused as well, so the text holds exactly one message.
            if (c.type() != pugi::node_element || root) return eCNMsgParseError;
            root = c;
        }
        if (!root) return eCNMsgParseError;
        // Reading goes into a separate message, so a parse error or a wrong type leaves this one
        // alone.
        CNMessageBase read;
        eCNMsgRet r = CNMessageXml::Read(root, read);
        if (r != eCNMsgSuccess) return r;
        // Both numbers must be 0. Once a generic message has taken a non-zero identity it counts
        // as typed, and later texts must match it.
        bool generic = m_family == 0 && m_type == 0;
        // The tag name is not compared: a typed message accepts a text under another name and
        // keeps its own.
        if (!generic && (read.m_family != m_family || read.m_type != m_type)) return eCNMsgWrongMessage;
        if (generic) {
            m_family = read.m_family;
            m_type = read.m_type;
            m_tagName = read.m_tagName;
        }
        // The old fields move into the scratch message and are freed with it, so pointers into
        // them dangle from then on.
        m_fields.swap(read.m_fields);
        return eCNMsgSuccess;
    } catch (const std::bad_alloc&) {
        return eCNMsgNoMemory;
    }
}
