// The platform's password store cipher. The stand-in's encrypted form is
// "enc:" followed by two hexadecimal digits per byte of the password, each
// byte XOR 0xA5: reversible, never the password's own text.
#pragma once

#include <string>

class KXPassword {
public:
    // Non-zero with the password and its terminating zero written into the
    // buffer of *size bytes (*size then the password's length); 0 with
    // getLastError set (13: not an encrypted text, 122: the buffer is too
    // small) and nothing promised of the buffer.
    int decrypt(const char* encrypted, char* buffer, unsigned long* size);
    unsigned long getLastError() const { return m_lastError; }

    // How tests (and the platform's tools) make the encrypted form.
    static std::string encrypt(const std::string& password);

private:
    unsigned long m_lastError = 0;
};
