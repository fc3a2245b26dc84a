// Calls into both installed libraries: the escaping of libfsscan reads its
// setting through libzusdk's settings store.
#include "collect/EscapeFileName.h"
#include "foundation/FXString.h"

#include <cstdio>

int main()
{
    const std::string escaped = escapeFileName("a|b%c");
    const std::string expected = FXString::Format("a%%7Cb%%%02Xc", '%');
    if (escaped != expected) {
        fprintf(stderr, "escaped '%s', expected '%s'\n", escaped.c_str(), expected.c_str());
        return 1;
    }
    printf("%s\n", escaped.c_str());
    return 0;
}
