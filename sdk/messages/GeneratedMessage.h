// What a generated message class of the platform is in this framework: an
// identity (family and type, and the tag name that logs show) over the
// CNMessageBase fields, and a constructor that reads a message held as a
// CNMessageBase (in a list, or handed to a response handler) as this class.
// A class adds named field ids and nothing else, so a copy as a CNMessageBase
// loses nothing.
#pragma once

#include "messages/NMessageBase.h"

#define ZU_GENERATED_MESSAGE(Namespace, Class, Family, Type)                                         \
public:                                                                                             \
    enum { MESSAGE_FAMILY = Family, MESSAGE_TYPE = Type };                                          \
    Class() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, #Namespace "::" #Class) {}                \
    explicit Class(const CNMessageBase& other) : CNMessageBase(other) {}                            \
    static unsigned int TagID() { return TagIDOf(MESSAGE_FAMILY, MESSAGE_TYPE); }                   \
    static bool IsA(const CNMessageBase& m) { return m.getTagID() == TagID(); }
