// The message framework: a message is a value made of numbered fields
// (integers, texts, lists of texts, nested messages and lists of messages),
// named by a family and a type number. Generated message classes derive from
// CNMessageBase and add named accessors only, no data, so a message copied
// into a list as a CNMessageBase loses nothing: copies keep every field, also
// those that no accessor of this library knows.
//
// The text form is XML written on one line, after the XML declaration
// (<?xml version="1.0"?>) on that same line: bytes below 0x20, 0x7F and "%"
// inside values are written as "%" and two upper-case hex digits, so that no
// value can put a line break into the text. unserialize reads that form (and
// the indented form) back into an equal message.
#pragma once

#include <map>
#include <string>
#include <vector>

enum eCNMsgRet : int {
    eCNMsgSuccess = 0,
    eCNMsgNotSet = 1,        // the field is not in the message
    eCNMsgTypeMismatch = 2,  // the field holds another kind of value
    eCNMsgInvalidField = 3,  // a field id must not be negative (0 is a field like any other)
    eCNMsgOutOfRange = 4,    // the stored integer does not fit the type asked for
    eCNMsgParseError = 5,    // the text is not a serialized message
    eCNMsgWrongMessage = 6,  // the text holds a message of another family or type
    eCNMsgNoMemory = 7,      // the text could not be built
};

class CNMessageBase;
typedef std::vector<CNMessageBase> CNMessageList;

class CNMessageBase {
public:
    enum EFieldKind { eFieldInt, eFieldString, eFieldStringList, eFieldMessage, eFieldMessageList };

    // A generic message (family 0, type 0): unserialize takes the identity
    // that the text carries.
    CNMessageBase();
    CNMessageBase(unsigned int family, unsigned int type, const char* tagName = "");
    CNMessageBase(const CNMessageBase& other);
    CNMessageBase(CNMessageBase&& other) noexcept;
    CNMessageBase& operator=(const CNMessageBase& other);
    CNMessageBase& operator=(CNMessageBase&& other) noexcept;
    virtual ~CNMessageBase();

    // Nothing to prepare in this framework; callers that prepare the
    // platform's library call it all the same.
    static eCNMsgRet Initialize() { return eCNMsgSuccess; }

    unsigned int getFamily() const { return m_family; }
    unsigned int getType() const { return m_type; }
    // The platform's tag id of the type: (family << 16) | type, unless the
    // platform gave the type a tag id of its own (TagIDOf), which other
    // processes recognise the message by.
    unsigned int getTagID() const { return TagIDOf(m_family, m_type); }
    static unsigned int TagIDOf(unsigned int family, unsigned int type);
    static unsigned int MakeTagID(unsigned int family, unsigned int type) { return (family << 16) | (type & 0xFFFFu); }
    const char* getTagName() const { return m_tagName.c_str(); }

    bool isSet(int id) const;
    // The kind of a field that is set.
    eCNMsgRet getFieldKind(int id, EFieldKind& kind) const;
    // The ids of the fields that are set, ascending.
    std::vector<int> getFieldIds() const;
    // Removes every field; the identity stays.
    void reset();
    eCNMsgRet clearField(int id);

    // A setter replaces a field of the same kind and refuses (type mismatch)
    // a field that holds another kind. A getter of an absent field gives
    // eCNMsgNotSet and the empty value; the one-argument forms give the empty
    // value for every failure.
    eCNMsgRet setint64(int id, long long value);
    eCNMsgRet getint64(int id, long long& value) const;
    long long getint64(int id) const;
    eCNMsgRet setint(int id, int value) { return setint64(id, value); }
    eCNMsgRet getint(int id, int& value) const;
    int getint(int id) const;

    eCNMsgRet setstring(int id, const std::string& value);
    eCNMsgRet getstring(int id, std::string& value) const;
    std::string getstring(int id) const;

    eCNMsgRet setliststring(int id, const std::vector<std::string>& values);
    eCNMsgRet getliststring(int id, std::vector<std::string>& values) const;

    eCNMsgRet setobject(int id, const CNMessageBase& message);
    // The nested message; with create, an absent field is added first (as a
    // generic message). Null when absent (without create) or of another kind.
    CNMessageBase* getobject(int id, bool create);
    const CNMessageBase* getobject(int id) const;

    eCNMsgRet setlistobject(int id, const CNMessageList& list);
    // The list itself, to read or change in place; the pointer stays valid
    // until the field is cleared or the message reset, assigned or destroyed.
    CNMessageList* getlistobject(int id, bool create);
    const CNMessageList* getlistobject(int id) const;

    // indent false: the one-line form; true: an indented form for reading.
    eCNMsgRet serialize(std::string& text, bool indent) const;
    // Replaces every field with those of the text. A typed message accepts
    // only a text of its own family and type; a generic one takes the text's
    // identity. On failure the message is unchanged.
    eCNMsgRet unserialize(const std::string& text);

    // Same identity and the same fields with the same values.
    bool operator==(const CNMessageBase& other) const;
    bool operator!=(const CNMessageBase& other) const { return !(*this == other); }

    static const char* ResultAsString(eCNMsgRet result);

private:
    struct Field {
        EFieldKind kind = eFieldInt;
        long long intValue = 0;
        std::string text;
        std::vector<std::string> texts;
        CNMessageList messages;  // one element for eFieldMessage
        bool operator==(const Field& other) const;
    };

    Field* FindField(int id, EFieldKind kind, eCNMsgRet& result);
    const Field* FindField(int id, EFieldKind kind, eCNMsgRet& result) const;
    Field* PrepareField(int id, EFieldKind kind, eCNMsgRet& result);

    friend class CNMessageXml;

    unsigned int m_family;
    unsigned int m_type;
    std::string m_tagName;
    std::map<int, Field> m_fields;
};
