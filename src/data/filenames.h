#pragma once

#include <string>
#include <vector>

// File names on Linux are bytes, and not every name is UTF-8 (names from old disks and archives
// often are Latin-1). The program shows names as UTF-16 text; these functions carry a name to
// text and back without losing a byte: valid UTF-8 is decoded as usual, and each byte that is not
// part of valid UTF-8 becomes one of the lone surrogates U+DC80..U+DCFF, which valid UTF-8 never
// produces, and turns back into that byte on the way out.
std::u16string DecodeFileName(const std::string& bytes);
std::string EncodeFileName(const std::u16string& text);

// `text` (a file name, or a message holding one) as it may go to a terminal: control characters
// (C0, DEL, C1) and bytes that are not UTF-8 are shown as \xNN, so a name cannot move the cursor,
// recolour or retitle the terminal, or hide part of a message. A backslash stays as it is, so a
// text already made printable comes back unchanged.
std::string PrintableName(const std::string& text);

// The name of an existing file for `bytes`. A name that exists is returned as it is. A name that
// does not exist but holds U+FFFD in UTF-8 (a file dialog's lossy rendering of bytes that are
// not UTF-8) is looked up part by part: the one entry of each folder whose name reads the same
// with every run of such bytes counted as one U+FFFD stands for it. Otherwise `bytes` unchanged.
std::string FindFileName(const std::string& bytes);

// The names in `folder`, without "." and "..", in name order (a folder's own order is arbitrary
// on Linux); empty when the folder cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);
