/*
 * Maps file names between raw bytes and UTF-16 text without losing bytes. DecodeFileName turns
 * valid UTF-8 into code units, and turns each byte that is not part of a valid sequence into one
 * escape unit in 0xDC80..0xDCFF. EncodeFileName turns each escape unit back into the same byte.
 * PrintableName writes control characters and undecodable bytes as \xNN. FindFileName recovers an
 * existing path from a name whose bytes were replaced, by comparing the lossy forms of folder
 * entries one path part at a time.
 */
#include "filenames.h"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr char16_t ESCAPE_FIRST = 0xDC80;
constexpr char16_t ESCAPE_LAST = 0xDCFF;
constexpr char32_t REPLACEMENT = 0xFFFD;

// Length of the valid UTF-8 sequence at `at` and its code point; 0 when the bytes there are not
// one (overlong forms, encoded surrogates and values past U+10FFFF are not valid).
size_t DecodeSequence(const std::string& bytes, size_t at, char32_t& code)
{
    const auto byte = [&bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    size_t length;
    char32_t minimum;
    // The lead byte gives the length and its payload bits. A stray continuation byte, or a lead of
    // 0xF8 and above, is not a sequence.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Comparing the code with the smallest value of its length rejects overlong forms: C0 80
    // decodes to 0, which is under 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The name as a dialog that replaces bytes it cannot decode would show it, with every run of
// replacements (its own or those in the name) counted as one.
std::u16string LossyForm(const std::u16string& text)
{
    std::u16string out;
    bool inRun = false;
    for (const char16_t c : text) {
        // Escape units and U+FFFD both count as replaced: "a", 0xDCE9, 0xDCA0, "b" becomes "a",
        // U+FFFD, "b".
        const bool replaced = (c >= ESCAPE_FIRST && c <= ESCAPE_LAST) || c == REPLACEMENT;
        if (replaced && inRun)
            continue;
        out += replaced ? static_cast<char16_t>(REPLACEMENT) : c;
        inRun = replaced;
    }
    return out;
}

bool Exists(const std::string& path)
{
    struct stat st;
    // This uses lstat, so a link counts as existing even when it points nowhere.
    return ::lstat(path.c_str(), &st) == 0;
}

// The one entry of `folder` whose lossy form is that of `part`; `part` itself when there is
// none or more than one.
std::string FindEntry(const std::string& folder, const std::string& part)
{
    const std::u16string wanted = LossyForm(DecodeFileName(part));
    std::string found;
    int matches = 0;
    // An empty folder stands for the root of an absolute path.
    for (const std::string& name : FolderEntries(folder.empty() ? "/" : folder)) {
        if (LossyForm(DecodeFileName(name)) == wanted) {
            found = name;
            ++matches;
        }
    }
    return matches == 1 ? found : part;
}

} // namespace

std::u16string DecodeFileName(const std::string& bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    size_t at = 0;
    while (at < bytes.size()) {
        char32_t code = 0;
        const size_t length = DecodeSequence(bytes, at, code);
        if (length == 0) {
            // Only bytes from 0x80 up fail to decode, so the unit stays in the escape range: byte
            // 0xE9 becomes 0xDCE9.
            out += static_cast<char16_t>(ESCAPE_FIRST - 0x80 + static_cast<unsigned char>(bytes[at]));
            ++at;
            continue;
        }
        // U+1F600 becomes the pair 0xD83D 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        at += length;
    }
    return out;
}

std::string EncodeFileName(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Pairs are tested before escapes, because a low surrogate after a high one can fall in
        // the escape range.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (c >= ESCAPE_FIRST && c <= ESCAPE_LAST) {
            // 0xDCE9 gives back the byte 0xE9.
            out += static_cast<char>(c - ESCAPE_FIRST + 0x80);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            AppendUtf8(out, REPLACEMENT); // a lone surrogate no decoded name holds
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

std::string PrintableName(const std::string& text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](unsigned char byte) {
        out += "\\x";
        out += HEX[byte >> 4];
        out += HEX[byte & 0x0F];
    };
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = DecodeSequence(text, at, code);
        if (length == 0) {
            escape(static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        // C0 and C1 controls and DEL are escaped byte by byte: U+0085 becomes \xc2\x85.
        if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            for (size_t i = 0; i < length; ++i)
                escape(static_cast<unsigned char>(text[at + i]));
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string FindFileName(const std::string& bytes)
{
    static const std::string REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
    // A name without REPLACEMENT_UTF8, or one that exists as given, is returned unchanged.
    if (bytes.find(REPLACEMENT_UTF8) == std::string::npos || Exists(bytes))
        return bytes;
    std::string path;
    size_t at = 0;
    // An absolute path starts with an empty prefix, so its first part is looked up in the root; a
    // relative path's first part is looked up in ".".
    if (!bytes.empty() && bytes[0] == '/') {
        at = 1;
    }
    // The <= lets a trailing slash end with an empty part, which is kept as it is: "a/" rebuilds
    // as "a/".
    while (at <= bytes.size()) {
        size_t slash = bytes.find('/', at);
        if (slash == std::string::npos)
            slash = bytes.size();
        std::string part = bytes.substr(at, slash - at);
        const std::string folder = at == 0 ? std::string(".") : path;
        // Only parts that hold REPLACEMENT_UTF8 and do not exist as written are searched for.
        if (!part.empty() && part.find(REPLACEMENT_UTF8) != std::string::npos
            && !Exists((at == 0 ? std::string() : path + "/") + part))
            part = FindEntry(folder, part);
        path = at == 0 ? part : path + "/" + part;
        at = slash + 1;
    }
    // When the rebuilt path does not exist either, the caller gets back the name it passed.
    return Exists(path) ? path : bytes;
}

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorting makes the order independent of the file system's directory order.
    std::sort(names.begin(), names.end());
    return names;
}
