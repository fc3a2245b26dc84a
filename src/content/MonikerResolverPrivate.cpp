/*
 * Expands monikers by repeated substitution: ExpandMonikers finds the innermost one,
 * ProcessMoniker turns it into values and option items, and each value gives a new item that is
 * expanded again one level deeper. Results gather in the lists the caller passes in, while the
 * recursion works on lists of its own and splices them on after success. The folder tables are the
 * only shared state and are just read here. The remaining methods are category sources and
 * helpers, several of which do nothing or fail on this platform.
 */
#include "content/MonikerResolverPrivate.h"

#include "foundation/AutoOwners.h"
#include "foundation/FXPath.h"
#include "foundation/MakeShared.h"
#include "logging/LogWriter.h"
#include "scanengine/SimpleFolderIterator.h"

#include <boost/make_shared.hpp>

#include <cstdio>

namespace {

// Widens a position to the type that "%llu" expects in the variadic error calls.
unsigned long long Pos(size_t pos) { return static_cast<unsigned long long>(pos); }

// The 6-bit value of a Base64 character ("=" counts as 0), or -1.
int Base64Value(unsigned char c)
{
    // The three ranges follow one another: "A" is 0, "a" is 26 and "0" is 52.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return 0;
    return -1;
}

} // namespace

CMonikerResolverPrivate::CMonikerResolverPrivate(bool flag) : m_flag(flag) {}

CMonikerResolverPrivate::~CMonikerResolverPrivate() {}

// One call makes at most one substitution and leaves the rest of the content to the recursion.
// Each value is carried through to finished items before the next one is tried, so with two
// folders for A and three for B, "<WKF,A>/<WKF,B>" gives six items, the first folder's three ahead
// of the second's.
CZuError CMonikerResolverPrivate::ExpandMonikers(int level, const CContentItemPtr& item, size_t startPos,
                                                 CContentItemList& output, CContentItemList& options)
{
    const std::string content = item->GetContent();
    // Skipping an unrecognised moniker goes on from after it at the same
    // level: a loop, so that content full of unknown monikers cannot
    // exhaust the stack.
    for (;;) {
        // Checked before the search, so content that arrives at level 21 fails even when no
        // moniker is left in it. This also ends a value that contains its own moniker, which would
        // otherwise expand forever.
        if (level > kMaxLevel)
            return FXErrorUtil::ErrorWin32(FXLOC, 774, "Recursion limit reached, Level=[%d], Content=[%s], StartPos=[%llu]",
                                           level, content.c_str(), Pos(startPos));
        // The start position equals the content's size when a skipped moniker was the last thing
        // in it.
        size_t open = startPos < content.size() ? content.find('<', startPos) : std::string::npos;
        if (open == std::string::npos) {
            output.push_back(item);
            return CZuError::Success();
        }
        size_t close = content.find('>', open);
        if (close == std::string::npos)
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "No matching moniker close character found, OpenPos=[%llu], Content=[%s]",
                                           Pos(open), content.c_str());
        // Moves the opening bracket right to the last "<" before the first ">", which is the
        // innermost moniker. In "<EV,<WKF,X>>" it goes from 0 to 4 with the close at 10, so the
        // nesting is 1 and the moniker is "WKF,X".
        int nesting = 0;
        for (size_t inner = content.find('<', open + 1); inner != std::string::npos && inner < close;
             inner = content.find('<', open + 1)) {
            open = inner;
            ++nesting;
        }
        const std::string moniker = content.substr(open + 1, close - open - 1);

        std::list<std::string> values;
        CContentItemList monikerOptions;
        CZuError err = ProcessMoniker(moniker, values, monikerOptions);
        if (err.IsError())
            return err.Push(FXLOC, "Failed to process moniker, Moniker=[%s], OpenPos=[%llu], Content=[%s]", moniker.c_str(),
                            Pos(open), content.c_str());

        // Nothing came back, so the text stays as written, and so do the monikers around it: one
        // more ">" is passed for each enclosing "<". In "<EV,<WKF,X>>" the close moves from 10 to
        // 11 and the search goes on at 12, without "EV" being tried.
        if (values.empty() && monikerOptions.empty()) {
            for (int i = 0; i < nesting; ++i) {
                close = content.find('>', close + 1);
                if (close == std::string::npos)
                    return FXErrorUtil::ErrorWin32(FXLOC, 87,
                                                   "No matching moniker close character found when skipping over "
                                                   "unrecognized moniker, Moniker=[%s], OpenPos=[%llu], Content=[%s]",
                                                   moniker.c_str(), Pos(open), content.c_str());
            }
            startPos = close + 1;
            continue;
        }

        // A moniker that yields option items but no values, such as "BIF", skips the loop below,
        // so the content item holding it adds nothing to the output.
        options.splice(options.end(), monikerOptions);
        for (const std::string& value : values) {
            std::string replaced = content;
            size_t length = close - open + 1;
            // Takes in the "/" after the moniker when the value already ends in one: "/home/" put
            // into "<WKF,X>/a" gives "/home/a", not "/home//a".
            if (!value.empty() && value.back() == '/' && close + 1 < content.size() && content[close + 1] == '/') ++length;
            replaced.replace(open, length, value);
            // The new content goes into a new item, because the caller's item must stay as it is
            // and is used again for the next value.
            CContentItemPtr derived = make_shared_nothrow<CContentItem>(item);
            if (!derived) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory");
            derived->SetContent(replaced);
            CContentItemList subOutput;
            CContentItemList subOptions;
            // Starts again at 0 and not behind the value, since an enclosing moniker opens to the
            // left of it and the value may contain monikers itself.
            err = ExpandMonikers(level + 1, derived, 0, subOutput, subOptions);
            if (err.IsError()) return err.Push(FXLOC);
            output.splice(output.end(), subOutput);
            options.splice(options.end(), subOptions);
        }
        return CZuError::Success();
    }
}

// There are three outcomes the caller tells apart: an error ends the whole expansion, success with
// both lists empty leaves the moniker as written, and success with anything in them replaces it.
CZuError CMonikerResolverPrivate::ProcessMoniker(const std::string& moniker, std::list<std::string>& values,
                                                 CContentItemList& options)
{
    if (moniker.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Empty moniker");
    std::vector<std::string> fields;
    FXString::Split(moniker, ",", fields, 0);
    if (fields.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid moniker, Moniker=[%s]", moniker.c_str());
    const std::string& category = fields[0];
    if (category.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid moniker category, Moniker=[%s]", moniker.c_str());

    static const char* const kTwoFieldCategories[] = {"WKF", "EV", "HKCC", "HKCR", "HKLM", "INCLUDE", "SF", "BIF"};
    bool known = false;
    for (const char* c : kTwoFieldCategories) known = known || FXString::MatchesNoCase(category, c);
    // Text in angle brackets that is no moniker must survive, so this comes before the field count
    // check: "<abc>" is kept, whereas "<WKF>" is an error.
    if (!known) return CZuError::Success();
    if (fields.size() < 2) {
        // A "BIF" without its option is refused like every other category.
        if (FXString::MatchesNoCase(category, "HKLM"))
            return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid moniker field count, Moniker=%s", moniker.c_str());
        return FXErrorUtil::ErrorWin32(FXLOC, 87, "Invalid moniker field count, Moniker=[%s]", moniker.c_str());
    }

    CZuError err;
    if (FXString::MatchesNoCase(category, "WKF")) {
        // The table is a multimap that ignores case, so one folder name can give several values. A
        // name it does not hold gives none, and the moniker stays in the content.
        auto range = m_wellKnownFolders.equal_range(fields[1]);
        for (auto it = range.first; it != range.second; ++it) values.push_back(it->second);
    } else if (FXString::MatchesNoCase(category, "EV")) {
        err = ProcessEnvironmentVariable(fields[1], fields.size() > 2 ? fields[2] : std::string(), values);
    } else if (FXString::MatchesNoCase(category, "INCLUDE")) {
        // The CSV form needs exactly four fields, as in "INCLUDE,CSV,a,b"; with any other count
        // the second field goes to the plain include.
        if (fields.size() == 4 && FXString::MatchesNoCase(fields[1], "CSV"))
            err = ProcessIncludeCSV(fields[2], fields[3], values);
        else
            err = ProcessInclude(fields[1], values);
    } else if (FXString::MatchesNoCase(category, "BIF")) {
        // An empty option yields no item, which leaves the moniker as written.
        if (!fields[1].empty()) {
            CContentItemPtr option = make_shared_nothrow<CContentItem>();
            if (!option) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory");
            // The category keeps the case it was written in and fields after the second are
            // dropped: "bif,x,y" gives "bif,x".
            option->SetContent(category + "," + fields[1]);
            options.push_back(option);
        }
    }
    // "HKCC", "HKCR", "HKLM" and "SF" name sources of another platform: nothing here.
    if (err.IsError()) return err.Push(FXLOC);
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::ProcessEnvironmentVariable(const std::string&, const std::string&, std::list<std::string>&)
{
    // Being an error and not an empty result, this makes content with an "EV" moniker fail as a
    // whole, unlike "HKLM" or "SF", which stay in the text.
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CMonikerResolverPrivate::ProcessInclude(const std::string&, std::list<std::string>&) { return CZuError::Success(); }

CZuError CMonikerResolverPrivate::ProcessIncludeCSV(const std::string&, const std::string&, std::list<std::string>&)
{
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::AddSHGetFolderPath(int32_t, std::string&) { return FXErrorUtil::ErrorWin32(FXLOC, 50); }

CZuError CMonikerResolverPrivate::AddSHGetFolderPath(int32_t folderId, std::list<std::string>& paths)
{
    // The path goes through a local string, so the list does not grow when the lookup fails.
    std::string path;
    CZuError err = AddSHGetFolderPath(folderId, path);
    if (err.IsError()) return err.Push(FXLOC);
    paths.push_back(path);
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::EnumUserFolders() { return CZuError::Success(); }

CZuError CMonikerResolverPrivate::GetRecycleBin(std::string volume, std::list<std::string>& paths)
{
    FXString::TrimLeft(volume, " (");
    FXString::TrimRight(volume, " )");
    // An empty volume is the one input that fails. After a failed lookup the caller gets success
    // and a list that has not grown.
    if (volume.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No volume specified");
    if (volume == "*") return CZuError::Success();
    std::string path;
    CZuError err = FindRecycleBinOnVolume(volume, path);
    if (err.IsError())
        KXLOG(-1, "RecycleBin not found on volume=[%s], status=[%s]", volume.c_str(), err.AsString().c_str());
    else
        paths.push_back(path);
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::FindRecycleBinOnVolume(const std::string& volume, std::string&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 774, "Unable to locate recycle bin, Volume=[%s]", volume.c_str());
}

CZuError CMonikerResolverPrivate::EnumLibraryFolders(const std::string& folder, std::string& second)
{
    CSimpleFolderIterator iterator;
    CZuError err = iterator.Open(folder, boost::make_shared<CSimpleFolderFilterByItemName>("*.library-ms"));
    if (err.IsError()) return err.Push(FXLOC, "Open failed, LibraryFolderPath=[%s]", folder.c_str());
    CSimpleFolderItem entry;
    // The iterator ends the walk with an error (18 at the end of the folder).
    while (!iterator.GetNextItem(entry).IsError()) {
        // The filter goes by item name, which a folder can match too.
        if (!entry.IsFile()) continue;
        KXLOG(3, "Found library file [%s]", entry.GetPath().c_str());
        // The first library file that cannot be read ends the walk with its error. The same output
        // string is passed for each file.
        err = ExtractFolderPathFromLibrary(entry.GetPath(), second);
        if (err.IsError())
            return err.Push(FXLOC, "ExtractFolderPathFromLibrary failed, LibraryFolderPath=%s", entry.GetPath().c_str());
    }
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::ExtractFolderPathFromLibrary(const std::string&, std::string&) { return CZuError::Success(); }

CZuError CMonikerResolverPrivate::GetDropBoxDataPath(const std::string& appDataFolder, std::string& path)
{
    if (appDataFolder.empty()) return FXErrorUtil::ErrorWin32(FXLOC, 87, "User AppData folder name is empty");
    std::string fileName = appDataFolder;
    CZuError err = FXPath::Append(fileName, "DropBox", 0);
    if (!err.IsError()) err = FXPath::Append(fileName, "host.db", 0);
    if (err.IsError()) return err.Push(FXLOC);
    auto_fileptr file;
    err = FXFile::kxfopen(file, fileName, "rt");
    if (err.IsError()) return err.Push(FXLOC, "kxfopen failed, FileName=[%s]", fileName.c_str());

    const size_t kBufferSize = 65536;
    auto_ptr_array<char> buffer(new char[kBufferSize]);
    std::string encoded;
    bool readAny = false;
    while (fgets(buffer.get(), static_cast<int>(kBufferSize), file.get()) != nullptr) {
        // Each read overwrites the one before, which is how the last line is the one that gets
        // decoded.
        encoded = buffer.get();
        readAny = true;
    }
    // A file without a single line names no folder; say so rather than
    // hand back the path as if it had been found.
    if (!readAny) return FXErrorUtil::ErrorWin32(FXLOC, 774, "No encoded path in file, FileName=[%s]", fileName.c_str());

    // The whole line is checked and converted before the path is touched, so an invalid character
    // leaves the caller's path unchanged.
    std::vector<int> sextets;
    sextets.reserve(encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(encoded[i]);
        int v = Base64Value(c);
        if (v < 0)
            return FXErrorUtil::ErrorWin32(FXLOC, 774,
                                           "Invalid Base64 character, unable to decode, Position=[%llu], Character=[0x%X (%d)]",
                                           Pos(i), static_cast<unsigned>(c), static_cast<int>(c));
        sextets.push_back(v);
    }
    // Four 6-bit values make three bytes, and one to three values left over at the end are
    // ignored. "L2E=" gives 11, 54, 4 and 0, hence the bytes 47, 97 and 0, which is "/a" once the
    // zero is dropped.
    for (size_t i = 0; i + 4 <= sextets.size(); i += 4) {
        int a = sextets[i], b = sextets[i + 1], c = sextets[i + 2], d = sextets[i + 3];
        const char bytes[3] = {static_cast<char>(((a << 2) | (b >> 4)) & 0xFF), static_cast<char>(((b & 0x0F) << 4) | (c >> 2)),
                               static_cast<char>(((c & 0x03) << 6) | d)};
        // Padding decodes to zero bytes, which must not end up inside the path.
        for (char byte : bytes)
            if (byte != 0) path += byte;
    }
    return CZuError::Success();
}

CZuError CMonikerResolverPrivate::ExpandTraditionalEnvironmentStrings(const std::string&, std::string&)
{
    return CZuError::Success();
}

// Reads the options from left to right and acts on "split=" as soon as it is met. Flags therefore
// count for a split only when they stand before it, and whatever follows it is not read. Values
// already added to the output stay there when a later one fails.
CZuError CMonikerResolverPrivate::ProcessHandlingOptions(const std::string& option, const std::vector<std::string>& values,
                                                         std::list<std::string>& output)
{
    std::vector<std::string> tokens;
    FXString::Split(option, "+", tokens, 0);
    // Without options the values pass through unchanged.
    if (tokens.empty()) {
        output.insert(output.end(), values.begin(), values.end());
        return CZuError::Success();
    }
    // The function below captures both flags by reference, so it works with what the tokens have
    // set by the time it is called.
    bool expand = false;
    bool appendDelimiter = false;
    // One value (or one part of it) as the flags ask.
    auto add = [&](const std::string& text) -> CZuError {
        std::string copy = text;
        // The delimiter is added ahead of the expansion and so is part of the text that gets
        // expanded.
        if (appendDelimiter) {
            CZuError e = FXPath::AppendTrailingDelimiter(copy);
            if (e.IsError()) return e.Push(FXLOC);
        }
        if (!expand) {
            output.push_back(copy);
            return CZuError::Success();
        }
        std::string expanded;
        CZuError e = ExpandTraditionalEnvironmentStrings(copy, expanded);
        if (e.IsError()) return e.Push(FXLOC, "ExpandTraditionalEnvironmentStrings failed");
        output.push_back(expanded);
        return CZuError::Success();
    };
    for (const std::string& token : tokens) {
        if (FXString::MatchLeftNoCase(token, "expand")) {
            expand = true;
        } else if (FXString::MatchLeftNoCase(token, "AppendDelimiter")) {
            appendDelimiter = true;
        } else if (FXString::MatchLeftNoCase(token, "split=")) {
            // The 6 is the length of "split=". The separator cannot contain a "+", as the option
            // string has already been cut there. "AppendDelimiter+split=;" turns "a;b" into "a"
            // and "b", each with a trailing delimiter.
            const std::string separator = token.substr(6);
            for (const std::string& value : values) {
                std::vector<std::string> parts;
                FXString::Split(value, separator, parts, 0);
                for (const std::string& part : parts) {
                    CZuError e = add(part);
                    if (e.IsError()) return e;
                }
            }
            return CZuError::Success();
        }
    }
    // Without "split=" the delimiter flag has no effect.
    appendDelimiter = false;
    // Reached only without a "split=", when each value is added whole and "expand" counts wherever
    // it stood.
    for (const std::string& value : values) {
        CZuError e = add(value);
        if (e.IsError()) return e;
    }
    return CZuError::Success();
}
